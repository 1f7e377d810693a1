// SPDX-License-Identifier: MIT
#include "platform/win32/wide_text.h"

#include "platform/win32/windows_api.h"

namespace kolt::win32 {
namespace {

constexpr UINT kAnsiCodePage = 1252;

// Two passes: the first call only measures, the second fills a string of just that size. The
// explicit length keeps embedded NULs and adds no terminator. A failed conversion returns an empty
// string, as empty input does.
std::wstring ToWide(UINT code_page, DWORD flags, std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()),
                                nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    ::MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), out.data(),
                          n);
  }
  return out;
}

}  // namespace

std::wstring AnsiToWide(std::string_view ansi) {
  return ToWide(kAnsiCodePage, 0, ansi);
}

std::optional<std::string> WideToAnsi(std::wstring_view wide) {
  // The system call fails on a zero length, which would otherwise be reported as unconvertible
  // text.
  if (wide.empty()) return std::string();
  BOOL lossy = FALSE;
  int n = ::WideCharToMultiByte(kAnsiCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                                static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(kAnsiCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                        static_cast<int>(wide.size()), out.data(), n, nullptr, &lossy);
  if (lossy) return std::nullopt;
  return out;
}

std::wstring Utf8ToWide(std::string_view utf8) {
  return ToWide(CP_UTF8, 0, utf8);
}

std::wstring HostPathToWide(std::string_view utf8) {
  std::wstring wide = Utf8ToWide(utf8);
  // MAX_PATH less the 12 characters a folder's name must leave for its files.
  constexpr std::size_t kLong = 248;
  // Counted in UTF-16 units, not UTF-8 bytes; a shorter path keeps its "/" as given.
  if (wide.size() < kLong) return wide;
  // The system does not turn "/" into "\" behind the "\\?\" prefix, and the tests below look for
  // backslashes only.
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Must precede the UNC test, which also matches this prefix and would turn "\\?\C:\a" into
  // "\\?\UNC\?\C:\a".
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  // "\\server\share\a" becomes "\\?\UNC\server\share\a".
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return wide;
}

std::string WideToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  // For CP_UTF8 the last two arguments must be null, or the call fails.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
  }
  return out;
}

}  // namespace kolt::win32
