// SPDX-License-Identifier: MIT
// KOLT_API marks what the shared library exports: every other symbol is
// hidden (the library is built with hidden visibility), so its face is
// what the installed headers declare with this mark, and nothing else.
// Static builds and Windows (static only) export nothing by it.
#pragma once

#if defined(_WIN32)
#define KOLT_API
#else
#define KOLT_API __attribute__((visibility("default")))
#endif
