/*
 * Gives the seconds of the Windows local time, 0 to 59.
 */
#include <windows.h>

#include "random_source.hpp"

namespace kazsetup {

int localClockSeconds() {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  return local.wSecond % 60;
}

}  // namespace kazsetup
