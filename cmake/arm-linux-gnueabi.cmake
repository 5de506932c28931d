# Cross-builds the Linux programs for armel (ARMv5TE code, soft-float calls:
# every 32-bit Raspberry Pi, the ARMv6 ones included) with Debian's cross
# compiler (g++-arm-linux-gnueabi), whose C library and runtimes are built
# for the same. Tests run on an emulated ARM1176, the core of the Raspberry
# Pi 1, Zero and Zero W: the oldest board the programs are for.
set(KAZ_CROSS_TRIPLE arm-linux-gnueabi)
set(KAZ_CROSS_PROCESSOR arm)
set(KAZ_CROSS_QEMU qemu-arm)
set(KAZ_CROSS_QEMU_OPTIONS -cpu arm1176)
set(KAZ_DEBIAN_ARCHITECTURE armel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
