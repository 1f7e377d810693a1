// SPDX-License-Identifier: MIT
// The real setup on a medium made by kolt mkdisk: the setup program gets
// the launcher folder, the launcher waits for it, the working files go and
// everything else stays; a second setup ends at once; damage shows entry 5.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include "launcher/media/message_table.h"
#include "platform/cp1252.h"
#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable.
extern char** environ;

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

const std::string kBin = KOLT_BIN_DIR;
// SetUp writes this as the fifth line of the texts file, and the tests expect it on standard error
// after "Setup: ".
const std::string kEntry5 =
    "Fehler bei Dekompression. Mögliche Ursache: C:\\temp voll oder Dateien schreibgeschützt.";

std::string ReadText(const fs::path& p) {
  test::Bytes b = test::ReadFile(p);
  return std::string(b.begin(), b.end());
}

// A setup program: records its arguments and what it found, then runs body.
std::string SetupScript(const std::string& body = "") {
  // Everything is written beside the script, found through $0, so the results land in the working
  // folder. The listing is taken before the body runs and thus shows the files present while the
  // program is active. printf repeats its format for each argument: one argument x gives "1|x|".
  return "#!/bin/sh\n"
         "here=$(dirname \"$0\")\n"
         "printf '%s|' \"$#\" \"$@\" > \"$here/args.txt\"\n"
         "ls \"$here\" > \"$here/listing.txt\"\n" +
         body;
}

class SetupEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef KOLT_SANITIZED
    // At or above the limit no medium could be made from this binary, so the tests are skipped
    // rather than failed.
    if (fs::file_size(kBin + "/setup") >= static_cast<std::uintmax_t>(kMessageTableSizeLimit)) {
      GTEST_SKIP() << "setup of a sanitizer build is too large to carry a message table";
    }
