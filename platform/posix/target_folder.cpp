// SPDX-License-Identifier: MIT
// TargetFolder on POSIX: every name is resolved from an open descriptor of
// the folder. Where the kernel has openat2, the folders of a name are
// opened in one call with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; when that
// call is missing, refused or fails for any reason, the walk goes one
// component at a time with openat(O_NOFOLLOW | O_DIRECTORY), which also
// makes missing folders with mkdirat and finds the exact reason for a
// failure. The file itself is always created with O_CREAT | O_EXCL |
// O_NOFOLLOW below the descriptor of its own folder, so nothing between
// the check and the creation can redirect it.
#include "platform/target_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/posix/host_stat.h"

namespace kolt {
namespace {

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;  // open descriptor or -1
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The segments of a relative DOS name, converted to the host; empty and "."
// segments dropped. The last one is kept even when empty or ".", so the
// caller can tell "dir\" from "dir".
struct SplitName {
  std::vector<std::string> folders;  // host names of the folders on the way
  std::string leaf;                  // host name of the last segment
  bool has_parent = false;           // a ".." segment was seen
};

SplitName Split(std::string_view relative) {
  // The host ends a name at a NUL; cutting here first keeps "..\0x" from
  // passing as a plain segment and reaching the host as "..".
  relative = relative.substr(0, relative.find('\0'));
  SplitName split;
  std::vector<std::string> all;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || IsPathSeparator(relative[i])) {
      std::string_view segment = relative.substr(start, i - start);
      if (segment == "..") split.has_parent = true;
      all.push_back(AnsiToUtf8(segment));
      start = i + 1;
    }
  }
  split.leaf = std::move(all.back());
  all.pop_back();
  for (std::string& s : all) {
    if (!s.empty() && s != ".") split.folders.push_back(std::move(s));
  }
  return split;
}

std::string Join(const std::string& base, const std::vector<std::string>& folders,
                 std::size_t count, const std::string& leaf = {}) {
  std::string path = base;
  for (std::size_t i = 0; i < count; ++i) path += "/" + folders[i];
  if (!leaf.empty()) path += "/" + leaf;
  return path;
}

[[noreturn]] void ThrowCreate(const std::string& file, int error) {
  throw EFCreateError("Cannot create file \"" + file + "\". " + SystemErrorText(error));
}

using SharedFd = std::shared_ptr<const Fd>;

// The folders below the target a run has opened, by their host path below
// it ("a/b"), so the files of one folder need no walk each. A few dozen at
// most: descriptors are a limited resource, and entries come folder by
// folder. Shared, so one dropped while a file is created through it stays
// open until that is done. Safe from several threads.
class HeldFolders {
 public:
  SharedFd Find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(key);
    return it == held_.end() ? nullptr : it->second;
  }
  void Keep(const std::string& key, SharedFd fd) {
    std::lock_guard lock(mutex_);
    if (!held_.emplace(key, std::move(fd)).second) return;
    order_.push_back(key);
    if (order_.size() > kMost) {
      held_.erase(order_.front());
      order_.pop_front();
    }
  }
  // Drops key and every folder below it (removed, or found gone).
  void Forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto below = [&](const std::string& k) {
      return k.size() >= key.size() && k.compare(0, key.size(), key) == 0 &&
             (k.size() == key.size() || k[key.size()] == '/');
    };
    std::erase_if(held_, [&](const auto& kv) { return below(kv.first); });
    std::erase_if(order_, below);
  }

 private:
  static constexpr std::size_t kMost = 48;
  std::mutex mutex_;
  std::unordered_map<std::string, SharedFd> held_;
  std::deque<std::string> order_;  // oldest first
};

// The host path below the target of the first count folders of a split
// name: the key its folder is held by.
std::string FolderKey(const std::vector<std::string>& folders, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) key += '/';
    key += folders[i];
  }
  return key;
}

// Opens the folders of a split name from the one at index from on, below
// the folder at, in one kernel call; an invalid descriptor when that is not
// possible for whatever reason.
Fd OpenBeneath(int at, const SplitName& split, std::size_t from) {
#ifdef SYS_openat2
  std::string path;
  for (std::size_t i = from; i < split.folders.size(); ++i) {
    if (!path.empty()) path += '/';
    path += split.folders[i];
  }
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
  return Fd(fd < 0 ? -1 : static_cast<int>(fd));
#else
  (void)at;
  (void)split;
  (void)from;
  return Fd();
#endif
}

