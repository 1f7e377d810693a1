// SPDX-License-Identifier: MIT
#include "platform/host_file.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>

#include "platform/exceptions.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace kolt {
namespace {

// Reads, writes, resizes and inspects files through Windows handles kept inside C runtime
// descriptors. A HostFile on a disk keeps its offset in position_ and goes through ReadHostAt and
// WriteHostAt; a pipe or console is read and written in sequence at the handle itself. The
// functions that open files pass the new handle to Adopt, after which closing the descriptor
// closes the handle. The LookAt functions report kind, size and identity for a path or an open
// descriptor.
HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Takes ownership of h in either outcome: the descriptor closes it later, or it is closed here and
// null is returned. A caller must not close h after this call.
std::unique_ptr<HostFile> Adopt(HANDLE h, int flags, const std::string& name) {
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<HostFile>(fd, name);
}

}  // namespace

HostFile::HostFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  // A file on a disk is read and written at positions of its own, so that
  // readers at other positions (ReadHostAt moves the handle's offset) do
  // not disturb it.
  HANDLE h = HandleOf(fd_);
  LARGE_INTEGER zero{}, now{};
  // A move by zero from the current place only reports the offset, so a handle already at 100
  // starts position_ at 100. For anything but a disk file position_ is not set here, and the other
  // methods take a negative value as the sign to use the handle directly.
  if (::GetFileType(h) == FILE_TYPE_DISK && ::SetFilePointerEx(h, zero, &now, FILE_CURRENT)) {
    position_ = static_cast<std::int64_t>(now.QuadPart);
  }
}

HostFile::~HostFile() {
  // Close sets fd_ to -1, so a file closed earlier is not closed a second time.
  if (fd_ >= 0) ::_close(fd_);
}

// Returns the number of bytes read, which is below count at the end of the data. A failure is not
// told apart from the end: the -1 of ReadHostAt becomes 0 here and leaves position_ as it was.
std::int64_t HostFile::Read(void* buffer, std::int64_t count) {
  if (position_ >= 0) {
    std::int64_t n = count <= 0 ? 0 : ReadHostAt(fd_, position_, buffer, count);
    if (n <= 0) return 0;
    position_ += n;
    return n;
  }
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    // ReadFile takes a 32-bit length, so a larger count goes in pieces of at most 1 GiB: 2.5 GiB
    // is asked for as 1, 1 and 0.5. A pipe may deliver less than was asked, and the loop then asks
    // for the rest.
    DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count - done, 1 << 30));
    DWORD n = 0;
    // A pipe whose writer has gone ends with ERROR_BROKEN_PIPE: the end of the data.
    if (!::ReadFile(HandleOf(fd_), p + done, chunk, &n, nullptr) || n == 0) break;
    done += n;
  }
  return done;
}

