# SPDX-License-Identifier: MIT
# What both Windows cross builds share; the including toolchain file sets
# CMAKE_SYSTEM_PROCESSOR and KOLT_MINGW_TRIPLE first.
#
# The -posix compilers are named on purpose: once the meta packages are
# installed the plain names may point at the win32 thread model, where
# std::thread does not compile.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KOLT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOLT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KOLT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KOLT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the programs run from a medium or a Wine prefix without
# the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
