// SPDX-License-Identifier: MIT
// Text at the edge of the wide Win32 API: UTF-16 from and to the system's
// two narrow forms, the archive's code page 1252 and the tools' UTF-8.
// Free of <windows.h>, so tools and tests may include it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolt::win32 {

// 1252 bytes as UTF-16 (MultiByteToWideChar with code page 1252); always
// succeeds, the five undefined bytes become the C1 controls of their value.
std::wstring AnsiToWide(std::string_view ansi);
// UTF-16 as 1252; empty when a character has no 1252 form (no best fit).
std::optional<std::string> WideToAnsi(std::wstring_view wide);

// UTF-8 as UTF-16; invalid sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);
// A UTF-8 host path for a by-name Win32 call: as Utf8ToWide, but a drive
// or UNC path of 248 characters or more is given the "\\?\" form ("/"
// read as "\"), so it reaches a file past MAX_PATH without the system's
// long-path setting. Callers pass whole paths without "." or ".." segments.
std::wstring HostPathToWide(std::string_view utf8);
// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

}  // namespace kolt::win32
