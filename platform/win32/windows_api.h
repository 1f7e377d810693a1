// SPDX-License-Identifier: MIT
// <windows.h> for the Win32 host files only, without its min/max macros and
// the rarely used parts. Shared headers never include this.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
