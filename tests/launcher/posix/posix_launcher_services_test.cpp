// SPDX-License-Identifier: MIT
// The POSIX stand-ins of the launcher's services: command-line splitting,
// program start without a shell and its error codes, waiting, the instance
// guard, and what a message box sends to a terminal.
#include "launcher/posix/posix_launcher_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "launcher/command_line.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using Words = std::vector<std::string>;

// A quote only switches grouping on or off and is dropped, and a backslash is an ordinary
// character even before a quote. So "A:\" in quotes gives the word A:\, where the usual Windows
// argument rules would read the last two characters as a literal quote.
TEST(CommandLineSplit, QuotesGroupAndBackslashesArePlain) {
  struct Case {
    const char* line;
    Words words;
  };
  // A closing quote does not end the word: "a b"c becomes a bc. An empty pair of quotes still
  // makes an empty word, while blanks alone make none.
  const Case cases[] = {
      {"C:\\temp\\zep_s16.exe A:\\", {"C:\\temp\\zep_s16.exe", "A:\\"}},
      {"C:\\temp\\zep_s32.exe \"A:\\\"", {"C:\\temp\\zep_s32.exe", "A:\\"}},
      {"p \"/media/my disk/\"", {"p", "/media/my disk/"}},
      {"p /media/my disk/", {"p", "/media/my", "disk/"}},
      {"  p\t\ta  ", {"p", "a"}},
      {"p \"\" x", {"p", "", "x"}},
      {"p \"a b\"c d", {"p", "a bc", "d"}},
      {"p \"unclosed quote", {"p", "unclosed quote"}},
      {"p ; rm -rf x $(y) `z` | w", {"p", ";", "rm", "-rf", "x", "$(y)", "`z`", "|", "w"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

// Points drive C at a scratch folder for the length of a test.
class PosixServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "c" / "temp");
    fs::create_directories(dir_.path() / "run");
    ::setenv("KOLT_DRIVE_C", (dir_.path() / "c").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_.path() / "run").c_str(), 1);
  }
  // The environment belongs to the whole process, so without this a later test would still see
  // this test's folders.
  void TearDown() override {
    ::unsetenv("KOLT_DRIVE_C");
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  fs::path Temp(const std::string& name) const { return dir_.path() / "c" / "temp" / name; }

  ScratchDir dir_;
};

TEST_F(PosixServicesTest, StartsAProgramDirectlyAndWaitsForIt) {
  // Written without an execute bit, as an expansion leaves it.
  test::WriteFile(Temp("zep_s32.exe"),
                  "#!/bin/sh\n"
                  "sleep 1\n"
                  "printf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
  // With only read and write set, the start can succeed only if StartProgram adds the execute bit
  // itself; the last check looks for it.
  fs::permissions(Temp("zep_s32.exe"), fs::perms::owner_read | fs::perms::owner_write);
  PosixLauncherServices sys;
  // The byte F6 is an o with diaeresis in code page 1252; the script must receive it as the UTF-8
  // pair C3 B6.
  std::uint16_t handle = sys.StartProgram("C:\\temp\\zep_s32.exe \"/disk one/\" ;$(x) G\xF6", 1);
  // As with WinExec, values below 32 are error codes. The assertion stops the test before an error
  // code is waited on as if it were a handle.
  ASSERT_GE(handle, 32);
  sys.WaitForProgram(handle);
  // Only once the program ended is its output there; the words arrive as
  // they are, UTF-8 on the host, nothing interpreted.
  ASSERT_TRUE(fs::exists(Temp("args.txt")));
  // The script prints its argument count first, then each argument followed by a bar, so a wrongly
  // split word changes the leading 3 as well.
  EXPECT_EQ(test::ReadFile(Temp("args.txt")), test::ToBytes("3|/disk one/|;$(x)|G\xC3\xB6|"));
  EXPECT_TRUE((fs::status(Temp("zep_s32.exe")).permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
}

// The execute bit goes to the file that is there, never through a link.
TEST_F(PosixServicesTest, AProgramThatIsALinkGivesNoExecuteBitElsewhere) {
  fs::path elsewhere = dir_.path() / "elsewhere.sh";
  test::WriteFile(elsewhere, "#!/bin/sh\n");
  fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(elsewhere, Temp("zep_s32.exe"));
  PosixLauncherServices sys;
  EXPECT_EQ(sys.StartProgram("C:\\temp\\zep_s32.exe", 1), 5) << "not executable";
  // fs::status follows links, but this path names the target itself, so the check reads the bits
  // that must stay untouched.
  EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(PosixServicesTest, FailedStartsGiveWindowsErrorCodes) {
  PosixLauncherServices sys;
  EXPECT_EQ(sys.StartProgram("C:\\temp\\zep_s32.exe \"A:\\\"", 1), 2) << "missing program";
  EXPECT_EQ(sys.StartProgram("", 1), 2) << "empty line";
  // A missing folder gives 2 like a missing file, not the separate Windows code 3 for a path not
  // found.
  EXPECT_EQ(sys.StartProgram("C:\\nofolder\\x.exe", 1), 2);
  // The explicit length is needed because the text holds a zero byte, at which a plain C string
  // would end.
  test::WriteFile(Temp("zep_s16.exe"), std::string("MZ\x90\x00 not a program here", 22));
  EXPECT_EQ(sys.StartProgram("C:\\temp\\zep_s16.exe A:\\", 1), 11) << "bad format";
  fs::create_directories(Temp("folder.exe"));
  EXPECT_EQ(sys.StartProgram("C:\\temp\\folder.exe", 1), 5) << "a folder";
}

TEST_F(PosixServicesTest, ErrorCodesOfErrnoValues) {
  EXPECT_EQ(StartErrorCode(ENOENT), 2);
  EXPECT_EQ(StartErrorCode(EACCES), 5);
  EXPECT_EQ(StartErrorCode(ENOEXEC), 11);
  // Values without a code of their own must also stay below 32, or a caller would take the failure
  // for a program handle.
  for (int e : {ENOENT, EACCES, ENOEXEC, ENOMEM, EIO, ELOOP}) EXPECT_LT(StartErrorCode(e), 32);
}

TEST_F(PosixServicesTest, TheInstanceGuardIsHeldUntilItsOwnerGoes) {
  // Held by pointer so that the owner can be destroyed in the middle of the test.
  auto first = std::make_unique<PosixLauncherServices>();
  EXPECT_FALSE(first->PreviousInstanceRunning());
  EXPECT_FALSE(first->PreviousInstanceRunning()) << "asking again does not lock itself out";
  {
    // Both objects live in one process, so the guard must conflict between objects; a traditional
    // fcntl record lock, owned by the process, would not.
    PosixLauncherServices second;
    EXPECT_TRUE(second.PreviousInstanceRunning());
  }
  first.reset();
  PosixLauncherServices third;
  EXPECT_FALSE(third.PreviousInstanceRunning()) << "nothing stale is left behind";
}

TEST_F(PosixServicesTest, ModuleFileNameIsThisProgram) {
  PosixLauncherServices sys;
  ShortString name = sys.ModuleFileName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(fs::path(name.str()), fs::canonical("/proc/self/exe"));
  EXPECT_NE(sys.OpenReadOnly(name), nullptr);
  EXPECT_EQ(sys.OpenReadOnly("C:\\temp\\missing"), nullptr);
}

TEST_F(PosixServicesTest, FolderAndFileOperations) {
  PosixLauncherServices sys;
  sys.CreateFolder("C:\\temp");  // exists already: ignored
  sys.CreateFolder("C:\\new");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "c" / "new"));
  test::WriteFile(Temp("zep.txt"), "x");
  EXPECT_TRUE(sys.FileExists("C:\\temp\\zep.txt"));
  EXPECT_FALSE(sys.FileExists("C:\\temp")) << "a folder is no file";
  sys.DeleteFile("C:\\temp\\zep.txt");
  sys.DeleteFile("C:\\temp\\zep.txt");  // gone already: ignored
  EXPECT_FALSE(fs::exists(Temp("zep.txt")));
  std::int32_t ms = sys.MillisecondsOfDay();
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 86400 * 1000);
}

TEST(PrintableBoxText, ConvertsAndDefusesControls) {
  EXPECT_EQ(PrintableBoxText("sch\xFC"
                             "tzt"),
            "sch\xC3\xBCtzt");
  EXPECT_EQ(PrintableBoxText("a\r\nb\rc\nd\te"), "a\nb\nc\nd\te");
  // Escape, bell, delete and the byte 9D each become a question mark, while the printable rest of
  // the sequence stays. The expected text is split in two so that its question marks and the
  // exclamation mark cannot form a trigraph.
  EXPECT_EQ(PrintableBoxText("\x1B[2J\x07\x7F\x9D!"),
            "?[2J??"
            "?!");
}

}  // namespace
}  // namespace kolt
