# SPDX-License-Identifier: MIT
# kolt_windows_resources(TARGET DESCRIPTION [LONG_PATHS] [ICON file.ico]):
# gives a Windows program its resource section, compiled by windres: an
# application manifest (run as the invoking user, Windows 7 to 11, per-
# monitor DPI awareness, common controls 6; LONG_PATHS adds longPathAware),
# a VERSIONINFO with the project's version, and an icon when given.
#
# asInvoker matters most: without it the system's installer detection
# elevates a 32-bit program whose name says "setup", which then writes as
# administrator. The supportedOS entries are Windows 7, 8, 8.1 and 10/11.
function(kolt_windows_resources target description)
  cmake_parse_arguments(ARG "LONG_PATHS" "ICON" "" ${ARGN})
  set(KOLT_RC_NAME ${target})
  set(KOLT_RC_FILE ${target}.exe)
  set(KOLT_RC_DESCRIPTION "${description}")
  set(KOLT_RC_VERSION_DOTTED
      "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(KOLT_RC_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  if(ARG_LONG_PATHS)
    set(KOLT_RC_LONG_PATHS "\n      <longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>")
  else()
    set(KOLT_RC_LONG_PATHS "")
  endif()
  if(ARG_ICON)
    # The first icon of a program is the one the shell shows.
    set(KOLT_RC_ICON_LINE "1 ICON \"${ARG_ICON}\"\n")
  else()
    set(KOLT_RC_ICON_LINE "")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(KOLT_RC_MANIFEST ${out}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in ${out}.manifest @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${out}.rc @ONLY)
  target_sources(${target} PRIVATE ${out}.rc)
  # windres reads the manifest and the icon while compiling the script.
  set_property(SOURCE ${out}.rc APPEND PROPERTY OBJECT_DEPENDS ${out}.manifest ${ARG_ICON})
endfunction()
