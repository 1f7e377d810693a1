# cpack: Debian packages. "kolt" holds the programs with their man pages
# and bash completion; "kolt-dev" the headers, libraries, CMake package
# and pkg-config file. Elsewhere cpack makes a plain archive.

set(CPACK_PACKAGE_NAME kolt)
set(CPACK_PACKAGE_VENDOR "kolt")
set(CPACK_PACKAGE_CONTACT "kolt developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "kolt and setup")
set(CPACK_COMPONENT_DEV_DISPLAY_NAME "kolt development files")

if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kolt)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
  # The programs' library dependencies, read from the binaries.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
      "Create, list, test and extract kolt archives; the setup launcher for installation media.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME kolt-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEV_DESCRIPTION
      "Static libraries, C++20 headers, CMake package and pkg-config file of the kolt archive component and codecs.")
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
endif()

include(CPack)
