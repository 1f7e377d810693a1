// SPDX-License-Identifier: MIT
// kolt msgtable and kolt mkdisk as a user runs them: what they print, what
// they write, what they refuse and that a refusal leaves the file alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archiver/common/archive_format.h"
#include "launcher/media/message_table.h"
#include "platform/cp1252.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunResult;

using test::Kolt;

// Windows has no execute permission: a program is one by its name.
bool Executable(const fs::path& p) {
#ifdef _WIN32
  return fs::is_regular_file(p);
#endif
  // On POSIX only the owner's execute bit decides; the bits of group and others are not looked at.
  return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// A stand-in launcher: the commands never look inside it, and the real one
// of a sanitizer build is too large to carry a table.
fs::path MakeLauncher(const test::ScratchDir& dir, const std::string& name = "launcher") {
  // The fixed seed gives every launcher the same 90000 bytes, well under the 327679 that msgtable
  // still accepts. The last byte is then pinned to 0, so how the file ends does not depend on the
  // generator.
  fs::path exe = dir / name;
  test::Bytes bytes = test::BinaryBytes(90000, 11);
  bytes.back() = 0;
  test::WriteFile(exe, bytes);
  // fs::permissions replaces the whole mode. The owner's execute bit has to be there from the
  // start, or the later Executable checks could not tell whether a command had kept it.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return exe;
}

TEST(KoltMsgtable, SetThenShowAndReplace) {
  test::ScratchDir dir;
  fs::path exe = MakeLauncher(dir);
  test::Bytes plain = test::ReadFile(exe);

  // An executable without a table is an answer and not a failure: status 0, with the path in front
  // of the message.
  RunResult none = Kolt({"msgtable", "show", exe.string()});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, exe.string() + ": no message table\n");

  // Line n of the file becomes entry n, so the two blank lines leave entries 1 and 2 empty and the
  // texts start at 3.
  test::WriteFile(dir / "texts.txt",
                  "\n\nBenötigt Win32.\nStarte Setup.\nFehler: C:\\temp voll.\n");
  // The entries are given out of order on purpose: 8 lies beyond the last line of the file, and 1
  // fills an entry that the file left blank. Both are laid over the lines of --texts.
  RunResult set = Kolt({"msgtable", "set", exe.string(), "--texts", (dir / "texts.txt").string(),
                        "--entry", "8", "zwei\rZeilen", "--entry", "1", "eins"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  RunResult shown = Kolt({"msgtable", "show", exe.string()});
  // All eight entries are listed, an empty one with nothing after its colon. The carriage return
  // of entry 8 comes out as the two characters \r, while the backslash of C:\temp is printed as it
  // stands.
  EXPECT_EQ(shown.out,
            "1: eins\n2:\n3: Benötigt Win32.\n4: Starte Setup.\n5: Fehler: C:\\temp voll.\n"
            "6:\n7:\n8: zwei\\rZeilen\n");
  EXPECT_TRUE(Executable(exe));

  // A second set replaces the table: the size is that of the new table only.
  ASSERT_EQ(Kolt({"msgtable", "set", exe.string(), "--entry", "5", "ö"}).exit_code, 0);
  // The ö counts as one byte, as in Windows-1252, and not as the two it has in UTF-8. With 14
  // bytes in all behind the plain launcher, nothing of the longer first table can remain.
  EXPECT_EQ(fs::file_size(exe), plain.size() + 1 + 8 + 1 + 4);
  // Entries 1, 3, 4 and 8 were set before and are empty now: a set starts from an empty table and
  // does not merge with the old one.
  EXPECT_EQ(Kolt({"msgtable", "show", exe.string()}).out, "1:\n2:\n3:\n4:\n5: ö\n6:\n7:\n8:\n");
  Bytes now = test::ReadFile(exe);
  // Only the first plain.size() bytes are compared, since the table stands behind them. The
  // launcher's own bytes must come through two sets unchanged.
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), now.begin()));
}

