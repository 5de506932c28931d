#include <time.h>

#include "random_source.hpp"

namespace kazsetup {

int localClockSeconds() {
  const time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) == nullptr) return static_cast<int>(now % 60);
  // A leap second reads as 60; the seed stays within 0-59.
  return local.tm_sec % 60;
}

}  // namespace kazsetup
