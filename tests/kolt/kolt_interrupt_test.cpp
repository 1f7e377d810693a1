// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP leave nothing that looks complete: during
// create the temporary beside the archive goes, during extract the file
// being written goes (and stderr says so), and kolt still ends by the
// signal. Each run is stopped (SIGSTOP) once its file is there and
// partly written, signalled, and let go on, so the signal always lands in
// the middle. A command that writes an archive says once what became of
// it wherever the signal lands: waiting for another run's lock, reading
// the old archive, or printing its listing after the commit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/output_file.h"
#include "tests/kolt/kolt_process.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBig = 64u << 20;

// The first file in dir whose name holds part and that has some bytes,
// waited for while pid runs.
fs::path WaitForPartialFile(const fs::path& dir, const std::string& part, pid_t pid) {
  for (int i = 0; i < 200000; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().filename().string().find(part) != std::string::npos && e.is_regular_file(ec) &&
          e.file_size(ec) > 0 && e.file_size(ec) < kBig) {
        return e.path();
      }
    }
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return {};
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return {};
}

// Stops pid, sends signal, lets it go on, and returns its wait status.
int Interrupt(pid_t pid, int signal) {
  ::kill(pid, SIGSTOP);
  ::kill(pid, signal);
  ::kill(pid, SIGCONT);
  return WaitFor(pid);
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Waits while pid runs until the file at p holds text; false when pid
// ended first.
bool WaitForText(const fs::path& p, const std::string& text, pid_t pid) {
  for (int i = 0; i < 200000; ++i) {
    std::error_code ec;
    if (fs::exists(p, ec) && ReadText(p).find(text) != std::string::npos) return true;
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// How often "interrupted" appears in err.
int Interruptions(const std::string& err) {
  int n = 0;
  for (std::size_t at = err.find("interrupted"); at != std::string::npos;
       at = err.find("interrupted", at + 1)) {
    ++n;
  }
  return n;
}

// kolt's leftovers in dir: a lock or a temporary beside the archive.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind(".kolt-", 0) == 0) found.push_back(name);
  }
  return found;
}

// The commands that write an archive, as each is run on the archive
// a.kolt (holding "old") with the folder "src" beside it.
struct ArchiveRun {
  const char* name;
  std::vector<std::string> args;  // after the command, before the archive
  std::vector<std::string> rest;  // after the archive
  bool fresh;                     // writes a new archive (none there before)
};
const ArchiveRun kArchiveRuns[] = {
    {"create", {"create", "-v"}, {"-C", "src", "."}, true},
    {"add", {"add", "-v"}, {"-C", "src", "."}, false},
    {"delete", {"delete", "-v"}, {"old"}, false},
};

// A folder of small files, and the archive of "old" beside it (unless
// fresh).
void MakeArchiveRunFixture(const fs::path& dir, int files, bool fresh) {
  fs::create_directories(dir / "src");
  for (int i = 0; i < files; ++i) {
    WriteFile(dir / "src" / ("file-" + std::to_string(i)), std::string("x"));
  }
  WriteFile(dir / "old", std::string("old"));
  fs::remove(dir / "a.kolt");
  if (fresh) return;
  ASSERT_EQ(Kolt({"create", "-q", "a.kolt", "old"}, {.cwd = dir}).exit_code, 0);
}

std::vector<std::string> ArgsFor(const ArchiveRun& run) {
  std::vector<std::string> args = run.args;
  args.push_back("a.kolt");
  args.insert(args.end(), run.rest.begin(), run.rest.end());
  return args;
}

// A run waiting for another's lock has written nothing, and says so.
TEST(KoltInterrupt, WaitingForTheLockSaysNothingWasWritten) {
  ScratchDir dir;
  for (const ArchiveRun& run : kArchiveRuns) {
    SCOPED_TRACE(run.name);
    MakeArchiveRunFixture(dir.path(), 3, run.fresh);
    const std::string before = run.fresh ? std::string() : ReadText(dir / "a.kolt");
    std::optional<OutputLock> other((dir / "a.kolt").string());
    fs::remove(dir / "err");  // the last round's would be read before kolt starts
    SpawnOptions o;
    o.stdout_file = dir / "out";
    o.stderr_file = dir / "err";
    std::vector<std::string> args = ArgsFor(run);
    for (std::string& a : args) {
      if (a == "a.kolt" || a == "src") a = (dir / a).string();
    }
    pid_t pid = SpawnKolt(args, o);
    ASSERT_TRUE(WaitForText(dir / "err", "waiting for it to end", pid)) << ReadText(dir / "err");
    ::kill(pid, SIGTERM);
    int status = WaitFor(pid);
    std::string err = ReadText(dir / "err");
    ASSERT_TRUE(WIFSIGNALED(status)) << err;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_NE(err.find("interrupted; nothing was written"), std::string::npos) << err;
    EXPECT_EQ(Interruptions(err), 1) << err;
    if (run.fresh) {
      EXPECT_FALSE(fs::exists(dir / "a.kolt"));
    } else {
      EXPECT_EQ(ReadText(dir / "a.kolt"), before);
    }
    other.reset();
    EXPECT_TRUE(Leftovers(dir.path()).empty());
  }
}

// Stopped as soon as it holds the lock (reading the old archive, walking
// the folder) and signalled: one true message, and neither the lock nor a
// temporary stays behind.
TEST(KoltInterrupt, ASignalWhileTheArchiveIsReadRemovesTheLock) {
  ScratchDir dir;
  MakeArchiveRunFixture(dir.path(), 0, false);
  fs::create_directories(dir / "many");
  for (int i = 0; i < 4000; ++i) {
    WriteFile(dir / "many" / std::to_string(i), std::string("y"));
  }
  const std::string before = ReadText(dir / "a.kolt");
  for (int signal : kSignals) {
    SCOPED_TRACE(strsignal(signal));
    SpawnOptions o;
    o.stdout_file = dir / "out";
    o.stderr_file = dir / "err";
    pid_t pid = SpawnKolt({"add", "-q", (dir / "a.kolt").string(), (dir / "many").string()}, o);
    bool locked = false;
    while (!locked && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      for (const std::string& name : Leftovers(dir.path())) {
        locked = locked || name.rfind(".kolt-lock", 0) == 0;
      }
    }
    ASSERT_TRUE(locked) << "kolt ended before it was caught: " << ReadText(dir / "err");
    int status = Interrupt(pid, signal);
    std::string err = ReadText(dir / "err");
    ASSERT_TRUE(WIFSIGNALED(status)) << err;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(Interruptions(err), 1) << err;
    const bool written = ReadText(dir / "a.kolt") != before;
    EXPECT_NE(err.find(written ? "interrupted after the output was written in full"
                               : "interrupted; nothing was written"),
              std::string::npos)
        << err;
    EXPECT_TRUE(Leftovers(dir.path()).empty());
    if (written) WriteFile(dir / "a.kolt", before);
  }
}

// The listing is held in standard output's buffer until the end, and the
// pipe it goes to is full: the archive is in place by then, and a signal
// says so.
TEST(KoltInterrupt, ASignalWhileTheListingWaitsSaysTheArchiveWasWritten) {
  for (const ArchiveRun& run : kArchiveRuns) {
    SCOPED_TRACE(run.name);
    ScratchDir dir;
    MakeArchiveRunFixture(dir.path(), 20, run.fresh);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string block(4096, 'p');
    while (::write(pipe_fds[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, 0), 0);
    SpawnOptions o;
    o.stdout_fd = pipe_fds[1];
    o.stderr_file = dir / "err";
    std::vector<std::string> args = ArgsFor(run);
    for (std::string& a : args) {
      if (a == "a.kolt" || a == "src") a = (dir / a).string();
    }
    pid_t pid = SpawnKolt(args, o);
    ::close(pipe_fds[1]);
    // The summary follows the commit and comes before the listing's end.
    const char* summary = run.fresh              ? " bytes -> "
                          : run.args[0] == "add" ? " added ("
                                                 : " deleted; ";
    bool summed = WaitForText(dir / "err", summary, pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGINT);
    int status = WaitFor(pid);
    ::close(pipe_fds[0]);
    std::string err = ReadText(dir / "err");
    ASSERT_TRUE(summed) << err;
    ASSERT_TRUE(WIFSIGNALED(status)) << err;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_NE(err.find("interrupted after the output was written in full"), std::string::npos)
        << err;
    EXPECT_EQ(Interruptions(err), 1) << err;
    EXPECT_TRUE(Leftovers(dir.path()).empty());
    RunResult listed = Kolt({"list", "-1", (dir / "a.kolt").string()});
    EXPECT_EQ(listed.out.find("old\n") != std::string::npos, run.args[0] == "add") << listed.out;
  }
}

TEST(KoltInterrupt, CreateRemovesItsTemporary) {
  ScratchDir dir;
  WriteFile(dir / "big", Bytes(kBig, 'z'));
  for (int signal : kSignals) {
    SCOPED_TRACE(strsignal(signal));
    SpawnOptions o;
    o.stdout_file = dir / "out";
    o.stderr_file = dir / "err";
    pid_t pid = SpawnKolt(
        {"create", "-q", "-m", "non", (dir / "a.kolt").string(), "-C", dir.path().string(), "big"},
        o);
    fs::path temp = WaitForPartialFile(dir.path(), ".kolt-", pid);
    ASSERT_FALSE(temp.empty()) << "kolt ended before it was caught: " << ReadText(dir / "err");
    int status = Interrupt(pid, signal);
    ASSERT_TRUE(WIFSIGNALED(status)) << ReadText(dir / "err");
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(dir / "a.kolt"));
  }
}

// A signal sent as soon as the new archive has taken the old one's name
// (delete, which only copies): kolt either ended first, or ends by the
// signal and says that the archive was written in full, never without a
// word. Where the signal lands after the rename differs from round to
// round.
TEST(KoltInterrupt, ASignalAsTheNewArchiveLandsSaysItIsInPlace) {
  ScratchDir dir;
  WriteFile(dir / "big", Bytes(kBig, 'z'));
  WriteFile(dir / "small", std::string("x"));
  const fs::path archive = dir / "a.kolt";
  for (int round = 0; round < 12; ++round) {
    const int signal = kSignals[round % 3];
    SCOPED_TRACE(strsignal(signal));
    ASSERT_EQ(Kolt({"create", "-q", "-m", "non", archive.string(), "-C", dir.path().string(), "big",
                    "small"})
                  .exit_code,
              0);
    struct stat old {};
    ASSERT_EQ(::stat(archive.c_str(), &old), 0);
    SpawnOptions o;
    o.stdout_file = dir / "out";
    o.stderr_file = dir / "err";
    pid_t pid = SpawnKolt({"delete", "-q", archive.string(), "small"}, o);
    int status = 0;
    bool ended = false;
    for (;;) {
      struct stat now {};
      if (::stat(archive.c_str(), &now) == 0 && now.st_ino != old.st_ino) break;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    if (!ended) {
      ::kill(pid, signal);
      status = WaitFor(pid);
    }
    std::string err = ReadText(dir / "err");
    RunResult listed = Kolt({"list", "-1", archive.string()});
    EXPECT_EQ(listed.out, "big\n") << err;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_NE(err.find("interrupted after the output was written in full"), std::string::npos)
          << err;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    }
  }
}

// Under nohup SIGHUP is ignored, and stays so: the run completes.
TEST(KoltInterrupt, AnIgnoredSignalStaysIgnored) {
  ScratchDir dir;
  WriteFile(dir / "big", Bytes(kBig, 'z'));
  SpawnOptions o;
  o.stdout_file = dir / "out";
  o.stderr_file = dir / "err";
  o.ignore_sighup = true;
  pid_t pid = SpawnKolt(
      {"create", "-q", "-m", "non", (dir / "a.kolt").string(), "-C", dir.path().string(), "big"},
      o);
  ASSERT_FALSE(WaitForPartialFile(dir.path(), ".kolt-", pid).empty()) << ReadText(dir / "err");
  int status = Interrupt(pid, SIGHUP);
  ASSERT_TRUE(WIFEXITED(status)) << ReadText(dir / "err");
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(dir / "err");
  EXPECT_TRUE(fs::exists(dir / "a.kolt"));
}

TEST(KoltInterrupt, ExtractRemovesTheUnfinishedFile) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  WriteFile(dir / "src" / "first.txt", std::string("complete"));
  WriteFile(dir / "src" / "second.bin", Bytes(kBig, 'z'));
  ASSERT_EQ(Kolt({"create", "-q", "-m", "non", (dir / "a.kolt").string(), "-C",
                  (dir / "src").string(), "."})
                .exit_code,
            0);
  for (int signal : kSignals) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    SpawnOptions o;
    o.stdout_file = dir / "out.txt";
    o.stderr_file = dir / "err";
    // One thread: first.txt is then whole before second.bin begins. With
    // threads it may still be open when second.bin is caught, and goes too
    // (the library's cancel tests cover that).
    pid_t pid = SpawnKolt(
        {"extract", "-q", "-j", "1", "-C", (dir / "out").string(), (dir / "a.kolt").string()}, o);
    fs::path partial = WaitForPartialFile(dir / "out", "second.bin", pid);
    ASSERT_FALSE(partial.empty()) << "kolt ended before it was caught: " << ReadText(dir / "err");
    int status = Interrupt(pid, signal);
    std::string err = ReadText(dir / "err");
    ASSERT_TRUE(WIFSIGNALED(status)) << err;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(fs::exists(partial)) << err;
    EXPECT_NE(err.find("removed \"second.bin\""), std::string::npos) << err;
    EXPECT_EQ(ReadFile(dir / "out" / "first.txt"), ToBytes("complete"));
  }
}

}  // namespace
}  // namespace kolt::test
