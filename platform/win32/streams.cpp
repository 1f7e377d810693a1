// SPDX-License-Identifier: MIT
// Streams on Windows. A file is a handle from CreateFileW, never the C
// runtime's text mode (which would stop at the archive's 0x1A byte); the
// handle is kept as a C runtime descriptor so that Handle() means the same
// on both hosts.
#include "platform/streams.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/exceptions.h"
#include "platform/host_file.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace kolt {
namespace {

HANDLE HandleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Whole transfers over a handle; the count moved, short only at the end of
// the data (a closed pipe counts as its end) or on a failure.
std::int64_t ReadAll(HANDLE h, void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    DWORD want = static_cast<DWORD>(std::min<std::int64_t>(count - done, 1 << 30));
    DWORD got = 0;
    if (!::ReadFile(h, p + done, want, &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) ::SetLastError(0);
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::int64_t WriteAll(HANDLE h, const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    DWORD want = static_cast<DWORD>(std::min<std::int64_t>(count - done, 1 << 30));
    DWORD put = 0;
    if (!::WriteFile(h, p + done, want, &put, nullptr) || put == 0) break;
    done += put;
  }
  return done;
}

std::string FailureText(const char* what, const std::string& path, DWORD error) {
  return std::string("Cannot ") + what + " file \"" + path + "\". " +
         SystemErrorText(static_cast<int>(error));
}

}  // namespace

// --- TFileStream -----------------------------------------------------------

TFileStream::TFileStream(const ShortString& name, Mode mode)
    : host_path_(::kolt::HostPath(name.view())) {
  Open(mode);
}

TFileStream::TFileStream(const std::string& host_path, Mode mode, bool /*host*/)
    : host_path_(host_path) {
  Open(mode);
}

TFileStream::TFileStream(int adopted_fd, std::string host_path)
    : fd_(adopted_fd), host_path_(std::move(host_path)) {}

void TFileStream::Open(Mode mode) {
  std::wstring wide = win32::Utf8ToWide(host_path_);
  HANDLE h = INVALID_HANDLE_VALUE;
  switch (mode) {
    case Mode::kOpenRead:
    case Mode::kOpenReadShared:
      // Exclusive, or shared with readers only: nobody may change the
      // archive while it is read.
      h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                        mode == Mode::kOpenReadShared ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        throw EFOpenError(FailureText("open", host_path_, ::GetLastError()));
      }
      // Only a file on a disk: a pipe or a device gives no archive.
      if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        throw ENotRegularFile("Cannot open file \"" + host_path_ + "\". Not a regular file");
      }
      break;
    case Mode::kOpenUpdate:
      h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE)
        throw EFOpenError(FailureText("open", host_path_, ::GetLastError()));
      break;
    case Mode::kCreate: {
      // An existing file is replaced, not rewritten in place: that would
      // carry the write through a hard link or a reparse point to wherever
      // it leads. DeleteFileW removes a link itself, never its target, and
      // CREATE_NEW refuses whatever is still there. A read-only file stays,
      // as DOS refuses to create over it.
      DWORD a = ::GetFileAttributesW(wide.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if ((a & FILE_ATTRIBUTE_READONLY) && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
          throw EFCreateError(FailureText("create", host_path_, ERROR_ACCESS_DENIED));
        }
        ::DeleteFileW(wide.c_str());
      }
      h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        throw EFCreateError(FailureText("create", host_path_, ::GetLastError()));
      }
      break;
    }
  }
  fd_ = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY);
  if (fd_ < 0) {
    ::CloseHandle(h);
    throw EFOpenError(FailureText("open", host_path_, ERROR_TOO_MANY_OPEN_FILES));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::_close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  return count <= 0 ? 0 : ReadAll(HandleOf(fd_), buffer, count);
}

std::int64_t TFileStream::ReadAt(std::int64_t position, void* buffer, std::int64_t count) const {
  return std::max<std::int64_t>(ReadHostAt(fd_, position, buffer, count), 0);
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  return count <= 0 ? 0 : WriteAll(HandleOf(fd_), buffer, count);
}

std::int64_t TFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  DWORD method = origin == SeekOrigin::kBeginning ? FILE_BEGIN
                 : origin == SeekOrigin::kCurrent ? FILE_CURRENT
                                                  : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER now;
  if (!::SetFilePointerEx(HandleOf(fd_), distance, &now, method)) return -1;
  return now.QuadPart;
}

std::int64_t TFileStream::Size() {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(HandleOf(fd_), &size)) return -1;
  return size.QuadPart;
}

void TFileStream::SetSize(std::int64_t size) {
  std::int64_t here = Position();
  if (Seek(size, SeekOrigin::kBeginning) != size || !::SetEndOfFile(HandleOf(fd_))) {
    DWORD e = ::GetLastError();
    Seek(here, SeekOrigin::kBeginning);
    throw EWriteError("Cannot resize \"" + host_path_ + "\". " +
                      SystemErrorText(static_cast<int>(e)));
  }
  Seek(std::min(here, size), SeekOrigin::kBeginning);
}

// --- TDescriptorStream -------------------------------------------------------
// Through the handle beneath the descriptor: binary whatever mode the C
// runtime has put it in.

std::int64_t TDescriptorStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = count <= 0 ? 0 : ReadAll(HandleOf(fd_), buffer, count);
  position_ += done;
  return done;
}

std::int64_t TDescriptorStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t done = count <= 0 ? 0 : WriteAll(HandleOf(fd_), buffer, count);
  position_ += done;
  return done;
}

std::int64_t TDescriptorStream::Seek(std::int64_t offset, SeekOrigin origin) {
  if (offset == 0 && origin == SeekOrigin::kCurrent) return position_;
  return -1;
}

}  // namespace kolt
