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
set_property(GLOBAL PROPERTY KOLT_PARTS "")
set_property(GLOBAL PROPERTY KOLT_OLD_NAMES "")

# kolt_library(TARGET OLD_NAME): one part of the library users link. The
# programs and tests of this tree link the parts themselves; users get all
# of them in one, libkolt (kolt_link_library). kolt::OLD_NAME, the part's
# own name for users up to 0.2, stays one release as a name of kolt::kolt.
# A part new since 0.2 gives no OLD_NAME ("").
function(kolt_library target old_name)
  if(old_name)
    set_property(GLOBAL APPEND PROPERTY KOLT_OLD_NAMES ${old_name})
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY KOLT_PARTS ${target})
  endif()
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${KOLT_GENERATED_INCLUDE_DIR}>)
endfunction()

# kolt_link_library(): libkolt from the objects of every part, once all are
# defined: kolt::kolt (libkolt.so.0, or libkolt.a on Windows, which gets no
# DLL) and kolt::kolt_static (libkolt.a). The parts are built position
# independent with hidden symbols, so libkolt.so exports what KOLT_API
# marks (platform/api_export.h) and nothing else; kolt_library.map keeps
# out what the compiler still makes visible (std:: templates over exported
# types). kolt, like other tools over their own library, keeps linking the
# parts statically: one program file, and setup keeps linking the
# component without the encoders.
function(kolt_link_library)
  find_package(Threads REQUIRED)
  get_property(parts GLOBAL PROPERTY KOLT_PARTS)
  set(objects "")
  foreach(part ${parts})
    list(APPEND objects $<TARGET_OBJECTS:${part}>)
  endforeach()
  add_library(kolt_static STATIC ${objects})
  set(linked kolt_static)
  if(NOT WIN32)
    add_library(kolt_shared SHARED ${objects})
    set_target_properties(kolt_shared PROPERTIES OUTPUT_NAME kolt VERSION ${PROJECT_VERSION}
                                                 SOVERSION 0)
    set(map ${PROJECT_SOURCE_DIR}/cmake/kolt_library.map)
    target_link_options(kolt_shared PRIVATE "LINKER:--version-script=${map}")
    # Everything the library calls is linked in; sanitizer runtimes come
    # from the program (clang), so those builds are left out.
    if(NOT KOLT_SANITIZE)
      target_link_options(kolt_shared PRIVATE "LINKER:--no-undefined")
    endif()
    set_property(TARGET kolt_shared APPEND PROPERTY LINK_DEPENDS ${map})
    list(APPEND linked kolt_shared)
  endif()
  set_target_properties(kolt_static PROPERTIES OUTPUT_NAME kolt)
  foreach(target ${linked})
    set_target_properties(${target} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
                                               LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
    target_compile_features(${target} INTERFACE cxx_std_20)
    target_include_directories(${target} INTERFACE
      $<BUILD_INTERFACE:${KOLT_GENERATED_INCLUDE_DIR}>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endforeach()
  # What the parts' own objects call: threads, and on Windows ntdll.
  target_link_libraries(kolt_static INTERFACE Threads::Threads $<$<BOOL:${WIN32}>:ntdll>)
  add_library(kolt::kolt_static ALIAS kolt_static)
  if(WIN32)
    set(main kolt_static)
    set_target_properties(kolt_static PROPERTIES EXPORT_NAME kolt)
  else()
    target_link_libraries(kolt_shared PRIVATE Threads::Threads)
    set(main kolt_shared)
    set_target_properties(kolt_shared PROPERTIES EXPORT_NAME kolt)
  endif()
  add_library(kolt::kolt ALIAS ${main})
  get_property(old_names GLOBAL PROPERTY KOLT_OLD_NAMES)
  foreach(old ${old_names})
    add_library(kolt::${old} ALIAS ${main})
  endforeach()
  set_property(GLOBAL PROPERTY KOLT_INSTALLED_TARGETS ${linked})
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
