// SPDX-License-Identifier: MIT
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#ifndef _WIN32
// Helps tests with whole-file reads and writes, scratch folders, child processes, file times and
// repeatable test data. On POSIX hosts a child's program is looked up and its environment and
// arguments are laid out before the fork; one poll loop then feeds it and gathers its output until
// the pipes close, and its exit status is collected last. The data generators share one small
// pseudo-random step, each call with its own state, so the same size and seed give the same bytes.
extern char** environ;
#endif

namespace kolt::test {

Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The prefix is taken by value and extended in place: "f", 12 and ".txt" give "f12.txt".
std::string Numbered(std::string prefix, std::uint32_t n, const char* suffix) {
  prefix += std::to_string(n);
  prefix += suffix;
  return prefix;
}

// FNV-1a in 64 bits: the byte is mixed in before the multiplication, and empty input gives the
// starting value.
std::uint64_t Fnv1a(const Bytes& b) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::uint8_t x : b) {
    h ^= x;
    h *= 0x100000001B3ull;  // wraps modulo 2^64 on purpose
  }
  return h;
}

std::string ReadText(const std::filesystem::path& p) {
  Bytes b = ReadFile(p);
  return std::string(b.begin(), b.end());
}

void WriteFile(const std::filesystem::path& p, const Bytes& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void WriteFile(const std::filesystem::path& p, const std::string& text) {
  WriteFile(p, ToBytes(text));
}

// Scratch folders and processes: Windows has its own (test_support_win32.cpp).
#ifndef _WIN32
ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kolt-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
  // null.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Read-only files and folders would stop remove_all for an unprivileged user.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A folder gets its permissions before the iterator steps on, so it can be entered and
    // emptied.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string FindProgram(const std::string& name) {
  // A name with a slash is a path already and is not searched for in PATH.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string all = path;
  std::size_t start = 0;
  // For "/bin:/usr/bin" the first part ends at 4 and the second starts at 5 and ends at 13; start
  // is then 14, past the size, and the loop ends.
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

namespace {

// write() to a pipe with SIGPIPE held for this thread: a reader that has
// gone gives EPIPE here, and the signal it raised is taken back.
ssize_t WriteWithoutSigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  ::sigpending(&pending);
  // A SIGPIPE that was pending before the write is not this write's own and must stay pending.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t w = ::write(fd, data, size);
  // Saved at once, since the signal calls below may change errno; it is put back for the caller.
  const int error = errno;
  if (w < 0 && error == EPIPE && !was_pending) {
    const timespec now{0, 0};
    // The zero timeout only collects a signal already pending. This must happen before the old
    // mask returns, or the signal would be delivered then.
    while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return w;
}

}  // namespace

// An empty argv throws from at(0). A program that is not found, or a failed pipe or fork, gives
// back the result as it was constructed.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env_overrides,
                     const std::filesystem::path& cwd, ChildOutput output) {
  RunResult result;
  std::string program = FindProgram(argv.at(0));
  if (program.empty()) return result;

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the new program, while the copies dup2 makes on 0, 1
  // and 2 stay open. A leftover write end of its own input would keep the child from seeing the
  // end of it.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return result;
  }
  if (output == ChildOutput::kClosedPipe) {
    // Before the child starts: no write of its can land in the pipe.
    ::close(out_pipe[0]);
    // The poll loop skips negative descriptors, so this output is not read.
    out_pipe[0] = -1;
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& o : env_overrides) {
      // Names are compared with their "=", so an override of "PATH=" leaves "PATHEXT=" alone.
      if (entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1)) overridden = true;
    }
    if (!overridden) env_strings.push_back(entry);
  }
  for (const auto& o : env_overrides) env_strings.push_back(o);

  // These arrays point into argv and env_strings, so neither may change from here until execve.
  // Building them before the fork leaves the child nothing to allocate.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    // A failed chdir ends the child with 127, the same code as a failed execve.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(in_pipe[1]);
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }

  // Feed input and drain both outputs together, so neither side blocks.
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // With no input the pipe is closed at once, so the child reads end of file instead of waiting.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buf[65536];
  // Each descriptor turns to -1 once closed; the loop runs until all three are.
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) break;
    for (int i = 0; i < n; ++i) {
      // A hang-up also sets revents, so a closed output gets here and its read returns 0.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = WriteWithoutSigpipe(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A write error, such as a child that has stopped reading, drops the rest of the input;
        // the outputs are still drained.
        if (w < 0 || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      } else {
        (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and is given as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::int64_t ModifiedTime(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + p.string());
  // Whole seconds; any fraction is dropped.
  return static_cast<std::int64_t>(st.st_mtime);
}

void SetModifiedTime(const std::filesystem::path& p, std::int64_t unix_seconds) {
  // The first entry is the access time and the second the modification time; both are set alike.
  struct timespec times[2] = {{static_cast<time_t>(unix_seconds), 0},
                              {static_cast<time_t>(unix_seconds), 0}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + p.string());
  }
}

bool IsReadOnly(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + p.string());
  // Judged by the mode bits alone, not by what this user may do: 0444 is read-only, 0464 is not,
  // as the group may write.
  return (st.st_mode & 0222) == 0;
}

