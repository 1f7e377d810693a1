// SPDX-License-Identifier: MIT
// The launcher's sequence on a scripted system: every row of its failure
// table, the choice of the setup program, the clean-up order, the pause.
#include "launcher/launcher_sequence.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "archiver/archiver_errors.h"
#include "launcher/media/message_table_writer.h"
#include "platform/exceptions.h"
#include "tests/launcher/fake_launcher_services.h"

namespace kolt {
namespace {

using test::FakeLauncherServices;
using Log = std::vector<std::string>;

const char kEntry3[] = "needs Win32 \xE4";  // 1252 bytes, shown unchanged
const char kEntry5[] = "expansion failed \xF6";

// The size given to BuildMessageTableBlock must equal the number of bytes in front of the block,
// because the locator at the block's end encodes that offset. The 1,000 filler bytes therefore go
// with the argument 1000; if only one of the two changes, the reader looks for the entries in the
// wrong place.
std::vector<std::uint8_t> ExeWithTable(const MessageTexts& texts) {
  std::vector<std::uint8_t> exe(1000, 0x90);
  std::vector<std::uint8_t> block = BuildMessageTableBlock(texts, 1000);
  exe.insert(exe.end(), block.begin(), block.end());
  return exe;
}

// The array counts from 0 and the entries from 1: t[2] is entry 3, the warning about Win32, and
// t[4] is entry 5, the failed expansion. No expected log contains the text of entry 4, so a
// launcher that showed it would fail the comparisons.
MessageTexts Texts() {
  MessageTexts t;
  t[2] = kEntry3;
  t[3] = "entry 4";
  t[4] = kEntry5;
  return t;
}

// The clean-up, written out once more so that the list itself is checked.
Log CleanupLog() {
  // The change of folder comes first, then 27 deletions in this order. The fake logs a deletion
  // whether or not the file exists, so the same list also fits runs that delivered no program.
  Log log = {"chdir C:\\"};
  for (const char* name :
       {"zdata1.dsk",  "zep_u16.ex_", "zep_u32.ex_", "zeplst.dat", "zep0.bmp",  "zep1.bmp",
        "zep2.bmp",    "zep3.bmp",    "zep4.bmp",    "zep5.bmp",   "zep6.bmp",  "zep7.bmp",
        "zep8.bmp",    "zep9.bmp",    "zep10.bmp",   "zep11.bmp",  "zep12.bmp", "zep.mid",
        "zep.wav",     "zep.avi",     "zep.txt",     "zep.reg",    "setup.inf", "zep_s16.exe",
        "zep_s32.exe", "zep_uxx.ex_", "zep_x32.ex_"}) {
    log.push_back(std::string("delete C:\\temp\\") + name);
  }
  return log;
}

Log Concat(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A system whose archive delivers the named programs.
struct LauncherRun {
  FakeLauncherServices sys;
  std::vector<std::string> delivered;              // files the expansion writes
  std::function<void()> fail;                      // throws instead, when set
  std::int32_t expanded_at = -1, started_at = -1;  // fake clock at both moments

  // The default is a readable table; a test that needs another file, or none, replaces sys.exe
  // before it calls Go.
  LauncherRun() { sys.exe = ExeWithTable(Texts()); }

  int Go() {
    // Takes the place of the real expansion. It logs the call and notes the clock before it can
    // throw, so a failed expansion shows in the log but delivers nothing. Delivered names go into
    // sys.files, where the fake's FileExists and StartProgram look them up.
    auto expand = [this](const ShortString& archive, const ShortString& target) {
      sys.log.push_back("expand " + archive.str() + " -> " + target.str());
      expanded_at = sys.clock_ms;
      if (fail) fail();
      for (const auto& f : delivered) sys.files.insert(f);
    };
    return RunLauncher(sys, expand);
  }
};

TEST(LauncherSequence, FullRunStartsThe32BitProgramWithTheQuotedFolderThenCleansUp) {
  LauncherRun run;
  run.sys.module = "A:\\DISK1\\SETUP.EXE";
  run.delivered = {"C:\\temp\\zep_s32.exe", "C:\\temp\\zep.txt"};
  EXPECT_EQ(run.Go(), 0);
  // The folder keeps its final backslash in front of the closing quote. 40 is the fake's result
  // for a program found in its files, and the same value must reach the wait.
  Log want = {"mkdir C:\\temp", "expand A:\\DISK1\\zep.dat -> C:\\temp",
              "start C:\\temp\\zep_s32.exe \"A:\\DISK1\\\" show 1", "wait 40"};
  EXPECT_EQ(run.sys.log, Concat(want, CleanupLog()));
  EXPECT_TRUE(run.sys.files.empty()) << "delivered files are deleted";
}

TEST(LauncherSequence, PausesMoreThanTwoSecondsBetweenExpansionAndStart) {
  LauncherRun run;
  run.delivered = {"C:\\temp\\zep_s32.exe"};
  // The next second is 1 ms away, so two changes of the second take only 1,001 ms. A pause that
  // merely counted two of them would miss the lower bound below.
  run.sys.clock_ms = 12 * 3600 * 1000 + 999;  // just before a second ticks
  run.Go();
  // The fake clock only moves by sleeps and looks; nothing else happens between.
  std::int32_t paused = run.sys.clock_ms - run.expanded_at;
  EXPECT_GT(paused, 2000);
  EXPECT_LE(paused, 3100);
}

TEST(LauncherSequence, SecondInstanceEndsAtOnceAndSilently) {
  LauncherRun run;
  run.sys.another_instance = true;
  run.delivered = {"C:\\temp\\zep_s32.exe"};
  EXPECT_EQ(run.Go(), 0);
  // The text after << is evaluated only when the expectation fails, so front() is not called on an
  // empty log. That the log is empty also shows that the check for another instance comes before
  // the folder is created.
  EXPECT_TRUE(run.sys.log.empty()) << run.sys.log.front();
}

TEST(LauncherSequence, WithoutAReadableTableEndsSilentlyAfterCreatingTheFolder) {
  struct Case {
    const char* what;
    // nullopt makes the fake refuse to open the file, while an empty vector opens as a stream
    // without bytes.
    std::optional<std::vector<std::uint8_t>> exe;
    std::string module;
  };
  std::vector<std::uint8_t> no_mark(500, 0x4D);  // last byte is not "L"
  const Case cases[] = {
      {"last byte is not L", no_mark, "A:\\SETUP.EXE"},
      {"shorter than a locator", std::vector<std::uint8_t>{'L', 'L'}, "A:\\SETUP.EXE"},
      {"empty file", std::vector<std::uint8_t>{}, "A:\\SETUP.EXE"},
      {"cannot be opened", std::nullopt, "A:\\SETUP.EXE"},
  };
  for (const Case& c : cases) {
    LauncherRun run;
    run.sys.exe = c.exe;
    run.sys.module = c.module;
    run.delivered = {"C:\\temp\\zep_s32.exe"};
    EXPECT_EQ(run.Go(), 0) << c.what;
    // The folder is created before the table is read, hence this one line. There is no box and no
    // expansion, although a program stands ready to be delivered.
    EXPECT_EQ(run.sys.log, Log{"mkdir C:\\temp"}) << c.what;
  }
}

// Without a usable path of its own (a folder name 1252 cannot hold, or
// too long) the launcher cannot find its archive: it says so, with the
// table it still reads by the host's name, and nothing else happens.
TEST(LauncherSequence, WithoutAPathOfItsOwnItSaysSoAndEnds) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::uint8_t>> exe;
    std::string expected_box;
  };
  // A missing table ends the run silently when the launcher knows its path. Here it must not: the
  // box then shows kUnusableFolderText, which needs no table.
  const Case cases[] = {
      {"with a table", ExeWithTable(Texts()), std::string("box Setup|") + kEntry5},
      {"without a table", std::vector<std::uint8_t>(500, 0x4D),
       "box Setup|" + std::string(kUnusableFolderText)},
      {"own file unreadable too", std::nullopt, "box Setup|" + std::string(kUnusableFolderText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherRun run;
    run.sys.exe = c.exe;
    run.sys.module = "";
    run.delivered = {"C:\\temp\\zep_s32.exe"};
    EXPECT_EQ(run.Go(), 0);
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(run.sys.log, (Log{"mkdir C:\\temp", c.expected_box}));
  }
  // MessageBox takes a ShortString, so the fixed text has to fit its capacity; a longer one stops
  // the build.
  static_assert(kUnusableFolderText.size() <= ShortString::kCapacity);
}

TEST(LauncherSequence, AnyExpansionFailureShowsEntry5AndNothingIsStartedOrDeleted) {
  // The list mixes stream and archive errors, standard exceptions and a plain int. The int shares
  // no base class with the others, so only a catch-all handler passes.
  const std::function<void()> failures[] = {
      [] { throw EFOpenError("Cannot open file"); },  // missing archive
      [] { throw EBadChecksum(); },
      [] { throw EInvalidKey(); },
      [] { throw EFCreateError("read-only file"); },
      [] { throw EWriteError("disk full"); },
      [] { throw std::bad_alloc(); },
      [] { throw std::runtime_error("anything"); },
      [] { throw 42; },
  };
  for (std::size_t i = 0; i < std::size(failures); ++i) {
    LauncherRun run;
    // This name is on the clean-up list. That it is still there afterwards shows that a failed
    // expansion skips the clean-up.
    run.sys.files = {"C:\\temp\\zep.txt"};
    run.fail = failures[i];
    EXPECT_EQ(run.Go(), 0) << "failure " << i;
    Log want = {"mkdir C:\\temp", "expand A:\\zep.dat -> C:\\temp",
                std::string("box Setup|") + kEntry5};
    EXPECT_EQ(run.sys.log, want) << "failure " << i;
    EXPECT_EQ(run.sys.files.count("C:\\temp\\zep.txt"), 1u) << "failure " << i;
  }
}

TEST(LauncherSequence, EmptyEntry5GivesAnEmptyBox) {
  LauncherRun run;
  // The table is readable but its entries are empty, which must not be taken for a missing table:
  // the box still appears, without text.
  run.sys.exe = ExeWithTable(MessageTexts{});
  run.fail = [] { throw EFOpenError("missing"); };
  run.Go();
  EXPECT_EQ(run.sys.log.back(), "box Setup|");
}

// The launcher prefers the program that suits the system. If that one is missing, it turns to the
// other command line without checking that its program exists: a 32-bit system does so silently, a
// 16-bit system shows entry 3 first. When neither program is there, the start fails with the
// fake's 2 and the error box replaces the wait. Only the 32-bit line puts the folder in quotes.
TEST(LauncherSequence, ChoiceOfTheSetupProgram) {
  struct Case {
    const char* what;
    bool thirty_two_bit;
    std::vector<std::string> delivered;
    Log between;  // from the start to the clean-up
  };
  const std::string s16 = "C:\\temp\\zep_s16.exe", s32 = "C:\\temp\\zep_s32.exe";
  const Case cases[] = {
      {"32-bit system, both programs",
       true,
       {s16, s32},
       {"start C:\\temp\\zep_s32.exe \"A:\\\" show 1", "wait 40"}},
      {"32-bit system without zep_s32: the 16-bit line, no box",
       true,
       {s16},
       {"start C:\\temp\\zep_s16.exe A:\\ show 1", "wait 40"}},
      {"32-bit system without either: the 16-bit line fails",
       true,
       {},
       {"start C:\\temp\\zep_s16.exe A:\\ show 1",
        "box Setup|Unknown error while starting C:\\temp\\zep_s??.exe"}},
      {"16-bit system with zep_s16",
       false,
       {s16, s32},
       {"start C:\\temp\\zep_s16.exe A:\\ show 1", "wait 40"}},
      {"16-bit system with only zep_s32: warning, then the 32-bit line",
       false,
       {s32},
       {std::string("box Setup|") + kEntry3, "start C:\\temp\\zep_s32.exe \"A:\\\" show 1",
        "wait 40"}},
      {"16-bit system without either",
       false,
       {},
       {std::string("box Setup|") + kEntry3, "start C:\\temp\\zep_s32.exe \"A:\\\" show 1",
        "box Setup|Unknown error while starting C:\\temp\\zep_s??.exe"}},
  };
  for (const Case& c : cases) {
    LauncherRun run;
    run.sys.thirty_two_bit = c.thirty_two_bit;
    run.delivered = c.delivered;
    EXPECT_EQ(run.Go(), 0) << c.what;
    // The clean-up follows in each row, even after a failed start; only the part in between
    // differs.
    Log want = Concat({"mkdir C:\\temp", "expand A:\\zep.dat -> C:\\temp"}, c.between);
    EXPECT_EQ(run.sys.log, Concat(want, CleanupLog())) << c.what;
  }
}

TEST(LauncherSequence, AProgramThatFailsToStartGetsTheSameBoxWhateverItsCode) {
  // An entry in start_results wins over files, so the program exists and still fails. 31 lies just
  // below 32, the value RunAndWait returns after a successful start.
  for (std::uint16_t code : {0, 5, 11, 31}) {
    LauncherRun run;
    run.delivered = {"C:\\temp\\zep_s32.exe"};
    run.sys.start_results["C:\\temp\\zep_s32.exe"] = code;
    EXPECT_EQ(run.Go(), 0);
    Log want = {"mkdir C:\\temp", "expand A:\\zep.dat -> C:\\temp",
                "start C:\\temp\\zep_s32.exe \"A:\\\" show 1",
                "box Setup|Unknown error while starting C:\\temp\\zep_s??.exe"};
    EXPECT_EQ(run.sys.log, Concat(want, CleanupLog())) << "code " << code;
  }
}

TEST(LauncherSequence, LauncherFolder) {
  struct Case {
    const char* module;
    const char* folder;
  };
  // The folder runs up to and including the last separator of either kind, or the drive's colon,
  // and gets a backslash if it does not end in a separator: "A:SETUP.EXE" gives "A:" and then
  // "A:\". The archive's name can thus be appended directly.
  const Case cases[] = {
      {"A:\\SETUP.EXE", "A:\\"},
      {"A:\\DISK1\\SETUP.EXE", "A:\\DISK1\\"},
      {"A:SETUP.EXE", "A:\\"},
      {"SETUP.EXE", "\\"},
      {"", "\\"},
      {"/media/disk one/setup", "/media/disk one/"},
      {"/setup", "/"},
      {"C:\\a/b\\setup", "C:\\a/b\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(LauncherFolder(c.module), c.folder) << c.module;
}

TEST(LauncherSequence, NamesWithoutADriveGoOnTheWorkingFoldersDrive) {
  struct Case {
    const char* folder;
    std::string path;
    const char* result;
  };
  // Only a name that begins with a backslash gets the drive, and a server name is no exception.
  // Names with a drive and the empty name stay as they are.
  const Case cases[] = {
      {"C:\\temp\\", "\\tmp\\outside\\x", "C:\\tmp\\outside\\x"},
      {"C:\\temp\\", "\\\\server\\share\\x", "C:\\\\server\\share\\x"},
      {"C:\\temp\\", "C:\\temp\\a.txt", "C:\\temp\\a.txt"},
      {"C:\\temp\\", "D:\\x", "D:\\x"},
      {"C:\\temp\\", "", ""},
      {"/host/folder\\", "\\x", "\\x"},  // no drive to give
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OnWorkingDrive(c.folder, ShortString(c.path)), c.result) << c.path;
  }
  // Two more characters would push the name past the cut.
  EXPECT_EQ(OnWorkingDrive("C:\\temp\\", ShortString("\\" + std::string(252, 'x'))).size(), 255u);
  // The name has 254 characters and would have 256 with the drive. It is refused, not cut to 255,
  // because a cut name would denote another file.
  EXPECT_THROW(OnWorkingDrive("C:\\temp\\", ShortString("\\" + std::string(253, 'x'))),
               EUnsafePath);
}

TEST(LauncherSequence, CommandLinesAreCutAt255Characters) {
  LauncherRun run;
  // The archive's path still fits, with 241 + 7 = 248 characters. The command line does not: 21
  // characters up to the opening quote leave room for 234 of the 240 letters, so the final
  // backslash and the closing quote are lost.
  run.sys.module = std::string(240, 'D') + "\\SETUP.EXE";  // folder of 241 characters
  run.delivered = {"C:\\temp\\zep_s32.exe"};
  run.Go();
  // Entries 0 and 1 are the new folder and the expansion.
  std::string start = run.sys.log[2];
  EXPECT_EQ(start, "start " + ("C:\\temp\\zep_s32.exe \"" + std::string(240, 'D')).substr(0, 255) +
                       " show 1");
}

TEST(LauncherPause, LastsMoreThanTheSecondsAndAtMostOneMore) {
  for (std::int32_t start_ms : {0, 1, 500, 999, 12 * 3600 * 1000 + 250}) {
    for (std::int16_t seconds : {0, 1, 2, 5}) {
      FakeLauncherServices sys;
      sys.clock_ms = start_ms;
      Pause(sys, seconds);
      std::int32_t took = sys.clock_ms - start_ms;
      // The lower bound counts from the start of the current second, not from start_ms. With 500
      // ms and 2 seconds the clock must pass 2,000, and the pause may take up to 3,020 ms; the
      // last 20 ms allow for the looks at the clock, 1 ms each.
      std::int32_t whole_before = start_ms / 1000 * 1000;
      EXPECT_GT(sys.clock_ms, whole_before + seconds * 1000) << start_ms << " " << seconds;
      EXPECT_LE(took, (seconds + 1) * 1000 + 20) << start_ms << " " << seconds;
      // It sleeps to each tick instead of spinning on the clock.
      EXPECT_LE(sys.clock_reads, seconds + 4) << start_ms << " " << seconds;
    }
  }
}

TEST(LauncherPause, EndsAcrossMidnight) {
  for (std::int32_t start_ms : {86397 * 1000, 86398 * 1000 + 700, 86399 * 1000 + 999}) {
    FakeLauncherServices sys;
    sys.clock_ms = start_ms;
    Pause(sys, 2);
    // The clock restarts at 0 at midnight, so a day is added before the remainder is taken. From
    // 86,399,999 to 2,000 this gives 2,001 ms instead of a negative number.
    std::int32_t took = (sys.clock_ms - start_ms + 86400 * 1000) % (86400 * 1000);
    EXPECT_GT(took, 2000 - start_ms % 1000) << start_ms;
    EXPECT_LE(took, 3020) << start_ms;
  }
}

TEST(LauncherPause, NegativeSecondsReturnAtOnce) {
  FakeLauncherServices sys;
  std::int32_t start = sys.clock_ms;
  Pause(sys, -3);
  // Each look costs 1 ms, so this leaves room for a few looks but not for sleeping until the next
  // second.
  EXPECT_LE(sys.clock_ms - start, 10);
}

// A clock set back by a few seconds must not end the pause early.
class SetBackClock : public FakeLauncherServices {
 public:
  std::int32_t MillisecondsOfDay() override {
    // The first look sets the pause's starting point; the second one already reads a time about
    // five seconds earlier.
    if (++looks == 2) clock_ms -= 5000;
    return FakeLauncherServices::MillisecondsOfDay();
  }
  int looks = 0;
};

TEST(LauncherPause, AClockSetBackGainsNothing) {
  SetBackClock sys;
  sys.clock_ms = 10 * 3600 * 1000;
  Pause(sys, 2);
  // The five seconds taken off the clock are taken off the starting point too, so the difference
  // is the time that really passed in sleeps and looks.
  std::int32_t slept = sys.clock_ms - (10 * 3600 * 1000 - 5000);
  EXPECT_GT(slept, 2000);
}

TEST(LauncherRunAndWait, ReturnsTheErrorOrWaitsAndReturns32) {
  FakeLauncherServices sys;
  sys.files = {"ok.exe"};
  // The fake takes the program's name up to the first space, does not find it and answers 2. That
  // code comes back unchanged, and nothing is waited for.
  EXPECT_EQ(RunAndWait(sys, "missing.exe arg", 1), 2);
  EXPECT_EQ(sys.log, Log{"start missing.exe arg show 1"});
  sys.log.clear();
  // Success is reported as 32, not as the handle 40, which only the wait sees.
  EXPECT_EQ(RunAndWait(sys, "ok.exe", 1), 32);
  EXPECT_EQ(sys.log, (Log{"start ok.exe show 1", "wait 40"}));
}

}  // namespace
}  // namespace kolt
