/*
 * Turns the wide command line into UTF-8 strings and adapts the console while a ConsoleSession
 * lives. Its constructor makes the standard streams binary, then saves and changes the output code
 * page and standard error's mode. Its destructor undoes only the console changes that were made,
 * not the binary modes.
 */
#include "tools/kolt/win32_console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"
// After <windows.h>, which it needs.
#include <shellapi.h>

namespace kolt::cli {

std::vector<std::string> Utf8Arguments() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(win32::WideToUtf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

namespace {

// The mode query fails for a pipe or a file, so its success is the test.
bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

}  // namespace

ConsoleSession::ConsoleSession() {
  // Binary: archives and raw streams pass standard input and output
  // untouched, and text lines end in LF as on the other host.
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
    previous_code_page_ = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(CP_UTF8);
  }
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(err, &mode)) {
    previous_mode_ = mode;
    // A console that refuses the flags keeps its mode, and nothing is restored later.
    mode_changed_ = ::SetConsoleMode(err, mode | ENABLE_PROCESSED_OUTPUT |
                                              ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
}

ConsoleSession::~ConsoleSession() {
  // Buffered text must reach the console before the old code page returns.
  std::fflush(stdout);
  std::fflush(stderr);
  if (mode_changed_) ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), previous_mode_);
  if (previous_code_page_ != 0) ::SetConsoleOutputCP(previous_code_page_);
}

}  // namespace kolt::cli
