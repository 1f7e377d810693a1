// SPDX-License-Identifier: MIT
#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/exceptions.h"
#include "platform/posix/host_stat.h"

namespace kolt {

// Takes ownership of fd: the destructor closes it unless Close did so first.
HostFile::HostFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

HostFile::~HostFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Repeats short reads, as pipes give them, until count bytes are in. Fewer means the end or an
// error, and the caller is not told which; bytes read before an error still count.
std::int64_t HostFile::Read(void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, p + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// A result below count means the write stopped early, for instance on a full disk. Nothing is
// thrown here, so the caller has to compare.
std::int64_t HostFile::Write(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t HostFile::Seek(std::int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::kBeginning ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t HostFile::Size() {
  struct stat st {};
  // For anything but a regular file st_size is not a usable length, so the size is unknown.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

void HostFile::SetSize(std::int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    throw EWriteError("Cannot resize \"" + name_ + "\". " + SystemErrorText(errno));
  }
}

void HostFile::Close() {
  if (fd_ < 0) return;
  int r = ::close(fd_);
  // Cleared before the throw, so neither the destructor nor a second Close closes a number that
  // may by then belong to another file. Errors the system reports only on closing surface here,
  // while the destructor drops them.
  fd_ = -1;
  if (r != 0 && errno != EINTR) {
    throw EWriteError("Stream write error on \"" + name_ + "\". " + SystemErrorText(errno));
  }
}

std::unique_ptr<HostFile> CreateUnnamedTemporary(const std::string& folder_given) {
  std::string folder = folder_given;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  // O_TMPFILE makes a file without a name, so there is nothing to clean up: it vanishes with its
  // last descriptor.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without unnamed files: a named one, unlinked at once.
    std::string pattern = folder + "/.kolt-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      throw EFCreateError("Cannot create a temporary file in \"" + folder + "\". " +
                          SystemErrorText(errno));
    }
    ::unlink(name.data());
  }
  return std::make_unique<HostFile>(fd, "a temporary file in \"" + folder + "\"");
}

HostEntry LookAtHostPath(const std::string& host_path) {
  struct stat st {};
  // lstat describes a link itself, not its target. A path that cannot be looked at gives a default
  // HostEntry.
  if (::lstat(host_path.c_str(), &st) != 0) return {};
  return HostEntryOf(st);
}

HostEntry LookAtOpenFile(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return HostEntryOf(st);
}

bool DeleteOpenFile(int) {
  return false;
}

HostInput OpenHostForReading(const std::string& host_path, HostReadMode mode) {
  const bool shared = mode == HostReadMode::kSharedFile;
  // Non-blocking for an archive, so a FIFO without a writer is refused
  // rather than waited on.
  int fd = ::open(host_path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | (shared ? O_NONBLOCK : 0));
  if (fd < 0) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". " + SystemErrorText(errno));
  }
  HostInput in;
  // The descriptor gets its owner before the checks, so every throw below closes it.
  in.file = std::make_unique<HostFile>(fd, host_path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". " + SystemErrorText(errno));
  }
  // Opening a folder read-only succeeds, so it has to be recognised here; it is returned as a kind
  // without a file.
  if (S_ISDIR(st.st_mode)) {
    in.kind = HostInput::Kind::kFolder;
    in.file.reset();
    return in;
  }
  if (!S_ISREG(st.st_mode)) {
    in.kind = HostInput::Kind::kStream;
    return in;
  }
  if (shared) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A shared lock lets other readers in but not a holder of an exclusive flock. It does not
    // wait: a conflict is reported as EBUSY, whose text suits a file in use better than
    // EWOULDBLOCK's.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
      int e = errno == EWOULDBLOCK ? EBUSY : errno;
      throw EFOpenError("Cannot open file \"" + host_path + "\". " + SystemErrorText(e));
    }
  }
  return in;
}

}  // namespace kolt
