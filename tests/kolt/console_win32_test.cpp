// SPDX-License-Identifier: MIT
// kolt.exe and a Windows console: the bar's width is the console window's,
// escapes only where virtual-terminal mode is on, and the console's code
// page and mode come back when the run ends, also by Ctrl+C, with and
// without a named output (whose guard ends the process itself). They need
// a console that works (under Wine: a display), and skip without one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/win32/windows_api.h"

namespace kolt {
namespace {

// A console of the test's own on standard error for the test's life;
// standard error returns to what it was afterwards.
class OwnConsole {
 public:
  OwnConsole() {
    ::FreeConsole();
    if (!::AllocConsole()) return;
    out_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (out_ == INVALID_HANDLE_VALUE) return;
    saved_stderr_ = ::_dup(2);
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(out_), _O_BINARY);
    ok_ = fd >= 0 && ::_dup2(fd, 2) == 0;
    if (fd >= 0) ::_close(fd);  // closes out_ as well; fd 2 keeps its own
    out_ = reinterpret_cast<HANDLE>(::_get_osfhandle(2));
    // Headless Wine makes a console that takes no settings.
    ok_ = ok_ && ::SetConsoleOutputCP(437);
  }
  ~OwnConsole() {
    if (saved_stderr_ >= 0) {
      ::_dup2(saved_stderr_, 2);
      ::_close(saved_stderr_);
    }
    ::FreeConsole();
  }
  bool ok() const { return ok_; }
  HANDLE out() const { return out_; }
  DWORD Mode() const {
    DWORD mode = 0;
    ::GetConsoleMode(out_, &mode);
    return mode;
  }