#endif
    fs::create_directories(temp_);
    fs::create_directories(source_);
    fs::create_directories(dir_.path() / "run");
    // The line number is the entry number: two empty lines, the Win32 notice, the start text, then
    // kEntry5 as the fifth.
    test::WriteFile(dir_ / "texts.txt",
                    "\n\nDiese Installation benötigt Win32. Die Installation schlägt unter "
                    "Umständen fehl.\nStarte Setup.\n" +
                        kEntry5 + "\n");
    // The fourth character differs in all five names, so each file is generated from a different
    // number. readme.txt is the one that clean-up must leave in place.
    for (const char* name : {"setup.inf", "zep.txt", "zep0.bmp", "zdata1.dsk", "readme.txt"}) {
      test::WriteFile(source_ / name, test::TextBytes(3000, static_cast<std::uint32_t>(name[3])));
    }
  }

  void MakeMedium(const std::string& program_name, const std::string& script) {
    test::WriteFile(source_ / program_name, script);
    // kolt reads the launcher exclusively: a copy of its own keeps parallel
    // tests from finding the built one busy.
    fs::create_directories(dir_ / "launcher");
    fs::copy_file(kBin + "/setup", dir_ / "launcher" / "setup");
    RunResult r =
        test::Kolt({"mkdisk", "-q", "--setup", (dir_ / "launcher" / "setup").string(), "--texts",
                    (dir_ / "texts.txt").string(), medium_.string(), source_.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Every start in a test uses the same two folders, so two setups meet at the same instance
  // guard, while other tests with their own scratch folder do not disturb them.
  std::vector<std::string> Env() const {
    return {"KOLT_DRIVE_C=" + (dir_ / "c").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string()};
  }
  RunResult RunSetup() const {
    return test::RunProgram({(medium_ / "setup").string()}, "", Env(), dir_.path());
  }
  // Started without waiting for it; the caller reaps the process.
  pid_t StartSetup() const {
    return StartSetupAt(medium_ / "setup");
  }
  // The same for a setup anywhere, its standard error going to err_file
  // when one is given, its standard input an empty file.
  pid_t StartSetupAt(const fs::path& setup, const fs::path& err_file = {}) const {
    // The overrides go in first, and inherited entries of the same name are left out, so that no
    // name appears twice with different values.
    std::vector<std::string> env = Env();
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      // The equals sign is kept in the name so that a longer variable name sharing the same
      // beginning does not match. An entry without one gives an empty name, which matches any
      // override, and is dropped.
      std::string name = entry.substr(0, entry.find('=') + 1);
      bool overridden = false;
      for (const std::string& o : Env()) overridden |= o.compare(0, name.size(), name) == 0;
      if (!overridden) env.push_back(entry);
    }
    // The pointers refer to the strings inside env, so they are collected only once env is
    // complete; a later push_back could move the strings. The closing null pointer ends the list
    // for posix_spawn.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = setup.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    fs::path empty = dir_ / "empty-input";
    // Both redirections depend on err_file; without it the child inherits the test's standard
    // input and standard error.
    if (!err_file.empty()) {
      test::WriteFile(empty, std::string());
      ::posix_spawn_file_actions_addopen(&actions, 0, empty.c_str(), O_RDONLY, 0);
      ::posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    // posix_spawn returns the error number itself. An ASSERT cannot be used in a function that
    // returns a value, so callers check that the pid is above 0.
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Must stay the first member: the paths below are initialised from it, in order of declaration.
  test::ScratchDir dir_;
  fs::path temp_ = dir_ / "c" / "temp";
  fs::path source_ = dir_ / "source";
  fs::path medium_ = dir_ / "my disk";  // a space: only the quoted form keeps it one argument
};

// The wait status of pid once it has ended, or nothing when it is still
// running after the given time (it is killed then).
std::optional<int> EndsWithin(pid_t pid, std::chrono::seconds limit) {
  // Polls every 20 ms without blocking, on a clock that changes of the system time do not affect.
  // A successful waitpid also reaps the child, so the pid must not be waited for again.
  for (auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // An empty result keeps a timeout apart from the wait status 0, which means a normal end with
  // exit code 0.
  return std::nullopt;
}

bool WaitFor(const fs::path& p) {
  // 600 rounds of 50 ms give the file about 30 seconds to appear.
  for (int i = 0; i < 600 && !fs::exists(p); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(p);
}

TEST_F(SetupEndToEnd, RunsTheSetupProgramWithItsFolderWaitsAndCleansUp) {
  // The marker is written a second after the start, so it exists after RunSetup only if setup
  // waited for the program.
  MakeMedium("zep_s32.exe", SetupScript("sleep 1\n: > \"$here/ended.txt\"\n"));
  test::WriteFile(temp_ / "other.txt", "not ours");  // the folder exists already
  // The medium carries no zep.reg, yet the file must go: clean-up also covers working files that
  // this run did not expand.
  test::WriteFile(temp_ / "zep.reg", "left from before");
  RunResult r = RunSetup();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");

  // One argument although the folder has a space, and with a slash at its end.
  EXPECT_EQ(ReadText(temp_ / "args.txt"), "1|" + medium_.string() + "/|");
  std::string listing = ReadText(temp_ / "listing.txt");
  for (const char* name : {"setup.inf", "zep.txt", "zep0.bmp", "zdata1.dsk", "zep_s32.exe"}) {
    EXPECT_NE(listing.find(name), std::string::npos) << name << " was there while it ran";
  }
  EXPECT_TRUE(fs::exists(temp_ / "ended.txt")) << "setup did not wait for the program";

  for (const char* gone :
       {"setup.inf", "zep.txt", "zep0.bmp", "zdata1.dsk", "zep_s32.exe", "zep.reg"}) {
    EXPECT_FALSE(fs::exists(temp_ / gone)) << gone;
  }
  // readme.txt came from the archive and still stays, so clean-up does not simply remove
  // everything that was expanded.
  for (const char* stays : {"other.txt", "readme.txt", "args.txt", "listing.txt", "ended.txt"}) {
    EXPECT_TRUE(fs::exists(temp_ / stays)) << stays;
  }
  EXPECT_TRUE(fs::exists(medium_ / "zep.dat"));
}

TEST_F(SetupEndToEnd, TheSixteenBitProgramGetsTheFolderUnquoted) {
  MakeMedium("zep_s16.exe", SetupScript());
  RunResult r = RunSetup();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Without quotes the space splits the folder, as it always did.
  EXPECT_EQ(ReadText(temp_ / "args.txt"), "2|" + (dir_ / "my").string() + "|disk/|");
  EXPECT_FALSE(fs::exists(temp_ / "zep_s16.exe"));
}

TEST_F(SetupEndToEnd, ASecondSetupEndsAtOnceWhileTheFirstRuns) {
  // Each run appends a line to runs.txt, so a second start would show. The loop ends by itself
  // after 600 short sleeps, at least 30 seconds, so a failed test leaves no script running for
  // ever.
  MakeMedium("zep_s32.exe", SetupScript("echo run >> \"$here/runs.txt\"\n"
                                        ": > \"$here/started\"\n"
                                        "i=0\n"
                                        "while [ ! -e \"$here/release\" ] && [ $i -lt 600 ]; do\n"
                                        "  sleep 0.05; i=$((i+1))\n"
                                        "done\n"));
  pid_t first = StartSetup();
  ASSERT_GT(first, 0);
  // From here on the first setup is known to hold the guard and to be waiting for its program, so
  // the second start cannot win a race.
  ASSERT_TRUE(WaitFor(temp_ / "started"));

  RunResult second = RunSetup();
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out + second.err, "");
  EXPECT_TRUE(fs::exists(temp_ / "zep_s32.exe")) << "the second one must not clean up";

  test::WriteFile(temp_ / "release", "");
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadText(temp_ / "runs.txt"), "run\n");
  EXPECT_FALSE(fs::exists(temp_ / "zep_s32.exe")) << "the first one cleans up";
}

TEST_F(SetupEndToEnd, ADamagedOrMissingArchiveShowsEntry5AndStartsNothing) {
  MakeMedium("zep_s32.exe", SetupScript());
  test::Bytes archive = test::ReadFile(medium_ / "zep.dat");
  struct Case {
    const char* what;
    std::optional<test::Bytes> zep_dat;
  };
  test::Bytes cut(archive.begin(), archive.begin() + static_cast<long>(archive.size() / 2));
  test::Bytes flipped = archive;
  // XOR with a nonzero mask always changes the byte, and the length stays the same, so only the
  // content can give the damage away.
  flipped[flipped.size() - 10] ^= 0x55;
  const Case cases[] = {
      {"not an archive", test::ToBytes("this is not an archive, only some text")},
      {"cut in half", cut},
      {"a flipped byte", flipped},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    fs::remove_all(temp_);
    fs::create_directories(temp_);
    // This name is on the clean-up list, so its survival shows that clean-up did not run after the
    // failure.
    test::WriteFile(temp_ / "zep.txt", "from an earlier run");
    if (c.zep_dat) {
      test::WriteFile(medium_ / "zep.dat", *c.zep_dat);
    } else {
      fs::remove(medium_ / "zep.dat");
    }
    RunResult r = RunSetup();
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(r.err, "Setup: " + kEntry5 + "\n") << c.what;
    EXPECT_FALSE(fs::exists(temp_ / "args.txt")) << c.what << ": a program was started";
    EXPECT_TRUE(fs::exists(temp_ / "zep.txt")) << c.what << ": something was deleted";
  }
}

TEST_F(SetupEndToEnd, WithoutAMessageTableEndsSilently) {
  MakeMedium("zep_s32.exe", SetupScript());
  // Replaces the medium's setup with the built one, which has no table. The archive stays beside
  // it, so the empty working folder is not due to a missing archive.
  fs::copy_file(kBin + "/setup", medium_ / "setup", fs::copy_options::overwrite_existing);
  RunResult r = RunSetup();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(fs::is_directory(temp_));
  EXPECT_TRUE(fs::is_empty(temp_)) << "nothing expanded";
}

TEST_F(SetupEndToEnd, AnArchiveThatIsNoRegularFileShowsEntry5WithoutWaiting) {
  MakeMedium("zep_s32.exe", SetupScript());
  fs::remove(medium_ / "zep.dat");
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does. Hence the
  // start with a time limit instead of RunSetup, which would hang along with setup.
  ASSERT_EQ(::mkfifo((medium_ / "zep.dat").c_str(), 0600), 0);
  pid_t pid = StartSetupAt(medium_ / "setup", dir_ / "err.txt");
  ASSERT_GT(pid, 0);
  std::optional<int> status = EndsWithin(pid, std::chrono::seconds(30));
  ASSERT_TRUE(status) << "setup waited for a writer of the FIFO";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(ReadText(dir_ / "err.txt"), "Setup: " + kEntry5 + "\n");
  EXPECT_FALSE(fs::exists(temp_ / "args.txt")) << "a program was started";
}

// "\\path" has no drive: for the launcher it is on C:, below KOLT_DRIVE_C.
TEST_F(SetupEndToEnd, ANameWithoutADriveLandsOnDriveC) {
  MakeMedium("zep_s32.exe", SetupScript());
  fs::path host = dir_ / "outside" / "x.txt";
  std::string name = host.string();
  // Turns the absolute host path into a name with a leading backslash and no drive:
  // /t/outside/x.txt becomes \t\outside\x.txt.
  for (char& c : name) c = c == '/' ? '\\' : c;
  test::WriteFile(medium_ / "zep.dat",
                  test::BuildArchive({test::StoredEntry(name, "payload")}, 0x7FFFFFFF));
  // The folder exists on the host too, so a missing folder cannot be the reason why nothing was
  // written there.
  fs::create_directories(host.parent_path());
  // relative_path drops the leading slash; appending an absolute path would replace the left side
  // instead of extending it.
  fs::path on_c = dir_ / "c" / host.relative_path();
  fs::create_directories(on_c.parent_path());
  RunResult r = RunSetup();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(fs::exists(host)) << "written at the host's root";
  ASSERT_TRUE(fs::exists(on_c)) << r.err;
  EXPECT_EQ(ReadText(on_c), "payload");
}

TEST_F(SetupEndToEnd, AnUnusablePathOfItsOwnSaysWhyAndShowsEntry5) {
  MakeMedium("zep_s32.exe", SetupScript());
  struct Case {
    const char* what;
    fs::path folder;
    const char* reason;  // part of the message
  } cases[] = {
      {"a character 1252 lacks", dir_ / "\xe6\x97\xa5\xe6\x9c\xac", "code page 1252"},
      {"over 255 characters",
       dir_ / std::string(100, 'a') / std::string(100, 'b') / std::string(60, 'c'),
       "longer than 255 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.folder);
    fs::copy_file(medium_ / "setup", c.folder / "setup");
    fs::copy_file(medium_ / "zep.dat", c.folder / "zep.dat");
    pid_t pid = StartSetupAt(c.folder / "setup", dir_ / "err.txt");
    ASSERT_GT(pid, 0);
    std::optional<int> status = EndsWithin(pid, std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    std::string err = ReadText(dir_ / "err.txt");
    EXPECT_NE(err.find("nothing was installed"), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // Then the box, with the table read through the host's own name.
    EXPECT_NE(err.find("Setup: " + kEntry5 + "\n"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(temp_)) << "nothing expanded";
  }
}

TEST_F(SetupEndToEnd, AStopSignalGoesToTheProgramAndTheCleanUpStillRuns) {
  // $s and $here are filled in when the trap is set, so each signal writes its own name. The
  // sleeps are short because a shell runs a trap only after the current command has ended.
  MakeMedium("zep_s32.exe", SetupScript("for s in TERM INT HUP; do\n"
                                        "  trap \"echo $s > '$here/got.txt'; exit 0\" $s\n"
                                        "done\n"
                                        ": > \"$here/started\"\n"
                                        "i=0\n"
                                        "while [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"));
  const std::pair<int, const char*> signals[] = {
      {SIGTERM, "TERM"}, {SIGINT, "INT"}, {SIGHUP, "HUP"}};
  for (const auto& [signal, name] : signals) {
    SCOPED_TRACE(name);
    // Left in place, the marker of the previous round would end WaitFor at once, perhaps before
    // the new script has set its traps.
    fs::remove(temp_ / "started");
    fs::remove(temp_ / "got.txt");
    pid_t pid = StartSetup();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor(temp_ / "started"));
    ::kill(pid, signal);
    std::optional<int> status = EndsWithin(pid, std::chrono::seconds(30));
    ASSERT_TRUE(status);
    // The signal went to setup's pid alone, not to a process group, so the script can only have
    // received it from setup. A normal exit shows that setup outlived the signal.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "setup itself was stopped";
    EXPECT_EQ(ReadText(temp_ / "got.txt"), std::string(name) + "\n") << "not passed on";
    EXPECT_FALSE(fs::exists(temp_ / "zep_s32.exe")) << "no clean-up";
  }
}

TEST(SetupExecutable, StaysSmallEnoughToCarryAMessageTable) {
#ifdef KOLT_SANITIZED
  GTEST_SKIP() << "sanitizer builds are not the released size";
#endif
  // The same bound at which SetUp skips the other tests; for a normal build, reaching it is a
  // failure.
  EXPECT_LT(fs::file_size(kBin + "/setup"), static_cast<std::uintmax_t>(kMessageTableSizeLimit));
}

// setup takes no arguments: given one, it says so and makes nothing, not
// even the working folder that a run without a table still creates.
TEST(SetupArguments, AnyArgumentIsRefusedBeforeAFolderIsMade) {
  struct Case {
    std::vector<std::string> args;
    int expected_code;
    bool expected_folder;
  };
  const Case cases[] = {
      {{}, 0, true},  // the built setup has no table: it ends after making the folder
      {{"--help"}, 2, false}, {{"-h"}, 2, false}, {{"--version"}, 2, false}, {{"A:\\"}, 2, false},
  };
  for (const Case& c : cases) {
    // A new folder for each case, or the temp folder made by the first would be found by those
    // that expect none.
    test::ScratchDir dir;
    fs::create_directories(dir / "run");
    // Drive C exists beforehand, so a missing temp folder means that setup did not make it, not
    // that it could not.
    fs::create_directories(dir / "c");  // drive C:
    std::vector<std::string> argv{kBin + "/setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = test::RunProgram(
        argv, "",
        {"KOLT_DRIVE_C=" + (dir / "c").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string()},
        dir.path());
    std::string what = c.args.empty() ? "no argument" : c.args[0];
    EXPECT_EQ(r.exit_code, c.expected_code) << what << ": " << r.err;
    EXPECT_EQ(fs::exists(dir / "c" / "temp"), c.expected_folder) << what;
    if (c.expected_code == 2) {
      EXPECT_NE(r.err.find("setup: takes no arguments"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace kolt
