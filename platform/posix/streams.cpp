// SPDX-License-Identifier: MIT
#include "platform/streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/exceptions.h"
#include "platform/host_file.h"

namespace kolt {
namespace {

// Whole transfers over a descriptor, retrying short and interrupted calls;
// the count moved, short only at the end of the data or on a failure.
std::int64_t ReadAll(int fd, void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, p + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t WriteAll(int fd, const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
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
  switch (mode) {
    case Mode::kOpenRead:
    case Mode::kOpenReadShared:
    case Mode::kOpenUpdate: {
      // A read-only open does not wait: opening a FIFO would block until
      // someone writes to it.
      const bool reading = mode != Mode::kOpenUpdate;
      int flags = reading ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_RDWR;
      fd_ = ::open(host_path_.c_str(), flags | O_CLOEXEC);
      bool not_regular = false;
      if (fd_ >= 0) {
        struct stat st {};
        int e = 0;
        if (::fstat(fd_, &st) != 0) {
          e = errno;
        } else if (S_ISDIR(st.st_mode)) {
          e = EISDIR;
        } else if (reading && !S_ISREG(st.st_mode)) {
          not_regular = true;
          e = EINVAL;
        } else if (reading) {
          ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        }
        if (e != 0) {
          ::close(fd_);
          fd_ = -1;
          errno = e;
        }
      }
      if (not_regular) {
        throw ENotRegularFile("Cannot open file \"" + host_path_ + "\". Not a regular file");
      }
      // Exclusive sharing: no other process of ours may open it meanwhile.
      // Shared: other readers too, but nobody holding it exclusively.
      if (fd_ >= 0 && reading &&
          ::flock(fd_, (mode == Mode::kOpenRead ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd_);
        fd_ = -1;
        errno = e == EWOULDBLOCK ? EBUSY : e;
      }
      if (fd_ < 0) {
        throw EFOpenError("Cannot open file \"" + host_path_ + "\". " + SystemErrorText(errno));
      }
      break;
    }
    case Mode::kCreate: {
      // DOS refuses to create over a read-only file, even for a privileged
      // user; POSIX would let root truncate it.
      struct stat st {};
      if (::stat(host_path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        throw EFCreateError("Cannot create file \"" + host_path_ + "\". " +
                            SystemErrorText(EACCES));
      }
      // An existing file is replaced, not rewritten in place: rewriting
      // would carry the write through a hard link to wherever its other
      // names are. A symbolic link in the last place is not followed.
      if (::lstat(host_path_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        ::unlink(host_path_.c_str());
      }
      fd_ = ::open(host_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ < 0) {
        throw EFCreateError("Cannot create file \"" + host_path_ + "\". " + SystemErrorText(errno));
      }
      break;
    }
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  return count <= 0 ? 0 : ReadAll(fd_, buffer, count);
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  return count <= 0 ? 0 : WriteAll(fd_, buffer, count);
}

std::int64_t TFileStream::ReadAt(std::int64_t position, void* buffer, std::int64_t count) const {
  return std::max<std::int64_t>(ReadHostAt(fd_, position, buffer, count), 0);
}

std::int64_t TFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::kBeginning ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t TFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

void TFileStream::SetSize(std::int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    throw EWriteError("Cannot resize \"" + host_path_ + "\". " + SystemErrorText(errno));
  }
}

// --- TDescriptorStream -------------------------------------------------------

std::int64_t TDescriptorStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = count <= 0 ? 0 : ReadAll(fd_, buffer, count);
  position_ += done;
  return done;
}

std::int64_t TDescriptorStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t done = count <= 0 ? 0 : WriteAll(fd_, buffer, count);
  position_ += done;
  return done;
}

std::int64_t TDescriptorStream::Seek(std::int64_t offset, SeekOrigin origin) {
  if (offset == 0 && origin == SeekOrigin::kCurrent) return position_;
  return -1;
}

}  // namespace kolt