// Does not throw: a result below count is the caller's sign that the write stopped early.
// position_ advances by what was written, not by what was asked.
std::int64_t HostFile::Write(const void* buffer, std::int64_t count) {
  if (position_ >= 0) {
    std::int64_t n = count <= 0 ? 0 : WriteHostAt(fd_, position_, buffer, count);
    if (n <= 0) return 0;
    position_ += n;
    return n;
  }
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
  // On a disk file only position_ changes and the handle's own pointer stays put. With a size of
  // 100, an offset of -20 from the end gives 80, while -120 returns -1 and keeps the old position.
  // A place past the end is accepted.
  if (position_ >= 0) {
    std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                        : origin == SeekOrigin::kCurrent ? position_
                                                         : Size();
    // The base is negative when Size() could not tell the size.
    if (base < 0 || base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
  }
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

// SetEndOfFile cuts or extends the file at the handle's pointer, so the pointer is moved to the
// new size and then put back. position_ is not changed, even when the file becomes shorter than
// it.
void HostFile::SetSize(std::int64_t size) {
  HANDLE h = HandleOf(fd_);
  LARGE_INTEGER to{}, at{};
  to.QuadPart = size;
  bool moved = ::SetFilePointerEx(h, LARGE_INTEGER{}, &at, FILE_CURRENT) != 0;
  bool ok = ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
  // The error is fetched before the pointer is restored, since that call could replace it.
  int error = ok ? 0 : LastSystemError();
  if (moved) ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  if (!ok) throw EWriteError("Cannot resize \"" + name_ + "\". " + SystemErrorText(error));
}

void HostFile::Close() {
  if (fd_ < 0) return;
  // Writes to a disk file are finished by WriteFile; what the cache still
  // holds is the system's, as for any program.
  int r = ::_close(fd_);
  // Cleared before the throw, so that neither the destructor nor a second Close touches a
  // descriptor number that may by then belong to another file.
  fd_ = -1;
  if (r != 0) throw EWriteError("Stream write error on \"" + name_ + "\".");
}

namespace {

// Digits by hand: std::to_wstring formats through the wide printf, which
// would carry its floating-point code into setup.exe (every function of a
// linked object stays in a PE image).
// Written from the end of a buffer, then appended: no insertions.
void AppendHexDigits(std::wstring& text, std::uint64_t value) {
  wchar_t digits[16];
  wchar_t* first = digits + 16;
  do {
    *--first = L"0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  text.append(first, digits + 16);
}

}  // namespace

std::unique_ptr<HostFile> CreateUnnamedTemporary(const std::string& folder_given) {
  std::wstring folder = win32::Utf8ToWide(folder_given);
  if (folder.empty()) {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) {
      throw EFCreateError("Cannot find the temporary folder. " +
                          SystemErrorText(LastSystemError()));
    }
    folder.append(buffer, n);  // into the empty folder: no replace code for one use
  }
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  const std::string shown = win32::WideToUtf8(folder);
  // Removed with its last handle, whatever ends the process; shared with
  // nobody, so nothing else opens it by its short-lived name meanwhile.
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  // Every failure past this point is raised from one site, with its reason.
  std::string why = "No free name";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = folder;
    name += L".kolt-";
    AppendHexDigits(name, ::GetCurrentProcessId());
    name += L'-';
    AppendHexDigits(name, static_cast<std::uint64_t>(now.QuadPart) + attempt);
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      why = SystemErrorText(LastSystemError());
      break;
    }
    std::unique_ptr<HostFile> file = Adopt(h, _O_RDWR, "a temporary file in \"" + shown + "\"");
    if (file) return file;
    why = SystemErrorText(ERROR_TOO_MANY_OPEN_FILES);
    break;
  }
  throw EFCreateError("Cannot create a temporary file in \"" + shown + "\". " + why);
}

HostEntry LookAtHostPath(const std::string& host_path) {
  HostEntry entry;
  std::wstring wide = win32::HostPathToWide(host_path);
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

// Counterpart of LookAtHostPath for a descriptor, which stays open. Anything that is not on a disk
// gives the entry as constructed.
HostEntry LookAtOpenFile(int fd) {
  HostEntry entry;
  if (fd < 0) return entry;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION fi{};
  if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(h, &fi)) {
    return entry;
  }
  entry.kind = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HostEntry::Kind::kFolder
                                                                     : HostEntry::Kind::kRegular;
  entry.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) |
                                         fi.nFileSizeLow);
  entry.device = fi.dwVolumeSerialNumber;
  entry.file_id = (static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  return entry;
}

// Marks the file for deletion; it goes away as its handles are closed, so fd stays open here. The
// handle must have been opened with DELETE access, or the call returns false.
bool DeleteOpenFile(int fd) {
  if (fd < 0) return false;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // Its one member is named through the DeleteFile macro: set it by place.
  FILE_DISPOSITION_INFO disposition{TRUE};
  return h != INVALID_HANDLE_VALUE &&
         ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) !=
             0;
}

HostInput OpenHostForReading(const std::string& host_path, HostReadMode) {
  std::wstring wide = win32::HostPathToWide(host_path);
  HostInput in;
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    in.kind = HostInput::Kind::kFolder;
    return in;
  }
  // Shared with other readers only, in either mode: nothing writes the
  // file meanwhile, and kolt's readers do not lock each other out.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". " +
                      SystemErrorText(LastSystemError()));
  }
  const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
  in.file = Adopt(h, _O_RDONLY, host_path);
  if (!in.file) throw EFOpenError("Cannot open file \"" + host_path + "\".");
  in.kind = disk ? HostInput::Kind::kFile : HostInput::Kind::kStream;
  return in;
}

}  // namespace kolt
