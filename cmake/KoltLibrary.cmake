# SPDX-License-Identifier: MIT
# How the component's libraries state their usage.
#
# Sources include each other from the top of the tree ("archiver/..."), so
# every library sees the source root privately. Users see only the public
# headers, spelled <kolt/archiver/...> and <kolt/platform/...>: installed
# under <prefix>/include/kolt, and copied into KOLT_GENERATED_INCLUDE_DIR
# for projects that take this tree through add_subdirectory. Headers
# include each other relatively, so the copies need nothing else.

set(KOLT_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set_property(GLOBAL PROPERTY KOLT_INSTALLED_TARGETS "")

# kolt_library(TARGET EXPORT_NAME): a library users may link, as
# kolt::EXPORT_NAME both in this build and installed.
function(kolt_library target export_name)
  add_library(kolt::${export_name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${KOLT_GENERATED_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_property(GLOBAL APPEND PROPERTY KOLT_INSTALLED_TARGETS ${target})
endfunction()

# kolt_public_headers(SUBDIR FILES...): headers of the current folder that
# users include as <kolt/SUBDIR/FILE>.
function(kolt_public_headers subdir)
  foreach(header ${ARGN})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${header}
                   ${KOLT_GENERATED_INCLUDE_DIR}/kolt/${subdir}/${header} COPYONLY)
    if(KOLT_INSTALL)
      get_filename_component(folder ${header} DIRECTORY)
      install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${header}
              DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kolt/${subdir}/${folder}
              COMPONENT dev)
    endif()
  endforeach()
endfunction()

# kolt_small_core(TARGET): with KOLT_SMALL_CORE, a library of the platform
# layer or the component's expansion is built for size (-Os).
function(kolt_small_core target)
  if(KOLT_SMALL_CORE)
    target_compile_options(${target} PRIVATE -Os)
  endif()
endfunction()
