// SPDX-License-Identifier: MIT
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/exceptions.h"

namespace kolt {
namespace {

// Writes an output beside its target and moves it into place only when it is complete. The
// constructor opens the target's folder, refuses unsuitable targets and creates a temporary there;
// Commit closes the file and renames the temporary to the target's name. The destructor and the
// interrupt cleanup remove a temporary that was not committed, and the guard's lock keeps them and
// the rename from overlapping. Character devices, FIFOs and sockets, where streams_ok allows them,
// are opened in place, with no temporary and no rename.
std::string KindName(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void Refuse(const std::string& target, const std::string& why) {
  throw EFCreateError("Cannot write \"" + target + "\": " + why);
}

mode_t CurrentUmask() {
  // umask can only be read by setting it, so it is set to 0 and put back at once.
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// The O_EXCL open decides whether a name is free.
std::uint64_t RandomNumber() {
  std::uint64_t value = 0;
  // Without a full random value, a mix of process id, time and a stack address will do: a clash
  // only costs CreateTemporary another attempt.
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = (static_cast<std::uint64_t>(::getpid()) << 32) ^
            static_cast<std::uint64_t>(::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(&value);
  }
  return value;
}

// Opens what lies at base in dir_fd (of kind S_IFCHR, S_IFIFO or S_IFSOCK)
// for writing where it is; refuses when it changed meanwhile.
int OpenInPlace(int dir_fd, const std::string& base, const std::string& target, mode_t kind) {
  int fd;
  if (kind == S_IFSOCK) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Refuse(target, "cannot make a socket. " + SystemErrorText(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Through the folder's descriptor, so a long path still fits.
    std::string name = target;
    // Equal is already too long, since the NUL needs a byte: the 108 bytes of sun_path on Linux
    // hold at most 107 characters.
    if (name.size() >= sizeof address.sun_path) {
      name = "/proc/self/fd/";
      name += std::to_string(dir_fd);
      name += '/';
      name += base;
    }
    if (name.size() >= sizeof address.sun_path) {
      ::close(fd);
      Refuse(target, "the socket's name is too long to connect to");
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // Saved because close may overwrite errno before the message is built.
      int e = errno;
      ::close(fd);
      Refuse(target, "cannot connect to the socket. " + SystemErrorText(e));
    }
  } else {
    // Without O_NONBLOCK, opening a FIFO waits here until a reader has it open.
    fd = ::openat(dir_fd, base.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      throw EFCreateError("Cannot open \"" + target + "\" for writing. " + SystemErrorText(errno));
    }
    // What was opened must still be what was looked at: a regular file
    // swapped in meanwhile would be written over in place, not replaced.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != kind) {
      ::close(fd);
      Refuse(target, "it changed while it was being opened");
    }
  }
  return fd;
}

// Creates a temporary in dir_fd with the permission bits mode; its name in
// name, its descriptor returned.
int CreateTemporary(int dir_fd, const std::string& target, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryName(RandomNumber());
    // Starts as 0600 and gets its wanted bits from fchmod, which the umask does not reduce as it
    // would the mode given here.
    int fd =
        ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a taken name is worth another attempt; other errors would come back with a new name
    // too.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      throw EFCreateError("Cannot create file \"" + target + "\". " + SystemErrorText(errno));
    }
    ::fchmod(fd, mode & 0777);
    return fd;
  }
  throw EFCreateError("Cannot create file \"" + target + "\". No free temporary name beside it");
}

// The folder that holds target, opened; base gets target's last component.
int OpenFolderOf(const std::string& target, std::string& base) {
  std::filesystem::path path(target);
  base = path.filename().string();
  std::string dir = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  if (base.empty() || base == "." || base == "..") Refuse(target, "it names a folder");
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw EFCreateError("Cannot create file \"" + target + "\". " + SystemErrorText(errno));
  }
  return fd;
}

}  // namespace

OutputLock::OutputLock(const std::string& target, NoWait) : wait_(false) {
  Take(target);
}

OutputLock::OutputLock(const std::string& target) {
  Take(target);
}