TEST(KoltMsgtable, RefusalsLeaveTheExecutableAlone) {
  test::ScratchDir dir;
  // The statuses differ by kind: 2 for an entry number out of range, 1 for a text or an executable
  // that does not fit, 3 for a file that cannot be read.
  struct Case {
    const char* what;
    std::size_t exe_size;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Each limit is tried at its first refused value: 327680 bytes of executable, entries 0 and 9
  // around the range 1 to 8, and 256 characters where 255 fit. The bytes C5 82 are the letter ł in
  // UTF-8, which Windows-1252 lacks.
  const Case cases[] = {
      {"too large", 327680, {}, 1, "327680"},
      {"entry 9", 100, {"--entry", "9", "x"}, 2, "1 to 8"},
      {"entry 0", 100, {"--entry", "0", "x"}, 2, "1 to 8"},
      {"character outside 1252", 100, {"--entry", "3", "\xC5\x82"}, 1, "1252"},
      {"256 bytes", 100, {"--entry", "3", std::string(256, 'a')}, 1, "255"},
      {"missing texts file", 100, {"--texts", "/nonexistent/texts"}, 3, "texts"},
  };
  for (const Case& c : cases) {
    fs::path exe = dir / "exe";
    Bytes original = test::RandomBytes(c.exe_size, 7);
    // The last byte is pinned here too, this time to one that is not zero.
    original.back() = 'x';
    test::WriteFile(exe, original);
    std::vector<std::string> args = {"msgtable", "set", exe.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Kolt(args);
    EXPECT_EQ(r.exit_code, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    // The whole file is compared, so a table half written before the refusal would show as well.
    EXPECT_EQ(test::ReadFile(exe), original) << c.what;
  }
  // One byte less is the largest executable that carries a table.
  test::WriteFile(dir / "exe", Bytes(327679, 0));
  EXPECT_EQ(Kolt({"msgtable", "set", (dir / "exe").string()}).exit_code, 0);
}

TEST(KoltMkdisk, LaysOutAMediumWithTheLaunchersOwnName) {
  // Both names run on every host: the medium keeps the name the launcher came with and neither
  // adds nor drops .exe.
  for (const char* name : {"setup", "setup.exe"}) {
    test::ScratchDir dir;
    const std::string launcher = MakeLauncher(dir, name).string();
    fs::create_directories(dir / "src");
    test::WriteFile(dir / "src" / "zep_s32.exe", "#!/bin/sh\n");
    test::WriteFile(dir / "src" / "zdata1.dsk", test::TextBytes(20000, 3));
    // Four blank lines put the text into entry 5, which is read back below.
    test::WriteFile(dir / "texts.txt", "\n\n\n\nFehler bei Dekompression.\n");
    // Neither out nor out/disk1 exists yet, so mkdisk has to make the folders above the medium
    // too.
    RunResult r = Kolt({"mkdisk", "--setup", launcher, "--texts", (dir / "texts.txt").string(),
                        (dir / "out" / "disk1").string(), (dir / "src").string()});
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;

    fs::path setup = dir / "out" / "disk1" / name;
    EXPECT_TRUE(Executable(setup)) << name;
    // Exactly two files, the launcher and zep.dat: the sources go into the archive and not beside
    // it, and no working file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out" / "disk1"), {}), 2) << name;
    TFileStream exe(setup.string(), TFileStream::Mode::kOpenRead, true);
    std::optional<MessageTable> table = ReadMessageTable(exe);
    // An assertion and not an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(table) << name;
    EXPECT_EQ(table->Entry(5), "Fehler bei Dekompression.");

    Bytes archive = test::ReadFile(dir / "out" / "disk1" / "zep.dat");
    // The length is asserted first, since the comparison with the magic reads from the archive
    // without a bound of its own.
    ASSERT_GE(archive.size(), kArchiveHeaderSize);
    EXPECT_TRUE(std::equal(kArchiveMagic.begin(), kArchiveMagic.end(), archive.begin()));
    // zdata1.dsk alone has 20000 bytes, so an archive that stored it as it is could not be
    // smaller.
    EXPECT_LT(archive.size(), 20000u) << "compressed by default";
    RunResult tested = Kolt({"test", (dir / "out" / "disk1" / "zep.dat").string()});
    EXPECT_EQ(tested.exit_code, 0) << tested.err;
  }
}

// The medium's archive goes through the library's writer: byte for byte
// what create writes of the same folder, for every method.
TEST(KoltMkdisk, TheArchiveIsWhatCreateWrites) {
  test::ScratchDir dir;
  const std::string launcher = MakeLauncher(dir).string();
  fs::create_directories(dir / "src");
  test::WriteFile(dir / "src" / "zep_s32.exe", test::TextBytes(9000, 1));
  // Names in upper and lower case and an empty file make the two commands agree on the order of
  // entries and on zero length, not only on the compressed data.
  test::WriteFile(dir / "src" / "B.txt", test::TextBytes(30000, 2));
  test::WriteFile(dir / "src" / "a.bin", test::RandomBytes(5000, 3));
  test::WriteFile(dir / "src" / "empty", "");
  test::WriteFile(dir / "texts.txt", "\n");
  for (const char* method : {"non", "rle", "lzh", "lh5", "auto"}) {
    const fs::path out = dir / (std::string("out-") + method);
    RunResult disk = Kolt({"mkdisk", "-q", "-m", method, "--setup", launcher, "--texts",
                           (dir / "texts.txt").string(), out.string(), (dir / "src").string()});
    ASSERT_EQ(disk.exit_code, 0) << method << ": " << disk.err;
    const fs::path created = dir / (std::string("created-") + method + ".kolt");
    // With -C and "." the names are stored relative to src, as mkdisk stores them; a leading
    // folder in the names would break the comparison.
    RunResult create = Kolt({"create", "-q", "-j", "1", "-m", method, created.string(), "-C",
                             (dir / "src").string(), "."});
    ASSERT_EQ(create.exit_code, 0) << method << ": " << create.err;
    EXPECT_EQ(test::ReadFile(out / "zep.dat"), test::ReadFile(created)) << method;
  }
}

TEST(KoltMkdisk, Refusals) {
  test::ScratchDir dir;
  const std::string launcher = MakeLauncher(dir).string();
  // The subfolder makes src itself unusable. The other cases that pass src still expect their own
  // message, so their faults have to be reported ahead of the subfolder.
  fs::create_directories(dir / "src" / "sub");
  test::WriteFile(dir / "texts.txt", "");
  test::WriteFile(dir / "nine.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::string out = (dir / "out").string(), src = (dir / "src").string();
  const std::string texts = (dir / "texts.txt").string();
  // An empty text in the last column is found in any output, so the missing source is checked by
  // its status alone. ZEP.DAT clashes with zep.dat although the case differs, because the two
  // would be one file on a host that ignores case.
  const Case cases[] = {
      {"subfolder", {"--setup", launcher, "--texts", texts, out, src}, 2, "folder"},
      {"nine lines",
       {"--setup", launcher, "--texts", (dir / "nine.txt").string(), out, src},
       1,
       "8 lines"},
      {"no source", {"--setup", launcher, "--texts", texts, out, (dir / "none").string()}, 3, ""},
      {"same folders", {"--setup", launcher, "--texts", texts, src, src}, 2, "different"},
      {"unknown method", {"-m", "zip", "--setup", launcher, "--texts", texts, out, src}, 2, "zip"},
      {"launcher named like the archive",
       {"--setup", MakeLauncher(dir, "ZEP.DAT").string(), "--texts", texts, out, src},
       2,
       "launcher file name"},
  };
  // Copied into a vector because the array is fixed and one more case is added on POSIX hosts.
  std::vector<Case> all(std::begin(cases), std::end(cases));
#ifndef _WIN32
  // A backslash is a plain byte of a POSIX name, and a folder in the archive.
  fs::create_directories(dir / "flat");
  test::WriteFile(dir / "flat" / "zep_s32.exe", "x");
  test::WriteFile(dir / "flat" / "..\\evil.txt", "x");
  all.push_back({"backslash in a name",
                 {"--setup", launcher, "--texts", texts, out, (dir / "flat").string()},
                 2,
                 "backslash"});
#endif
  for (const Case& c : all) {
    std::vector<std::string> args = {"mkdisk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Kolt(args);
    EXPECT_EQ(r.exit_code, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    // The cases share one output folder, so an archive left by one of them would fail the later
    // ones as well.
    EXPECT_FALSE(fs::exists(dir / "out" / "zep.dat")) << c.what;
  }
}

// Without --setup, mkdisk takes the launcher installed with kolt: the one
// in libexec/kolt beside kolt's bin folder (the packages' layout) before a
// setup beside kolt itself (a build tree, the Windows zip).
TEST(KoltMkdisk, TakesTheLauncherInstalledWithIt) {
  const std::string setup_name = std::string("setup") + KOLT_EXE_SUFFIX;
  struct Case {
    const char* what;
    bool in_libexec;
    bool beside;
    int expected_status;
    const char* expected_from;  // the launcher the medium gets; "" none
  };
  // The row with both launchers settles the order of the search; the next two show that each place
  // is enough by itself.
  const Case cases[] = {
      {"both", true, true, 0, "libexec"},
      {"libexec only", true, false, 0, "libexec"},
      {"beside only", false, true, 0, "bin"},
      {"neither", false, false, 2, ""},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "libexec" / "kolt");
    fs::create_directories(dir / "src");
    fs::path kolt = dir / "bin" / ("kolt" KOLT_EXE_SUFFIX);
    // A copy of kolt is run from the scratch folder, so that the places it searches are the ones
    // laid out here and not those of the build.
    fs::copy_file(test::KoltPath(), kolt);
    std::map<std::string, Bytes> launchers;
    for (const char* where : {"libexec", "bin"}) {
      bool wanted = std::string(where) == "bin" ? c.beside : c.in_libexec;
      if (!wanted) continue;
      // The first letter of the place is the seed ('l' or 'b'), which gives the two launchers
      // different bytes and lets the comparison at the end tell them apart.
      Bytes bytes = test::BinaryBytes(20000, where[0]);
      bytes.back() = 0;
      fs::path folder = std::string(where) == "bin" ? dir / "bin" : dir / "libexec" / "kolt";
      test::WriteFile(folder / setup_name, bytes);
      launchers[where] = bytes;
    }
    test::WriteFile(dir / "src" / "zep_s32.exe", "program");
    // Eight lines are the most that a texts file may have.
    test::WriteFile(dir / "texts.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
    RunResult r =
        test::RunProgram({kolt.string(), "mkdisk", "-q", "--texts", (dir / "texts.txt").string(),
                          (dir / "medium").string(), (dir / "src").string()});
    EXPECT_EQ(r.exit_code, c.expected_status) << c.what << ": " << r.err;
    if (c.expected_status != 0) {
      // With no launcher to be found, the message has to name the option that supplies one.
      EXPECT_NE(r.err.find("--setup"), std::string::npos) << c.what << ": " << r.err;
      continue;
    }
    Bytes got = test::ReadFile(dir / "medium" / setup_name);
    // Each row that succeeds names a launcher written above, so the lookup does not add an empty
    // one to the map.
    const Bytes& expected = launchers[c.expected_from];
    // Strictly larger, because the table follows the launcher's bytes; those must be the start of
    // the file, unchanged.
    ASSERT_GT(got.size(), expected.size()) << c.what << ": the launcher with its table";
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << c.what;
  }
}

}  // namespace
}  // namespace kolt
