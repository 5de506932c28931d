#include "file_system.hpp"

namespace textio {

std::string temporaryNameSuffix(std::uint64_t entropy) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    entropy = entropy * 6364136223846793005ULL + 1442695040888963407ULL;
    suffix += kDigits[(entropy >> 33) % 36];
  }
  return suffix;
}

}  // namespace textio
