# SPDX-License-Identifier: MIT
# cmake --install: the shared library (component "lib"), the static one,
# the headers, a CMake package and a pkg-config file ("dev"), the programs
# ("runtime").

get_property(kolt_targets GLOBAL PROPERTY KOLT_INSTALLED_TARGETS)
install(TARGETS ${kolt_targets}
        EXPORT koltTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES ${KOLT_GENERATED_INCLUDE_DIR}/kolt/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kolt COMPONENT dev)

set(KOLT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kolt)
install(EXPORT koltTargets NAMESPACE kolt:: DESTINATION ${KOLT_CMAKE_DIR} COMPONENT dev)

get_property(KOLT_OLD_NAMES GLOBAL PROPERTY KOLT_OLD_NAMES)
string(REPLACE ";" " " KOLT_OLD_NAMES "${KOLT_OLD_NAMES}")
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kolt-config.cmake.in
                              ${PROJECT_BINARY_DIR}/kolt-config.cmake
                              INSTALL_DESTINATION ${KOLT_CMAKE_DIR})
# 0.x releases may change the interface: only the same minor version matches.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kolt-config-version.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kolt-config.cmake ${PROJECT_BINARY_DIR}/kolt-config-version.cmake
        DESTINATION ${KOLT_CMAKE_DIR} COMPONENT dev)

# pkg-config, for builds without CMake: -lkolt is libkolt.so; with
# --static, libkolt.a takes what it needs from Libs.private (see
# examples/Makefile for linking it). Windows has libkolt.a alone.
set(KOLT_PC_LIBS "-lkolt")
set(KOLT_PC_LIBS_PRIVATE "-pthread")
if(NOT WIN32)
  # Relative to the file itself, so an install moved with --prefix or
  # DESTDIR still finds its headers and libraries.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(KOLT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(KOLT_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kolt.pc.in ${PROJECT_BINARY_DIR}/kolt.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kolt.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()

# The schema of kolt's JSON listings, for scripts that validate them.
# The Windows zip keeps it beside the programs.
if(WIN32)
  set(kolt_schema_dir .)
else()
  set(kolt_schema_dir ${CMAKE_INSTALL_DATADIR}/kolt)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/kolt-listing.schema.json
        DESTINATION ${kolt_schema_dir} COMPONENT runtime)

# The programs. setup is a launcher for installation media, not a command:
# on POSIX it goes to libexec/kolt, where kolt mkdisk finds it. The Windows
# zip has the two programs side by side at its top, beside the documents.
if(WIN32)
  set(kolt_program_dir .)
  set(kolt_launcher_dir .)
else()
  set(kolt_program_dir ${CMAKE_INSTALL_BINDIR})
  set(kolt_launcher_dir ${CMAKE_INSTALL_LIBEXECDIR}/kolt)
endif()
if(TARGET kolt)
  install(TARGETS kolt RUNTIME DESTINATION ${kolt_program_dir} COMPONENT runtime)
endif()
if(TARGET setup)
  install(TARGETS setup RUNTIME DESTINATION ${kolt_launcher_dir} COMPONENT runtime)
endif()
