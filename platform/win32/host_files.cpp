// SPDX-License-Identifier: MIT
#include "platform/host_files.h"

#include <io.h>

#include <algorithm>

#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/exceptions.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"
#include "platform/windows_names.h"

namespace kolt {
namespace {

// Answers questions about host files and folders and writes text to the host's streams, with UTF-8
// paths widened through one helper before they reach the Win32 calls. Queries by path and by
// descriptor end in the same reading of an open handle, so both fill the same fields. Failures
// come back as an empty optional or false rather than as exceptions raised here. Console output is
// converted to UTF-16, while redirected output keeps its bytes.
std::wstring Wide(const std::string& host_path) {
  return win32::HostPathToWide(host_path);
}

}  // namespace

namespace {

// Only reads from h; closing it stays with the caller, since one caller opened it and the other
// borrows it from a descriptor.
std::optional<HostFileInfo> InfoOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(h, &fi)) return std::nullopt;
  HostFileInfo info;
  info.regular = (fi.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
                 ::GetFileType(h) == FILE_TYPE_DISK;
  // The halves are joined unsigned, so the low one is not sign-extended: high 1 and low 5 give
  // 4294967301.
  info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) |
                                        fi.nFileSizeLow);
  std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(fi.ftLastWriteTime.dwHighDateTime) << 32) |
      fi.ftLastWriteTime.dwLowDateTime);
  // FILETIME counts 100 ns steps from 1601. Taking off the distance to 1970 and dividing by ten
  // million leaves Unix seconds: 116444736010000000 becomes 1.
  info.dos_date_time = DosDateTimeFromUnix((ticks - 116444736000000000LL) / 10000000);
  info.attributes = static_cast<std::uint16_t>(
      fi.dwFileAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive));
  info.modified = ticks;
  info.device = fi.dwVolumeSerialNumber;
  info.file_id = (static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  return info;
}

}  // namespace

std::optional<HostFileInfo> QueryHostFile(const std::string& host_path) {
  // Opened, so that a link is followed to what it leads to.
  HANDLE h = ::CreateFileW(Wide(host_path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<HostFileInfo> info = InfoOf(h);
  ::CloseHandle(h);
  return info;
}

std::optional<HostFileInfo> QueryOpenHostFile(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // The handle still belongs to fd, so it is not closed here.
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  return InfoOf(h);
}

// Names are appended in the order the system gives them, and those found before a failure stay in
// the list. After a complete listing error holds ERROR_NO_MORE_FILES, not zero, so go by the
// result.
bool ListHostFolder(const std::string& folder, std::vector<std::string>& names, int& error) {
  std::wstring pattern = Wide(folder);
  // An empty pattern gets no separator: "\*" would list the root of the drive instead of the
  // current folder.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastSystemError();
    return false;
  }
  bool whole = true;
  for (;;) {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(win32::WideToUtf8(name));
    // The end of the folder and a real failure both return zero here; only the error code, read
    // before FindClose can change it, tells them apart.
    if (!::FindNextFileW(h, &found)) {
      error = LastSystemError();
      whole = error == ERROR_NO_MORE_FILES;
      break;
    }
  }
  ::FindClose(h);
  return whole;
}

bool IsHostLink(const std::string& host_path) {
  // These are the attributes of the link itself, whereas QueryHostFile reports on its target.
  DWORD a = ::GetFileAttributesW(Wide(host_path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool RemoveHostFile(const std::string& host_path) {
  return ::DeleteFileW(Wide(host_path).c_str()) != 0;
}

std::string WithoutTrailingSeparator(std::string folder) {
  // The backslash is the separator here: "C:\\" keeps its own.
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

std::optional<std::string> TargetFolderNameHazard(const std::string&) {
  return std::nullopt;
}

bool IsHostTerminal(int fd) {
  // A console, not merely a character device (the NUL device is one too).
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

void WriteHostText(std::FILE* stream, std::string_view utf8) {
  int fd = ::_fileno(stream);
  if (fd < 0 || !IsHostTerminal(fd)) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    return;
  }
  // What is buffered goes first, then the text itself in UTF-16.
  std::fflush(stream);
  std::wstring wide = win32::Utf8ToWide(utf8);
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  const wchar_t* p = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    // Long text goes out in pieces: 20000 units as 8192, 8192 and 3616.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
    // Without progress left would never shrink, so the loop ends.
    if (!::WriteConsoleW(h, p, chunk, &written, nullptr) || written == 0) break;
    p += written;
    left -= written;
  }
}

std::optional<std::string> HostTargetHazard(std::string_view target_root,
                                            std::string_view dos_target) {
  // Links on the way are TargetFolder's to refuse, below the target folder
  // however its name is spelled; here only what the name itself means.
  return WindowsTargetHazard(target_root, dos_target);
}

}  // namespace kolt
