# SPDX-License-Identifier: MIT
# Cross build for Windows (i686) with Debian's mingw-w64 compilers.

set(CMAKE_SYSTEM_PROCESSOR i686)
set(KOLT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Tests run under Wine. 32-bit programs need Debian's i386 Wine, which the build machines lack;
# a machine that has it may pass -DCMAKE_CROSSCOMPILING_EMULATOR=wine.
if(EXISTS /usr/lib/wine/wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run /usr/lib/wine/wine)
endif()