 private:
  HANDLE out_ = INVALID_HANDLE_VALUE;  // the console's screen buffer
  int saved_stderr_ = -1;              // standard error before
  bool ok_ = false;                    // the console is on standard error
};

BOOL WINAPI IgnoreEvent(DWORD) {
  return TRUE;
}

constexpr DWORD kPlainMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

TEST(WindowsConsole, WidthIsTheWindowsAndEscapesNeedVirtualTerminalMode) {
  OwnConsole console;
  if (!console.ok()) GTEST_SKIP() << "no console could be made";
  SMALL_RECT window{0, 0, 39, 19};
  ASSERT_TRUE(::SetConsoleWindowInfo(console.out(), TRUE, &window) ||
              (::SetConsoleScreenBufferSize(console.out(), COORD{40, 300}) &&
               ::SetConsoleWindowInfo(console.out(), TRUE, &window)));
  EXPECT_EQ(TerminalColumns(2), 40);
  EXPECT_EQ(TerminalColumns(1), 80) << "standard output is no console here";

  ASSERT_TRUE(::SetConsoleMode(console.out(), kPlainMode));
  EXPECT_FALSE(TerminalTakesEscapes(2));
  ASSERT_TRUE(::SetConsoleMode(console.out(), kPlainMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING));
  EXPECT_TRUE(TerminalTakesEscapes(2));
}

TEST(WindowsConsole, ASessionPutsCodePageAndModeBack) {
  OwnConsole console;
  if (!console.ok()) GTEST_SKIP() << "no console could be made";
  ASSERT_TRUE(::SetConsoleMode(console.out(), kPlainMode));
  {
    ConsoleSession session;
    EXPECT_EQ(::GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    EXPECT_TRUE(TerminalTakesEscapes(2));
  }
  EXPECT_EQ(::GetConsoleOutputCP(), 437u);
  EXPECT_EQ(console.Mode(), kPlainMode);
}

// kolt.exe on the test's console, reading a standard input that never
// ends, is stopped by Ctrl+C once it has set the console up.
TEST(WindowsConsole, CtrlCPutsCodePageAndModeBack) {
  const std::wstring kolt = L"" KOLT_BIN_DIR "/kolt.exe";
  struct Case {
    const wchar_t* what;
    std::wstring arguments;
  };
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  std::wstring out_file = std::wstring(temp) + L"kolt-console-test.out";
  const Case cases[] = {
      {L"to standard output", L" decode -m lh5 --size 1000000"},
      {L"to a named output (its guard ends the process)",
       L" decode -m lh5 --size 1000000 -o \"" + out_file + L"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what, c.what + std::wcslen(c.what)));
    OwnConsole console;
    if (!console.ok()) GTEST_SKIP() << "no console could be made";
    ASSERT_TRUE(::SetConsoleMode(console.out(), kPlainMode));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
    ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = read_end;
    si.hStdOutput = nul;
    si.hStdError = console.out();
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + kolt + L"\"" + c.arguments;
    ASSERT_TRUE(::CreateProcessW(kolt.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &si, &pi));
    ::CloseHandle(read_end);
    ::CloseHandle(nul);
    bool set_up = false;
    for (int i = 0; i < 200 && !set_up; ++i) {
      set_up = ::GetConsoleOutputCP() == CP_UTF8;
      if (!set_up) ::Sleep(50);
    }
    EXPECT_TRUE(set_up) << "kolt.exe did not set the console to UTF-8";
    ::Sleep(200);  // its handlers are in place right after the code page
    // Every process on the console gets it; this one lets it pass.
    ASSERT_TRUE(::SetConsoleCtrlHandler(IgnoreEvent, TRUE));
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
    DWORD waited = ::WaitForSingleObject(pi.hProcess, 20000);
    if (waited != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 99);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "kolt.exe did not end";
    ::CloseHandle(write_end);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    ::SetConsoleCtrlHandler(IgnoreEvent, FALSE);
    EXPECT_EQ(::GetConsoleOutputCP(), 437u);
    EXPECT_EQ(console.Mode(), kPlainMode);
    ::DeleteFileW(out_file.c_str());
  }
}

// One row of the console's screen buffer, trailing blanks dropped.
std::wstring Row(HANDLE out, SHORT y, SHORT width) {
  std::wstring row(static_cast<std::size_t>(width), L' ');
  DWORD n = 0;
  ::ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(width), COORD{0, y}, &n);
  row.resize(n);
  row.erase(row.find_last_not_of(L' ') + 1);
  return row;
}

// Ctrl+C while the bar is drawn: the message starts a row of its own, the
// bar's text gone from it, and no frame is drawn after it.
TEST(WindowsConsole, CtrlCClearsTheBarBeforeTheMessage) {
  OwnConsole console;
  if (!console.ok()) GTEST_SKIP() << "no console could be made";
  ASSERT_TRUE(::SetConsoleMode(console.out(), kPlainMode));
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder = std::wstring(temp) + L"kolt-console-bar";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring data = folder + L"\\data.txt", archive = folder + L"\\a.kolt";
  {
    // Letters the adaptive method has work with: slow enough to be caught.
    std::string text(32u << 20, ' ');
    std::uint32_t x = 1;
    for (char& c : text) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>('a' + (x >> 16) % 16);
    }
    HANDLE f = ::CreateFileW(data.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ::CloseHandle(f);
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console.out(), &info));
  const SHORT width = info.dwSize.X, first = info.dwCursorPosition.Y;

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = read_end;
  si.hStdOutput = nul;
  si.hStdError = console.out();
  PROCESS_INFORMATION pi{};
  const std::wstring kolt = L"" KOLT_BIN_DIR "/kolt.exe";
  std::wstring command =
      L"\"" + kolt + L"\" create -m lzh -j 1 -C \"" + folder + L"\" \"" + archive + L"\" data.txt";
  ASSERT_TRUE(::CreateProcessW(kolt.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &si, &pi));
  ::CloseHandle(read_end);
  ::CloseHandle(nul);
  bool drawn = false;
  for (int i = 0; i < 400 && !drawn; ++i) {
    drawn = Row(console.out(), first, width).find(L'[') != std::wstring::npos;
    if (!drawn) ::Sleep(25);
  }
  ASSERT_TRUE(::SetConsoleCtrlHandler(IgnoreEvent, TRUE));
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  DWORD waited = ::WaitForSingleObject(pi.hProcess, 20000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 99);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "kolt.exe did not end";
  ::Sleep(200);  // a frame drawn late would be on screen by now
  ::CloseHandle(write_end);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  ::SetConsoleCtrlHandler(IgnoreEvent, FALSE);
  std::vector<std::wstring> rows;
  for (SHORT y = first; y < info.dwSize.Y && y < first + 6; ++y) {
    rows.push_back(Row(console.out(), y, width));
  }
  ::DeleteFileW(archive.c_str());
  ::DeleteFileW(data.c_str());
  ::RemoveDirectoryW(folder.c_str());
  if (!drawn) GTEST_SKIP() << "the run ended before a bar was drawn";
  std::size_t message = rows.size();
  for (std::size_t i = 0; i < rows.size() && message == rows.size(); ++i) {
    if (rows[i].find(L"interrupted") != std::wstring::npos) message = i;
  }
  std::string screen;  // for the failures: the rows, ASCII as it is
  for (const std::wstring& row : rows) {
    for (wchar_t c : row) screen += c < 0x80 ? static_cast<char>(c) : '?';
    screen += '\n';
  }
  ASSERT_LT(message, rows.size()) << "no message:\n" << screen;
  // A console that takes the mode but not the escapes (headless Wine)
  // keeps "ESC [ K" as characters.
  std::wstring row = rows[message];
  for (std::size_t at; (at = row.find(L"\x1b[K")) != std::wstring::npos;) row.erase(at, 3);
  EXPECT_EQ(row.rfind(L"kolt: ", 0), 0u) << "the bar stays beside the message:\n" << screen;
  for (std::size_t i = message + 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].find(L'['), std::wstring::npos) << "drawn after the message:\n" << screen;
  }
}

}  // namespace
}  // namespace kolt