// Replaces a value already set. RunProgram reads environ on each call, so later children see the
// change.
void SetEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironment(const std::string& name) {
  ::unsetenv(name.c_str());
}
#endif  // _WIN32

namespace {
// A xorshift step that updates the caller's state. The state must not be 0, since 0 would yield 0
// forever.
std::uint32_t Next(std::uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}
}  // namespace

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  // The added constant matters for seed 0, which starts from state 1 here instead of 0.
  std::uint32_t s = seed * 2654435761u + 1;
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(Next(s) >> 24);
  return b;
}

Bytes TextBytes(std::size_t n, std::uint32_t seed) {
  // The order and number of words are part of the result: a change alters the text of a given
  // seed.
  static const char* kWords[] = {
      "the",     "archive",  "of",    "a",      "setup",   "program", "window", "file",
      "folder",  "and",      "to",    "data",   "entry",   "is",      "in",     "when",
      "expands", "method",   "table", "which",  "with",    "header",  "size",   "byte",
      "stream",  "checksum", "key",   "locked", "install", "medium",  "text",   "code"};
  std::uint32_t s = seed * 2246822519u + 7;
  std::string out;
  // A pass adds at most 10 characters ("checksum" and two more), so the text ends at n + 9 or less
  // and never outgrows this.
  out.reserve(n + 16);
  while (out.size() < n) {
    out += kWords[Next(s) % (sizeof kWords / sizeof kWords[0])];
    std::uint32_t r = Next(s) % 16;
    out += r == 0 ? ".\n" : r == 1 ? ", " : " ";
  }
  // Cuts to the exact size, possibly inside a word.
  out.resize(n);
  return ToBytes(out);
}

Bytes BinaryBytes(std::size_t n, std::uint32_t seed) {
  std::uint32_t s = seed * 3266489917u + 3;
  Bytes b;
  b.reserve(n);
  std::uint32_t counter = 0;
  while (b.size() < n) {
    // Records of a small table: an increasing id, a small value, padding.
    counter += 1 + Next(s) % 3;
    // The id goes out low byte first: 258 becomes 02 01 00 00. With the four bytes below, a record
    // is 8 bytes long, so 20 bytes take three records, the last cut short.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
    b.push_back(static_cast<std::uint8_t>(Next(s) % 16));
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>((Next(s) % 4) * 64));
    b.push_back(0xFF);
  }
  b.resize(n);
  return b;
}

Bytes RunBytes(std::size_t n, std::uint32_t seed) {
  std::uint32_t s = seed * 668265263u + 5;
  Bytes b;
  b.reserve(n);
  while (b.size() < n) {
    // About one run in four is of 0x94; the others take a second step for a value from 0 to 7.
    std::uint8_t v = static_cast<std::uint8_t>(Next(s) % 4 == 0 ? 0x94 : Next(s) % 8);
    // Runs are 1 to 600 bytes long, and neighbours may draw the same value and merge into a longer
    // one.
    std::size_t len = 1 + Next(s) % 600;
    b.insert(b.end(), len, v);
  }
  b.resize(n);
  return b;
}

bool InCi() {
#ifdef _WIN32
  // The peers are programs of the build host, out of a Windows test's reach.
  return false;
#endif
  const char* ci = std::getenv("CI");
  // Unset, empty, "0" and "false" mean no; anything else means yes, even "FALSE", as case counts.
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0;
}

}  // namespace kolt::test
