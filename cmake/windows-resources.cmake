# Each Windows program gets a version resource (the version, description and
# product its file properties show, from the project's one version) and a
# manifest, both compiled in by windres.
if(NOT WIN32)
  return()
endif()
enable_language(RC)
set(kaz_resource_folder ${PROJECT_SOURCE_DIR}/docs/windows)
foreach(program_and_description
    "kazsetup|KAZMORAN world setup: writes REGIONS.DAT, NATIONS.DAT and WORLD.DAT"
    "tolvek|KAZMORAN drop file conversion: rewrites DOOR.SYS")
  string(REPLACE "|" ";" parts "${program_and_description}")
  list(GET parts 0 KAZ_PROGRAM)
  list(GET parts 1 KAZ_PROGRAM_DESCRIPTION)
  set(folder ${CMAKE_BINARY_DIR}/resources/${KAZ_PROGRAM})
  set(KAZ_MANIFEST ${folder}/${KAZ_PROGRAM}.exe.manifest)
  configure_file(${kaz_resource_folder}/program.manifest.in ${KAZ_MANIFEST} @ONLY)
  configure_file(${kaz_resource_folder}/program.rc.in ${folder}/${KAZ_PROGRAM}.rc @ONLY)
  target_sources(${KAZ_PROGRAM} PRIVATE ${folder}/${KAZ_PROGRAM}.rc)
  set_property(SOURCE ${folder}/${KAZ_PROGRAM}.rc TARGET_DIRECTORY ${KAZ_PROGRAM}
    APPEND PROPERTY OBJECT_DEPENDS ${KAZ_MANIFEST})
endforeach()
