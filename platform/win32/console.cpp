// SPDX-License-Identifier: MIT
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"
// After <windows.h>, which it needs.
#include <shellapi.h>

namespace kolt {
namespace {

// The session the console event handler restores. A handler takes no
// argument, so the one live session is found here; set and cleared by it.
std::atomic<ConsoleSession*> live_session{nullptr};

HANDLE ConsoleOf(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) ? h : nullptr;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  // Not handled: the next handler (or the system's) still ends the process.
  RestoreConsoleBeforeExit();
  return FALSE;
}

}  // namespace

std::vector<std::string> HostArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(win32::WideToUtf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::string HostProgramPath() {
  std::wstring path(512, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return win32::WideToUtf8(path);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

int TerminalColumns(int fd) {
  HANDLE h = ConsoleOf(fd);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == nullptr || !::GetConsoleScreenBufferInfo(h, &info)) return 80;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

bool TerminalTakesEscapes(int fd) {
  HANDLE h = ConsoleOf(fd);
  DWORD mode = 0;
  return h != nullptr && ::GetConsoleMode(h, &mode) &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void FailWritesToClosedPipes() {}

ConsoleSession::ConsoleSession() {
  // Binary: archives and raw streams pass standard input and output
  // untouched, and text lines end in LF as on the other host.
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  if (ConsoleOf(1) == nullptr && ConsoleOf(2) == nullptr) {
    restored_.store(true);  // no console: nothing to put back
    return;
  }
  previous_code_page_ = ::GetConsoleOutputCP();
  if (previous_code_page_ == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) previous_code_page_ = 0;
  if (HANDLE err = ConsoleOf(2)) {
    DWORD mode = 0;
    ::GetConsoleMode(err, &mode);
    previous_mode_ = mode;
    // Where this fails (consoles before Windows 10) the bar draws without
    // escapes.
    DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    mode_changed_ = wanted != mode && ::SetConsoleMode(err, wanted) != 0;
  }
  live_session.store(this);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ConsoleSession::~ConsoleSession() {
  std::fflush(stdout);
  std::fflush(stderr);
  Restore();
  if (live_session.load() == this) {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    live_session.store(nullptr);
  }
}

void ConsoleSession::Restore() {
  if (restored_.exchange(true)) return;
  if (mode_changed_) {
    if (HANDLE err = ConsoleOf(2)) ::SetConsoleMode(err, previous_mode_);
  }
  if (previous_code_page_ != 0) ::SetConsoleOutputCP(previous_code_page_);
}

void RestoreConsoleBeforeExit() {
  if (ConsoleSession* session = live_session.load()) session->Restore();
}

}  // namespace kolt
