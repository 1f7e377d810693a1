// SPDX-License-Identifier: MIT
#include "launcher/posix/posix_launcher_services.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

#include "launcher/command_line.h"
#include "launcher/media/message_table.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/exceptions.h"

extern char** environ;

namespace kolt {
namespace {

constexpr char kLockName[] = "kolt-setup.lock";

// The folder for the lock as an open descriptor, or -1.
int OpenLockFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    int dir = ::open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) return dir;
  }
  // /tmp is shared: use the folder only when it is ours and nobody else's.
  std::string fallback = "/tmp/kolt-" + std::to_string(::geteuid());
  ::mkdir(fallback.c_str(), 0700);
  int dir = ::open(fallback.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return -1;
  struct stat st {};
  if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(dir);
    return -1;
  }
  return dir;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WaitForEnter() {
  char c = 0;
  for (;;) {
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

// A host path as it may go to a terminal: C0 and C1 controls and DEL as "?".
std::string PrintableHostText(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The signals passed on to a running program; SIGCHLD tells that it ended.
sigset_t WaitSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  return set;
}

// A file that came out of an archive has no execute bit; its owner gets one.
// Through the opened file and never through a link in the last place, so
// a link put there cannot hand the bit to a file elsewhere.
void MarkExecutable(const std::string& host_path) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) == 0) {
    ::fchmod(fd, (st.st_mode & 07777) | S_IXUSR);
  }
  ::close(fd);
}

}  // namespace

std::uint16_t StartErrorCode(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return 2;
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return 8;
    case ENOEXEC:
      return 11;
    default:
      return 31;
  }
}

std::string PrintableBoxText(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    auto c = static_cast<unsigned char>(ansi[i]);
    if (c == '\r') {
      out += '\n';
      if (i + 1 < ansi.size() && ansi[i + 1] == '\n') ++i;
    } else if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
    } else if (IsTerminalControl(c)) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return AnsiToUtf8(out);
}

PosixLauncherServices::~PosixLauncherServices() {
  if (signals_held_) ::sigprocmask(SIG_SETMASK, &mask_before_wait_, nullptr);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool PosixLauncherServices::PreviousInstanceRunning() {
  if (lock_fd_ >= 0) return false;
  int dir = OpenLockFolder();
  if (dir < 0) return false;
  int fd = ::openat(dir, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(dir);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock_fd_ = fd;
    return false;
  }
  int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK;
}

ShortString PosixLauncherServices::ModuleFileName() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
    WriteAll(2, "Setup: nothing was installed: the path of this program cannot be found.\n");
    return {};
  }
  buffer.resize(static_cast<std::size_t>(n));
  // The table has no entry for this: the reason goes out as plain text, and
  // the sequence's box (entry 5) follows.
  std::optional<std::string> dos = DosPathFromHost(buffer);
  if (!dos) {
    WriteAll(2, "Setup: nothing was installed: the path of this program, \"" +
                    PrintableHostText(buffer) +
                    "\", has characters that code page 1252 cannot hold.\n");
    return {};
  }
  // A path longer than a short string would name another file once cut.
  if (dos->size() > ShortString::kCapacity) {
    WriteAll(2, "Setup: nothing was installed: the path of this program, \"" +
                    PrintableHostText(buffer) + "\", is longer than 255 characters.\n");
    return {};
  }
  return ShortString(*dos);
}

std::unique_ptr<TStream> PosixLauncherServices::OpenReadOnly(const ShortString& path) {
  try {
    return std::make_unique<TFileStream>(path, TFileStream::Mode::kOpenRead);
  } catch (const Exception&) {
    return nullptr;
  }
}

std::unique_ptr<TStream> PosixLauncherServices::OpenOwnModule() {
  try {
    return std::make_unique<TFileStream>(std::string("/proc/self/exe"),
                                         TFileStream::Mode::kOpenRead, true);
  } catch (const Exception&) {
    return nullptr;
  }
}

void PosixLauncherServices::MessageBox(const ShortString& text, const ShortString& caption) {
  bool interactive = ::isatty(0) == 1;
  std::string box = PrintableBoxText(caption.view()) + ": " + PrintableBoxText(text.view()) + "\n";
  if (interactive) box += "[OK: press Enter] ";
  WriteAll(2, box);
  if (interactive) WaitForEnter();
}

bool PosixLauncherServices::FileExists(const ShortString& path) {
  return ::kolt::FileExists(path.view());
}

std::uint16_t PosixLauncherServices::StartProgram(const ShortString& command_line,
                                                  std::uint16_t /*show_mode*/) {
  std::vector<std::string> words = SplitCommandLine(command_line.view());
  if (words.empty() || words[0].empty()) return 2;
  if (children_.size() >= 0xFFFF - 32) return 8;

  std::vector<std::string> args;
  args.push_back(HostPath(words[0]));
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(AnsiToUtf8(words[i]));
  MarkExecutable(args[0]);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // From here until the program has ended, a request to stop is taken by
  // WaitForProgram and passed on, so the clean-up still runs after it.
  sigset_t wait_signals = WaitSignals();
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &wait_signals, &before);

  // The launcher ignores SIGPIPE for its own reports; the program starts
  // with the default, and with the signal mask the launcher had.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setsigmask(&attr, &before);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0].c_str(), nullptr, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return StartErrorCode(rc);
  }
  if (!signals_held_) mask_before_wait_ = before;
  signals_held_ = true;
  children_.push_back(pid);
  return static_cast<std::uint16_t>(32 + children_.size() - 1);
}

void PosixLauncherServices::WaitForProgram(std::uint16_t handle) {
  if (handle < 32 || handle - 32u >= children_.size()) return;
  pid_t& pid = children_[handle - 32u];
  if (pid < 0) return;
  sigset_t wait_signals = WaitSignals();
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    siginfo_t info{};
    int signal = ::sigwaitinfo(&wait_signals, &info);
    // A terminal's signal (Ctrl-C, hang-up) reaches the program's process
    // group, which is ours, by itself; passing it on would deliver it twice.
    if (signal > 0 && signal != SIGCHLD && info.si_code != SI_KERNEL) ::kill(pid, signal);
  }
  pid = -1;
  if (signals_held_) {
    signals_held_ = false;
    ::sigprocmask(SIG_SETMASK, &mask_before_wait_, nullptr);
  }
}

std::int32_t PosixLauncherServices::MillisecondsOfDay() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  if (::localtime_r(&now.tv_sec, &local) == nullptr) return 0;
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  return ((local.tm_hour * 60 + local.tm_min) * 60 + second) * 1000 +
         static_cast<std::int32_t>(now.tv_nsec / 1000000);
}

void PosixLauncherServices::Sleep(std::int32_t milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec left {
    milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L
  };
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void PosixLauncherServices::CreateFolder(const ShortString& path) {
  ::kolt::CreateFolder(path.view());
}

void PosixLauncherServices::ChangeFolder(const ShortString& path) {
  ::kolt::ChangeFolder(path.view());
}

void PosixLauncherServices::DeleteFile(const ShortString& path) {
  ::kolt::DeleteFileByName(path.view());
}

}  // namespace kolt
