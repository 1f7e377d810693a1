// SPDX-License-Identifier: MIT
// A stand-in setup program for the end-to-end tests, put into the archive
// as zep_s32.exe (or zep_s16.exe). It appends to the file that ZEP_RECORD
// names, in UTF-8, one "key=value" line each:
//   command_line   its raw command line: a C runtime would turn "A:\" into A:"
//   folder         the current folder
//   start_ms       the time it started, in milliseconds since 1970 (UTC)
//   files          the files of C:\temp when it started, "|" between names
// then "started", sleeps ZEP_SECONDS seconds (default 3), appends
// "files_at_end=..." and "ended". It exits with code 0.
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring Environment(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD n = ::GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

std::string WorkingFiles() {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(L"C:\\temp\\*", &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        names.push_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  std::sort(names.begin(), names.end());
  std::string line;
  for (const std::wstring& name : names) {
    if (!line.empty()) line += '|';
    line += Utf8(name);
  }
  return line;
}

class Record {
 public:
  explicit Record(const std::wstring& path)
      : file_(path.empty() ? INVALID_HANDLE_VALUE
                           : ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Record() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  void Line(const std::string& text) {
    if (file_ == INVALID_HANDLE_VALUE) return;
    std::string line = text + "\n";
    DWORD written = 0;
    ::WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::FlushFileBuffers(file_);
  }

 private:
  HANDLE file_;
};

}  // namespace

int main() {
  Record record(Environment(L"ZEP_RECORD"));
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  constexpr unsigned long long kTicksTo1970 = 116444736000000000ULL;  // 100 ns ticks from 1601
  unsigned long long start_ms = (ticks.QuadPart - kTicksTo1970) / 10000;

  wchar_t folder[MAX_PATH + 1] = {};
  ::GetCurrentDirectoryW(MAX_PATH + 1, folder);
  record.Line("command_line=" + Utf8(::GetCommandLineW()));
  record.Line("folder=" + Utf8(folder));
  record.Line("start_ms=" + std::to_string(start_ms));
  record.Line("files=" + WorkingFiles());
  record.Line("started");

  std::wstring seconds = Environment(L"ZEP_SECONDS");
  int wait = seconds.empty()
                 ? 3
                 : std::max(0, static_cast<int>(std::wcstol(seconds.c_str(), nullptr, 10)));
  ::Sleep(static_cast<DWORD>(wait) * 1000);

  record.Line("files_at_end=" + WorkingFiles());
  record.Line("ended");
  return 0;
}
