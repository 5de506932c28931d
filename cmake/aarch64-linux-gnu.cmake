# Cross-builds the Linux programs for arm64 (Raspberry Pi OS 64-bit) with
# Debian's cross compiler (g++-aarch64-linux-gnu). Tests run under qemu-user
# (Debian: qemu-user), which finds the target's C library in
# /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)

find_program(KAZ_QEMU qemu-aarch64)
if(KAZ_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAZ_QEMU} -L /usr/aarch64-linux-gnu)
endif()
