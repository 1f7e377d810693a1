# SPDX-License-Identifier: MIT
# cpack: Debian packages. "kolt" holds the programs with their man pages,
# bash completion and documents; "libkolt0" the shared library;
# "libkolt-dev" the headers, the static library, the CMake package and the
# pkg-config file. On Windows one zip, kolt-VERSION-win64.zip
# or -win32.zip, with the programs, a README of its own, the documents
# with CRLF line ends and the man pages as HTML in their Windows form
# (docs/CMakeLists.txt). Elsewhere cpack makes a plain archive.

set(CPACK_PACKAGE_NAME kolt)
set(CPACK_PACKAGE_VENDOR "kolt")
set(CPACK_PACKAGE_CONTACT "${KOLT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL runtime lib dev)
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "kolt and setup")
set(CPACK_COMPONENT_LIB_DISPLAY_NAME "kolt library")
set(CPACK_COMPONENT_DEV_DISPLAY_NAME "kolt development files")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME kolt-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME kolt-${PROJECT_VERSION}-win32)
  endif()
  # The programs and their documents only; the libraries are for builds on
  # Debian.
  set(CPACK_COMPONENTS_ALL runtime)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  # Everything inside one folder named like the zip.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOLT_PACKAGE_MAINTAINER}")
  # Debian ships programs without their symbol tables.
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kolt)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
  # The programs' library dependencies, read from the binaries.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  # Each package's first line is its synopsis, the rest its extended
  # description. CPack puts the common summary before both unless it is
  # CPack's own default, which it then leaves out.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_PACKAGE_NAME} built using CMake")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "archive tool and setup launcher for installation media
kolt creates, lists, tests, extracts and converts the archives that the
setup launcher expands from an installation medium, runs one codec over a
raw stream, and lays out media with their message tables (kolt mkdisk).
Extraction is safe by default: names that would leave the target folder or
pass through a link are refused.
.
The launcher itself, setup, is installed in /usr/libexec/kolt for kolt
mkdisk to copy onto media; it is not a command of this system.")
  set(CPACK_DEBIAN_LIB_PACKAGE_NAME libkolt0)
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS ON)
  # The shlibs file (only libkolt0 has a shared library): the ABI is the
  # SONAME's 0. The ldconfig trigger replaces CPack's ldconfig calls.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/KoltDebTrigger.cmake)
  set(CPACK_DEBIAN_LIB_DESCRIPTION "kolt archive component and codecs (shared library)
The kolt archive component as a C++20 library: reading, checking,
expanding and writing kolt archives, with the run-length, LZH and LH5
codecs and a thin layer over buffers and streams for embedders.
.
This package holds the shared library, libkolt.so.0.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkolt-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkolt0 (= ${PROJECT_VERSION})")
  # Up to 0.2 the headers and the static parts came in kolt-dev.
  set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES "kolt-dev (<< 0.3)")
  set(CPACK_DEBIAN_DEV_PACKAGE_BREAKS "kolt-dev (<< 0.3)")
  set(CPACK_DEBIAN_DEV_DESCRIPTION "kolt archive component and codecs (development files)
C++20 headers and the static library of the kolt archive component:
reading, checking, expanding and writing kolt archives, and the
run-length, LZH and LH5 codecs, with a thin layer over buffers and
streams for embedders.
.
A CMake package (find_package(kolt): kolt::kolt, kolt::kolt_static) and
a pkg-config file (kolt) are included.")
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
endif()

include(CPack)
