// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP leave nothing that looks complete: during
// create the temporary beside the archive goes, during extract the file
// being written goes (and stderr says so), and kolt still ends by the
// signal. Each run is stopped (SIGSTOP) once its file is there and
// partly written, signalled, and let go on, so the signal always lands in
// the middle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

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

TEST(KoltInterrupt, CreateRemovesItsTemporary) {
  ScratchDir dir;
  WriteFile(dir / "big", Bytes(kBig, 'z'));
  for (int signal : kSignals) {
    SCOPED_TRACE(strsignal(signal));
    SpawnOptions o;
    o.stdout_file = dir / "out";
    o.stderr_file = dir / "err";
    pid_t pid = SpawnKolt(
        {"create", "-q", "-m", "non", (dir / "a.kolt").string(), (dir / "big").string()}, o);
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
    ASSERT_EQ(Kolt({"create", "-q", "-m", "non", archive.string(), (dir / "big").string(),
                    (dir / "small").string()})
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
      {"create", "-q", "-m", "non", (dir / "a.kolt").string(), (dir / "big").string()}, o);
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
  ASSERT_EQ(Kolt({"create", "-q", "-m", "non", (dir / "a.kolt").string(), (dir / "src").string()})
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
