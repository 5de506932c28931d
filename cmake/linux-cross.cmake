# What the Linux cross toolchains share; each sets KAZ_CROSS_TRIPLE (the
# compiler's prefix, also the folder of the target's libraries),
# KAZ_CROSS_PROCESSOR, KAZ_CROSS_QEMU and KAZ_DEBIAN_ARCHITECTURE first, and
# may set KAZ_CROSS_QEMU_OPTIONS (the processor to emulate, say).
# Tests run under qemu-user (Debian: qemu-user), which finds the target's C
# library in /usr/<triple>.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KAZ_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${KAZ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KAZ_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KAZ_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KAZ_DEBIAN_ARCHITECTURE})

find_program(KAZ_QEMU ${KAZ_CROSS_QEMU})
if(KAZ_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAZ_QEMU} -L /usr/${KAZ_CROSS_TRIPLE} ${KAZ_CROSS_QEMU_OPTIONS})
endif()