// The deepest folder of split's way that is held, and how many of its
// folders that is; the root and 0 when none is.
std::pair<SharedFd, std::size_t> DeepestHeld(const SharedFd& root, HeldFolders& held,
                                             const SplitName& split) {
  for (std::size_t n = split.folders.size(); n > 0; --n) {
    if (SharedFd fd = held.Find(FolderKey(split.folders, n))) return {fd, n};
  }
  return {root, 0};
}

// One component at a time from the folder at index from (open as current),
// each folder held once open. Raises as TargetFolder::CreateFile describes;
// file is the host path of the whole name, for messages.
SharedFd WalkStepByStep(SharedFd current, std::size_t from, HeldFolders& held,
                        const SplitName& split, bool make_folders, const std::string& base,
                        const std::string& file) {
  for (std::size_t i = from; i < split.folders.size(); ++i) {
    const char* name = split.folders[i].c_str();
    int fd = ::openat(current->get(), name, kFolderFlags);
    if (fd < 0 && errno == ENOENT && make_folders) {
      if (::mkdirat(current->get(), name, 0777) != 0 && errno != EEXIST) {
        throw EInOutError("Cannot create folder \"" + Join(base, split.folders, i + 1) + "\". " +
                          SystemErrorText(errno));
      }
      fd = ::openat(current->get(), name, kFolderFlags);
    }
    if (fd < 0) {
      int error = errno;
      struct stat st {};
      bool present = ::fstatat(current->get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (present && S_ISLNK(st.st_mode)) {
        throw EPathThroughLink("Cannot create file \"" + file + "\": \"" +
                               Join(base, split.folders, i + 1) + "\" is a symbolic link");
      }
      // Something else in the place of a folder: the folder cannot be made.
      if (present && make_folders && !S_ISDIR(st.st_mode)) {
        throw EInOutError("Cannot create folder \"" + Join(base, split.folders, i + 1) + "\". " +
                          SystemErrorText(EEXIST));
      }
      ThrowCreate(file, error);
    }
    current = std::make_shared<const Fd>(fd);
    held.Keep(FolderKey(split.folders, i + 1), current);
  }
  return current;
}

}  // namespace

struct TargetFolder::Handle {
  SharedFd fd;          // the folder, open for lookups
  HeldFolders folders;  // folders below it, open for the files they take
};

TargetFolder::TargetFolder(const ShortString& dos_folder, Resolution resolution)
    : TargetFolder(kHostPath, ::kolt::HostPath(dos_folder.view()), resolution) {}

