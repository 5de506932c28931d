# Cross-builds the Linux programs for armhf (Raspberry Pi OS 32-bit) with
# Debian's cross compiler (g++-arm-linux-gnueabihf). Tests run under qemu-user
# (Debian: qemu-user), which finds the target's C library in
# /usr/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)

find_program(KAZ_QEMU qemu-arm)
if(KAZ_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAZ_QEMU} -L /usr/arm-linux-gnueabihf)
endif()
