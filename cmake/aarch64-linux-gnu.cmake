# Cross-builds the Linux programs for arm64 (Raspberry Pi OS 64-bit) with
# Debian's cross compiler (g++-aarch64-linux-gnu).
set(KAZ_CROSS_TRIPLE aarch64-linux-gnu)
set(KAZ_CROSS_PROCESSOR aarch64)
set(KAZ_CROSS_QEMU qemu-aarch64)
set(KAZ_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