TargetFolder::TargetFolder(HostNamed, const std::string& host_folder, Resolution resolution)
    : handle_(std::make_unique<Handle>()), host_path_(host_folder), resolution_(resolution) {
  handle_->fd =
      std::make_shared<const Fd>(::open(host_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle_->fd->get() < 0) {
    throw EFOpenError("Cannot open folder \"" + host_path_ + "\". " + SystemErrorText(errno));
  }
  while (host_path_.size() > 1 && host_path_.back() == '/') host_path_.pop_back();
}

TargetFolder::~TargetFolder() = default;

std::optional<std::string> TargetFolder::RelativeByIdentity(std::string_view dos_target) const {
  struct stat own {};
  if (::fstat(handle_->fd->get(), &own) != 0) return std::nullopt;
  return RestAfterFolder(dos_target, [&](std::string_view dos_folder) {
    struct stat st {};
    return ::stat(::kolt::HostPath(dos_folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_dev == own.st_dev && st.st_ino == own.st_ino;
  });
}

namespace {

// The folder that holds the last segment of split, below root: held from
// an earlier call, or opened and then held.
SharedFd OpenParent(const SharedFd& root, HeldFolders& held, const SplitName& split,
                    bool make_folders, bool kernel_first, const std::string& base,
                    const std::string& file) {
  if (split.has_parent) {
    throw EPathThroughLink("Cannot create file \"" + file + "\": it has a \"..\" segment");
  }
  if (split.folders.empty()) return root;
  auto [start, from] = DeepestHeld(root, held, split);
  if (from == split.folders.size()) return start;
  if (kernel_first) {
    Fd fd = OpenBeneath(start->get(), split, from);
    if (fd.get() >= 0) {
      auto shared = std::make_shared<const Fd>(std::move(fd));
      held.Keep(FolderKey(split.folders, split.folders.size()), shared);
      return shared;
    }
  }
  return WalkStepByStep(std::move(start), from, held, split, make_folders, base, file);
}

constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::unique_ptr<TFileStream> TargetFolder::CreateFile(std::string_view relative,
                                                      bool make_folders) {
  SplitName split = Split(relative);
  std::string file = Join(host_path_, split.folders, split.folders.size(), split.leaf);
  const bool kernel_first = resolution_ == Resolution::kBest;
  SharedFd parent = OpenParent(handle_->fd, handle_->folders, split, make_folders, kernel_first,
                               host_path_, file);
  if (split.leaf.empty() || split.leaf == ".") ThrowCreate(file, EISDIR);
  const char* leaf = split.leaf.c_str();

  // Nothing there is the common case: one call makes the file.
  int fd = ::openat(parent->get(), leaf, kCreateFlags, 0666);
  if (fd < 0 && errno == ENOENT && !split.folders.empty()) {
    // A folder held went meanwhile (which one is not known): found again
    // from the top, as any name is, so a link now in its place is refused.
    handle_->folders.Forget(FolderKey(split.folders, 1));
    parent = OpenParent(handle_->fd, handle_->folders, split, make_folders, kernel_first,
                        host_path_, file);
    fd = ::openat(parent->get(), leaf, kCreateFlags, 0666);
  }
  if (fd >= 0) return std::make_unique<TFileStream>(fd, file);
  if (errno != EEXIST) ThrowCreate(file, errno);

  // A rival may put a name back between the removal and the creation; a
  // few rounds settle that, and O_EXCL never lets the creation follow it.
  for (int round = 0; round < 3; ++round) {
    struct stat st {};
    if (::fstatat(parent->get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) ThrowCreate(file, EISDIR);
      // DOS refuses to create over a read-only file, even for a privileged
      // user; POSIX would let root truncate it.
      if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        ThrowCreate(file, EACCES);
      }
      if (::unlinkat(parent->get(), leaf, 0) != 0 && errno != ENOENT) ThrowCreate(file, errno);
    }
    fd = ::openat(parent->get(), leaf, kCreateFlags, 0666);
    if (fd >= 0) return std::make_unique<TFileStream>(fd, file);
    if (errno != EEXIST) ThrowCreate(file, errno);
  }
  ThrowCreate(file, EEXIST);
}

TargetFolder::Look TargetFolder::LookBelow(std::string_view relative) {
  SplitName split = Split(relative);
  if (split.has_parent || split.leaf.empty() || split.leaf == ".") {
    return LookBelowByPath(host_path_, relative);
  }
  auto [parent, from] = DeepestHeld(handle_->fd, handle_->folders, split);
  for (std::size_t i = from; i < split.folders.size(); ++i) {
    const int fd = ::openat(parent->get(), split.folders[i].c_str(), kFolderFlags);
    // A missing folder: nothing there, nothing in the way. A link or
    // anything else on the way is answered by path, as it always was.
    if (fd < 0 && errno == ENOENT) return {};
    if (fd < 0) return LookBelowByPath(host_path_, relative);
    parent = std::make_shared<const Fd>(fd);
    handle_->folders.Keep(FolderKey(split.folders, i + 1), parent);
  }
  Look look;
  look.folders_there = true;
  struct stat st {};
  if (::fstatat(parent->get(), split.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    look.at = HostEntryOf(st);
    look.through_link = S_ISLNK(st.st_mode);
  }
  return look;
}

namespace {

// The folder that holds split's leaf, for removing it; none when there is
// no leaf or the way there fails (nothing to remove then).
SharedFd LeafParent(const SharedFd& root, HeldFolders& held, const SplitName& split,
                    bool kernel_first, const std::string& base) {
  if (split.leaf.empty() || split.leaf == ".") return nullptr;
  try {
    return OpenParent(root, held, split, false, kernel_first, base, base);
  } catch (const Exception&) {
    return nullptr;
  }
}

}  // namespace

bool TargetFolder::DeleteFile(std::string_view relative) {
  SplitName split = Split(relative);
  SharedFd parent = LeafParent(handle_->fd, handle_->folders, split,
                               resolution_ == Resolution::kBest, host_path_);
  // unlinkat without AT_REMOVEDIR never removes a folder.
  return parent && ::unlinkat(parent->get(), split.leaf.c_str(), 0) == 0;
}

bool TargetFolder::DeleteEmptyFolder(std::string_view relative) {
  SplitName split = Split(relative);
  SharedFd parent = LeafParent(handle_->fd, handle_->folders, split,
                               resolution_ == Resolution::kBest, host_path_);
  if (!parent) return false;
  struct stat st {};
  if (::fstatat(parent->get(), split.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return false;
  }
  if (::unlinkat(parent->get(), split.leaf.c_str(), AT_REMOVEDIR) != 0) return false;
  std::vector<std::string> path = split.folders;
  path.push_back(split.leaf);
  handle_->folders.Forget(FolderKey(path, path.size()));
  return true;
}

}  // namespace kolt
