# SPDX-License-Identifier: MIT
# Cross build for Windows (x86_64) with Debian's mingw-w64 compilers.

set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOLT_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Tests run under Wine (Debian's wine64 installs its loader here), through
# wine-run, which tries again when Wine rather than the test failed.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run /usr/lib/wine/wine64)
