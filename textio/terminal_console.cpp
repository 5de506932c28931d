#include "terminal_console.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <new>

namespace textio {
namespace {

// The PC palette counts blue, green, cyan, red...; ANSI red, green, yellow,
// blue... Bit 3 of a PC number is the bright form.
constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

bool inPalette(int number) { return number >= 0 && number <= 15; }

// 4 becomes 30 + 1 = 31, and 9 becomes 90 + 4 = 94. The number must lie in 0-15: a negative one
// can index outside the table.
int sgrCode(int number, int normalBase, int brightBase) {
  const int base = number < 8 ? normalBase : brightBase;
  return base + kPcToAnsi[static_cast<std::size_t>(number % 8)];
}

void appendNumber(std::string& text, int number) {
  // The longest code is 107; to_chars adds no terminator, so the end comes from result.ptr.
  char digits[8];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  text.append(digits, result.ptr);
}

}  // namespace

TerminalConsole* TerminalConsole::live_ = nullptr;

void TerminalConsole::printLine(std::string_view text) { put(text, kLineEnd); }

void TerminalConsole::beep() { put("\a"); }

void TerminalConsole::flush() noexcept {
  if (keptSize_ == 0) return;
  writeParts(Stream::output, {kept_.data(), keptSize_});
  keptSize_ = 0;
}

void TerminalConsole::put(std::string_view text, std::string_view end) noexcept {
  // With 4,090 bytes kept, 6 more are stored and 7 send everything out at once, kept text first.
  if (text.size() + end.size() > kept_.size() - keptSize_) {
    writeParts(Stream::output, {kept_.data(), keptSize_}, text, end);
    keptSize_ = 0;
  } else {
    std::copy(end.begin(), end.end(),
              std::copy(text.begin(), text.end(), kept_.data() + keptSize_));
    keptSize_ += text.size() + end.size();
  }
  if (isTerminal_) flush();
}

void printErrorLine(std::string_view first, std::string_view second) noexcept {
  // `kazsetup >log 2>&1`: the log has the screen's lines before the error.
  if (TerminalConsole::live_ != nullptr) TerminalConsole::live_->flush();
  TerminalConsole::writeParts(TerminalConsole::Stream::error, first, second,
                              TerminalConsole::kLineEnd);
}

namespace {

void* reserved = nullptr;
std::new_handler handlerBefore = nullptr;

// Lets the reserve go for the failure that follows, rather than for the run
// to go on with: the run would spend it, and fail again with none left.
void letTheReserveGo() {
  std::set_new_handler(handlerBefore);
  std::free(reserved);
  reserved = nullptr;
  throw std::bad_alloc();
}

}  // namespace

// Bigger than what the allocator keeps for reuse at one size alone, so
// that once freed it serves allocations of any size.
MemoryReserve::MemoryReserve() noexcept {
  if (reserved != nullptr) return;
  reserved = std::malloc(kBytes);
  held_ = reserved != nullptr;
  if (held_) handlerBefore = std::set_new_handler(letTheReserveGo);
}

MemoryReserve::~MemoryReserve() {
  if (!held_ || reserved == nullptr) return;
  std::set_new_handler(handlerBefore);
  std::free(reserved);
  reserved = nullptr;
}

std::string ansiColorSequence(int foreground, int background) {
  std::string codes;
  if (inPalette(foreground)) appendNumber(codes, sgrCode(foreground, 30, 90));
  if (inPalette(background)) {
    if (!codes.empty()) codes += ';';
    appendNumber(codes, sgrCode(background, 40, 100));
  }
  return codes.empty() ? codes : "\x1b[" + codes + "m";
}

std::uint16_t consoleAttributes(std::uint16_t current, int foreground, int background) {
  unsigned attributes = current;
  // For 0x801e, 2 on 0 gives 0x8012 here and 0x8002 after the background; the higher bits stay.
  if (inPalette(foreground)) attributes = (attributes & ~0x0fu) | static_cast<unsigned>(foreground);
  if (inPalette(background)) {
    attributes = (attributes & ~0xf0u) | (static_cast<unsigned>(background) << 4);
  }
  return static_cast<std::uint16_t>(attributes);
}

}  // namespace textio
