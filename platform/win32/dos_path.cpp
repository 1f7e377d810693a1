// SPDX-License-Identifier: MIT
// DOS paths on Windows: drive letters are the system's own drives, so a DOS
// path is a host path once its separators are "\" and its bytes UTF-8.
#include "platform/dos_path.h"

#include "platform/cp1252.h"
#include "platform/win32/windows_api.h"

namespace kolt {

std::string DriveFolder(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return {};
  return std::string(1, letter) + ":\\";
}

std::string HostPath(std::string_view dos_path) {
  if (dos_path.empty()) return ".";
  std::string out;
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      ((dos_path[0] >= 'A' && dos_path[0] <= 'Z') || (dos_path[0] >= 'a' && dos_path[0] <= 'z'))) {
    // A drive has no current folder of its own here either: "C:rest" is
    // "C:\rest", as on the POSIX host.
    out = DriveFolder(dos_path[0]);
    dos_path.remove_prefix(2);
    while (!dos_path.empty() && IsPathSeparator(dos_path.front())) dos_path.remove_prefix(1);
  }
  out += AnsiToUtf8(dos_path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::optional<std::string> DosPathFromHost(std::string_view host_path) {
  return Utf8ToAnsi(host_path);
}

HostNameRules ThisHostNameRules() {
  HostNameRules rules;
  rules.ignore_case = true;
  rules.win32_forms = true;
  // A name that begins with "\" is on the drive of the current folder;
  // with a share as the current folder it is on none.
  wchar_t current[MAX_PATH + 1] = {};
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, current);
  if (n >= 2 && n <= MAX_PATH && current[1] == L':' &&
      ((current[0] >= L'A' && current[0] <= L'Z') || (current[0] >= L'a' && current[0] <= L'z'))) {
    rules.current_drive = static_cast<char>(current[0]);
  }
  return rules;
}

}  // namespace kolt
