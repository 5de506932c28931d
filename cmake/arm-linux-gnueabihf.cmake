# Cross-builds the Linux programs for armhf (Raspberry Pi OS 32-bit, ARMv7 and later) with
# Debian's cross compiler (g++-arm-linux-gnueabihf).
set(KAZ_CROSS_TRIPLE arm-linux-gnueabihf)
set(KAZ_CROSS_PROCESSOR arm)
set(KAZ_CROSS_QEMU qemu-arm)
set(KAZ_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
