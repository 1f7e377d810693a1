// SPDX-License-Identifier: MIT
#include "platform/exceptions.h"

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace kolt {

// Turns a Windows error number into UTF-8 text for messages, and reads or resets the calling
// thread's last error, which the next system call may replace.
std::string SystemErrorText(int error_number) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FormatMessageW allocated the buffer, so it is copied here and must be released with LocalFree.
  std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  // The system ends its texts with a full stop and CR LF.
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) {
    wide.pop_back();
  }
  // A number the system has no text for, say 99999, gives "System error 99999".
  if (wide.empty()) return "System error " + std::to_string(error_number);
  return win32::WideToUtf8(wide);
}

int LastSystemError() {
  return static_cast<int>(::GetLastError());
}

void ClearSystemError() {
  ::SetLastError(0);
}

}  // namespace kolt
