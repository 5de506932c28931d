#pragma once

// The platform the programs run on, chosen by the build.
#ifdef _WIN32
#include "platform_win32.hpp"
namespace textio {
using SystemPlatform = Win32Platform;
}
#else
#include "platform_linux.hpp"
namespace textio {
using SystemPlatform = LinuxPlatform;
}
#endif
