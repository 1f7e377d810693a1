// SPDX-License-Identifier: MIT
// KOLT_API marks what the shared library exports: every other symbol is
// hidden (the library is built with hidden visibility), so its face is
// what the installed headers declare with this mark, and nothing else.
// KOLT_HIDDEN keeps a member of a marked class inside: a private part
// (a pimpl's state, a nested helper) or a call only kolt's own programs
// make. libkolt.a is built from the same objects, so a shared object that
// links it and wants none of its face re-exported links with
// -Wl,--exclude-libs,libkolt.a. Windows (static only) marks nothing.
#pragma once

#if defined(_WIN32)
#define KOLT_API
#define KOLT_HIDDEN
#else
#define KOLT_API __attribute__((visibility("default")))
#define KOLT_HIDDEN __attribute__((visibility("hidden")))
#endif