void OutputLock::Take(const std::string& target) {
  std::filesystem::path path(target);
  std::string base = path.filename().string();
  std::string dir = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  if (base.empty() || base == "." || base == "..") return;
  dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return;
  const std::string name = LockName(base);
  path_ = (std::filesystem::path(target).parent_path() / name).string();
  bool told = false;
  for (;;) {
    // Read-only is enough for flock, and lets a run of another user who
    // may write the folder open a lock this one made.
    int fd = ::openat(dir_fd_, name.c_str(),
                      O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      int e = errno;
      struct stat there {};
      // A folder no file can be made in needs no lock: the output's
      // temporary cannot be made there either. A lock of another user's that
      // this one may not open is another matter.
      if ((e == EACCES || e == EROFS) &&
          ::fstatat(dir_fd_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        ::close(dir_fd_);
        dir_fd_ = -1;
        return;
      }
      ::close(dir_fd_);
      throw EFCreateError("Cannot create file \"" + target + "\". Cannot make its lock \"" + path_ +
                          "\". " + SystemErrorText(e));
    }
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      ::close(dir_fd_);
      Refuse(target, "its lock \"" + path_ + "\" is not a regular file");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (!wait_) {
        ::close(fd);
        ::close(dir_fd_);
        dir_fd_ = -1;
        busy_ = true;
        return;
      }
      if (!told) {
        WriteToStandardError("kolt: " + target +
                             ": another kolt run is writing it; waiting for it to end (lock \"" +
                             path_ + "\")\n");
        told = true;
      }
      while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        ::close(dir_fd_);
        throw EFCreateError("Cannot create file \"" + target + "\". Cannot take its lock \"" +
                            path_ + "\". " + SystemErrorText(e));
      }
    }
    // The holder before this one removes the name before it lets go: the
    // lock is only this run's when the name still leads to what it holds.
    struct stat named {};
    if (::fstatat(dir_fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
}

OutputLock::~OutputLock() {
  Release();
}

void OutputLock::Release() {
  if (fd_ >= 0) {
    ::unlinkat(dir_fd_, std::filesystem::path(path_).filename().c_str(), 0);
    ::close(fd_);
    fd_ = -1;
  }
  if (dir_fd_ >= 0) {
    ::close(dir_fd_);
    dir_fd_ = -1;
  }
}

AtomicOutput::AtomicOutput(std::string target, bool streams_ok, OutputLock* held, OutputRun* run)
    : guard_(run != nullptr ? &run->guard_ : &own_guard_.emplace()),
      run_(run),
      target_(std::move(target)),
      lock_(held) {
  dir_fd_ = OpenFolderOf(target_, base_);
  try {
    struct stat st {};
    mode_t mode = 0;
    if (::fstatat(dir_fd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        throw EFCreateError("Cannot create file \"" + target_ + "\". " + SystemErrorText(errno));
      }
      mode = 0666 & ~CurrentUmask();
    } else if (S_ISREG(st.st_mode)) {
      mode = st.st_mode & 0777;
    } else if (S_ISLNK(st.st_mode)) {
      Refuse(target_, "it is a symbolic link, which kolt neither follows nor replaces");
    } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
      if (!streams_ok) Refuse(target_, "it is " + KindName(st.st_mode) + ", not a regular file");
      file_ = std::make_unique<HostFile>(OpenInPlace(dir_fd_, base_, target_, st.st_mode & S_IFMT),
                                         target_);
      return;
    } else {
      Refuse(target_, "it is " + KindName(st.st_mode));
    }
    if (lock_ == nullptr) {
      // Waiting for another run: nothing of this one is written yet.
      guard_->SetCleanup(
          [text = InterruptedText(target_, false)](int) { WriteToStandardError(text); });
      lock_ = &own_lock_.emplace(target_);
    }
    // The clean-up first, then the temporary under the guard's lock: an
    // interruption finds either no temporary or one it removes.
    guard_->SetCleanup([this](int) { OnInterrupt(); });
    guard_->Locked([&] {
      std::string name;
      int fd = CreateTemporary(dir_fd_, target_, mode, name);
      temp_ = name;
      file_ = std::make_unique<HostFile>(fd, target_);
    });
  } catch (...) {
    ::close(dir_fd_);
    throw;
  }
}

void AtomicOutput::OnInterrupt() {
  if (!committed_ && !temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  WriteToStandardError(InterruptedText(target_, committed_));
  if (lock_ != nullptr) lock_->Release();
}

void AtomicOutput::TakePermissionsOf(const std::string& host_path) {
  if (!file_ || in_place()) return;
  struct stat st {};
  // Falls back to 0755 when host_path cannot be examined. The owner gets read, write and execute
  // in any case: 0444 becomes 0744.
  mode_t mode = ::stat(host_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  ::fchmod(file_->fd(), (mode | S_IRUSR | S_IWUSR | S_IXUSR) & 0777);
}

AtomicOutput::~AtomicOutput() {
  guard_->Locked([this] {
    file_.reset();
    if (!committed_ && !temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
    ::close(dir_fd_);
    dir_fd_ = -1;
    temp_.clear();
  });
  HandBackCleanup();
}

void AtomicOutput::Commit() {
  file_->Close();
  if (in_place()) {
    guard_->Locked([this] {
      committed_ = true;
      if (run_ != nullptr) run_->committed_ = true;
    });
    return;
  }
  int error = 0;
  std::string refusal;
  // Under the guard's lock: an interruption either removes the temporary
  // before the rename or finds the output in place after it.
  guard_->Locked([&] {
    Step(CommitStep::kBeforeRename);
    struct stat st {};
    int r;
    if (::fstatat(dir_fd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) {
        refusal = "it became " + KindName(st.st_mode) + " while it was written; left as it is";
        return;
      }
      r = ::renameat(dir_fd_, temp_.c_str(), dir_fd_, base_.c_str());
    } else {
      // Nothing was there: whatever appears meanwhile is not replaced.
      r = ::renameat2(dir_fd_, temp_.c_str(), dir_fd_, base_.c_str(), RENAME_NOREPLACE);
      if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
        r = ::renameat(dir_fd_, temp_.c_str(), dir_fd_, base_.c_str());
      }
    }
    if (r != 0) {
      error = errno;
      return;
    }
    committed_ = true;
    // Its work is done: the next run may go.
    if (own_lock_) {
      own_lock_.reset();
      lock_ = nullptr;
    }
    if (run_ != nullptr) {
      run_->committed_ = true;
      run_->lock_.reset();
      lock_ = nullptr;
    }
    Step(CommitStep::kAfterRename);
  });
  if (!refusal.empty()) Refuse(target_, refusal);
  if (error != 0) {
    throw EFCreateError("Cannot create file \"" + target_ + "\". " + SystemErrorText(error));
  }
  Step(CommitStep::kDone);
}

}  // namespace kolt
