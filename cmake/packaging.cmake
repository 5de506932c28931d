# cpack -G DEB in a Linux build gives a Debian package of both programs and
# their manual pages; cpack -G ZIP in the Windows build, a zip of the two
# .exe files, the README and the licence. With SOURCE_DATE_EPOCH set (to the
# commit's time, say) two builds of one commit give the same bytes.
set(CPACK_PACKAGE_NAME kazmoran-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "KAZMORAN game door tools: world setup and DOOR.SYS conversion")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "Two console tools for sysops who run the KAZMORAN strategy game door on
a bulletin board: kazsetup writes the game's starting world (REGIONS.DAT,
NATIONS.DAT, WORLD.DAT); tolvek rewrites the board's DOOR.SYS drop file
into the 41-line layout the game reads.")
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL armhf)
  # Debian's armhf start files and static libraries, linked into every
  # program, are ARMv7 Thumb-2 code, which an ARMv6 core cannot run.
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
It needs an ARMv7 or later processor: Raspberry Pi 2, 3, 4, 5 and Zero 2 W
fit; Raspberry Pi 1, Zero and Zero W (ARMv6) do not, and take the fully
static 32-bit ARM tarball (linux-arm-static) instead.")
  # And it refuses to install on an ARMv6 board, saying why, rather than
  # leave programs there that die at their first instruction. CPack names
  # each control file by its file's own name.
  configure_file(${PROJECT_SOURCE_DIR}/docs/debian/armhf.preinst
    ${CMAKE_BINARY_DIR}/debian/preinst COPYONLY)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/preinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
set(CPACK_PACKAGE_CONTACT "KAZMORAN board tools <tools@example.org>")
set(CPACK_STRIP_FILES ON)
# Each download gets a .sha256 beside it, in the form `sha256sum -c` reads.
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The C++ runtime is linked in; only the C library is shared.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")

if(KAZ_FULLY_STATIC AND NOT WIN32)
  # A tarball: bin/, share/man/ and share/doc/ to unpack under a prefix,
  # with the README and the licence at its top.
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR}-static)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

include(CPack)
