#include "file_system.hpp"

namespace textio {

std::string temporaryNameSuffix(std::uint64_t clock, std::uint64_t process,
                                unsigned attempt) {
  static unsigned counter = 0;
  std::uint64_t entropy = clock ^ (process << 32) ^
                          (++counter * 0x9E3779B97F4A7C15ULL) ^ attempt;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    entropy = entropy * 6364136223846793005ULL + 1442695040888963407ULL;
    suffix += kDigits[(entropy >> 33) % 36];
  }
  return suffix;
}

}  // namespace textio
