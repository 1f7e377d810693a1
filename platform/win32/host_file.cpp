#include "platform/host_file.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace kolt::cli {
namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

HostFile::~HostFile() {
  if (fd_ >= 0) ::_close(fd_);
}

std::int64_t HostFile::Read(void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count - done, 1 << 30));
    DWORD n = 0;
    // A pipe whose writer has gone ends with ERROR_BROKEN_PIPE: the end of the data.
    if (!::ReadFile(HandleOf(fd_), p + done, chunk, &n, nullptr) || n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t HostFile::Write(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count - done, 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(HandleOf(fd_), p + done, chunk, &n, nullptr) || n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t HostFile::Seek(std::int64_t offset, SeekOrigin origin) {
  HANDLE h = HandleOf(fd_);
  if (::GetFileType(h) != FILE_TYPE_DISK) return -1;
  DWORD method = origin == SeekOrigin::kBeginning ? FILE_BEGIN
                 : origin == SeekOrigin::kCurrent ? FILE_CURRENT
                                                  : FILE_END;
  LARGE_INTEGER to{}, now{};
  to.QuadPart = offset;
  if (!::SetFilePointerEx(h, to, &now, method)) return -1;
  return static_cast<std::int64_t>(now.QuadPart);
}

std::int64_t HostFile::Size() {
  HANDLE h = HandleOf(fd_);
  LARGE_INTEGER size{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

void HostFile::SetSize(std::int64_t size) {
  HANDLE h = HandleOf(fd_);
  std::int64_t at = Seek(0, SeekOrigin::kCurrent);
  LARGE_INTEGER to{};
  to.QuadPart = size;
  bool ok = ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
  int error = ok ? 0 : LastSystemError();
  if (at >= 0) Seek(at, SeekOrigin::kBeginning);
  if (!ok) throw EWriteError("Cannot resize \"" + name_ + "\". " + SystemErrorText(error));
}

void HostFile::Close() {
  if (fd_ < 0) return;
  // Writes to a disk file are finished by WriteFile; what the cache still
  // holds is the system's, as for any program.
  int r = ::_close(fd_);
  fd_ = -1;
  if (r != 0) throw EWriteError("Stream write error on \"" + name_ + "\".");
}

HostEntry LookAtHostPath(const std::string& host_path) {
  HostEntry entry;
  std::wstring wide = win32::Utf8ToWide(host_path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return entry;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    entry.kind = HostEntry::Kind::kLink;
    return entry;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry.kind = HostEntry::Kind::kFolder;
    return entry;
  }
  entry.kind = HostEntry::Kind::kRegular;
  entry.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                         data.nFileSizeLow);
  // The identity, and whether it is a device after all, from the open file;
  // one that cannot be opened (in use without sharing) is a file all the same.
  HANDLE h = ::CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return entry;
  DWORD type = ::GetFileType(h);
  BY_HANDLE_FILE_INFORMATION fi{};
  if (type != FILE_TYPE_DISK) {
    entry.kind = type == FILE_TYPE_PIPE ? HostEntry::Kind::kFifo : HostEntry::Kind::kCharDevice;
  } else if (::GetFileInformationByHandle(h, &fi)) {
    entry.device = fi.dwVolumeSerialNumber;
    entry.file_id = (static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  }
  ::CloseHandle(h);
  return entry;
}

std::unique_ptr<HostFile> OpenHostForReading(const std::string& host_path, bool& disk,
                                             bool& folder) {
  std::wstring wide = win32::Utf8ToWide(host_path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". " +
                      SystemErrorText(ERROR_DIRECTORY));
  }
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". " +
                      SystemErrorText(LastSystemError()));
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    throw EFOpenError("Cannot open file \"" + host_path + "\".");
  }
  disk = ::GetFileType(h) == FILE_TYPE_DISK;
  return std::make_unique<HostFile>(fd, host_path);
}

std::unique_ptr<HostFile> UnnamedTemporaryFile() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH || ::GetTempFileNameW(folder, L"klt", 0, name) == 0) {
    throw EFCreateError("Cannot create a temporary file. " + SystemErrorText(LastSystemError()));
  }
  // GetTempFileNameW made the file; it goes when this handle closes.
  HANDLE h = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = LastSystemError();
    ::DeleteFileW(name);
    throw EFCreateError("Cannot create a temporary file. " + SystemErrorText(error));
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    throw EFCreateError("Cannot create a temporary file.");
  }
  return std::make_unique<HostFile>(fd, "temporary file");
}

}  // namespace kolt::cli
