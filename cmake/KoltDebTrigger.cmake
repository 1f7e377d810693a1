# SPDX-License-Identifier: MIT
# Run by cpack once the Debian packages are made (CPACK_POST_BUILD_SCRIPTS).
# CPack's generator makes libkolt0 call ldconfig from postinst and postrm;
# Debian wants the package to activate libc's ldconfig trigger instead,
# with no maintainer scripts. The package is rebuilt so, its files as made.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^libkolt0_.*\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_PACKAGE_DIRECTORY}/libkolt0-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
  file(CHMOD "${tree}/DEBIAN/triggers" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
