// SPDX-License-Identifier: MIT
// kolt end to end: the documented archive expands, trees survive a round
// trip byte for byte with names, times and the read-only bit, keys work and
// failures are reported with their status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archiver/write/entry_input.h"
#include "platform/dos_services.h"
#include "tests/kolt/shown_names.h"
#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunProgram;

using test::Kolt;

// Runs the kolt command line from outside: tests write inputs into a ScratchDir, call Kolt() with
// arguments, environment and standard input, and check the exit code, standard output and standard
// error that come back. MakeTree and ExpectSameTree serve the round trip. Some tests patch
// kFiftyFourByteArchive by offset and so depend on its layout, a 21-byte header and one 33-byte
// entry. Statuses expected here are 0 for success, 1 for an entry refused, 2 for wrong usage, 3
// for a file or stream that failed, 4 for a damaged archive and 5 for a missing or wrong key.
TEST(KoltCli, TheFiftyFourByteArchive) {
  test::ScratchDir dir;
  test::WriteFile(dir / "a.kolt", test::kFiftyFourByteArchive);
  auto x = Kolt({"extract", "-C", (dir / "out").string(), (dir / "a.kolt").string()});
  ASSERT_EQ(x.exit_code, 0) << x.err;
  EXPECT_EQ(test::ReadFile(dir / "out" / "A.TXT"), test::ToBytes("abc"));
  // A DOS stamp holds the date in its high word and the time in its low one: 0x2021 is year 1980 +
  // 16, month 1, day 1, and 0x6000 is 12 hours. That is the 1996-01-01 12:00:00 which list must
  // print below.
  EXPECT_EQ(test::ModifiedTime(dir / "out" / "A.TXT"), UnixFromDosDateTime(0x20216000));

  auto l = Kolt({"list", (dir / "a.kolt").string()});
  ASSERT_EQ(l.exit_code, 0) << l.err;
  EXPECT_NE(l.out.find("A.TXT"), std::string::npos);
  EXPECT_NE(l.out.find("1996-01-01 12:00:00"), std::string::npos);
  EXPECT_NE(l.out.find("NON"), std::string::npos);

  auto t = Kolt({"test", (dir / "a.kolt").string()});
  EXPECT_EQ(t.exit_code, 0) << t.err;
  // The entry is stored as A.TXT but asked for as a.txt, so cat has to match names without regard
  // to letter case.
  auto c = Kolt({"cat", (dir / "a.kolt").string(), "a.txt"});
  EXPECT_EQ(c.out, "abc");
}

// A tree with nested folders, empty files, a file of several MiB, names
// with umlauts and a read-only file.
void MakeTree(const fs::path& root) {
  // Seven regular files are made in all, and ExpectSameTree checks for exactly that number: a file
  // added or removed here means changing it there.
  fs::create_directories(root / "sub" / "deeper");
  fs::create_directories(root / u8"Ordner mit Ümlaut");
  test::WriteFile(root / u8"Größe.txt", std::string("Grüße\n"));
  test::WriteFile(root / "empty", Bytes{});
  test::WriteFile(root / "sub" / "text.txt", test::TextBytes(200000, 1));
  test::WriteFile(root / "sub" / "deeper" / "big.bin", test::BinaryBytes(3 << 20, 2));
  test::WriteFile(root / "sub" / "deeper" / "random.bin", test::RandomBytes(100000, 3));
  test::WriteFile(root / u8"Ordner mit Ümlaut" / "runs", test::RunBytes(500000, 4));
  test::WriteFile(root / u8"Ordner mit Ümlaut" / "z-empty-last", Bytes{});
  // Taking away the owner's write bit gives the read-only comparison a file on which the bit is
  // set. It has to follow the write, since a read-only file cannot normally be opened for writing
  // again.
  fs::permissions(root / u8"Größe.txt", fs::perms::owner_read | fs::perms::group_read);
  // Odd second: the archive keeps a 2-second grain.
  test::SetModifiedTime(root / "sub" / "text.txt", 1700000001);
}

// Walks a and looks up each regular file under the same relative path in b, comparing bytes, time
// and read-only bit. The ASSERT inside leaves only this helper, so a calling test goes on after a
// missing file.
void ExpectSameTree(const fs::path& a, const fs::path& b) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(a)) {
    if (!e.is_regular_file()) continue;
    fs::path rel = fs::relative(e.path(), a);
    ASSERT_TRUE(fs::exists(b / rel)) << rel;
    EXPECT_EQ(test::ReadFile(e.path()), test::ReadFile(b / rel)) << rel;
    // Halving both times compares them in 2-second steps: 1700000001 and the stored 1700000000
    // both give 850000000. A time rounded up to 1700000002 would give 850000001 and fail.
    EXPECT_EQ(test::ModifiedTime(e.path()) / 2, test::ModifiedTime(b / rel) / 2) << rel;
    EXPECT_EQ(test::IsReadOnly(e.path()), test::IsReadOnly(b / rel)) << rel << " read-only bit";
    ++files;
  }
  // Without this count, a walk over an empty or half-built tree would compare little or nothing
  // and still pass.
  EXPECT_EQ(files, 7u);
}

TEST(KoltCli, TreeRoundTripWithAndWithoutKey) {
  test::ScratchDir dir;
  MakeTree(dir / "tree");
  for (const char* method : {"non", "rle", "auto"}) {
    for (bool keyed : {false, true}) {
      std::vector<std::string> env;
      if (keyed) env.push_back("KOLT_KEY=0x1234ABCD");
      // Archive and output folder are named after the case, such as rle-key.kolt and rle-key-out,
      // so no run extracts over another's files. Both lie beside the tree, not in it, or "." would
      // take them in as inputs.
      fs::path archive = dir / (std::string(method) + (keyed ? "-key" : "") + ".kolt");
      fs::path out = dir / (archive.stem().string() + "-out");
      auto c =
          Kolt({"create", "-q", "-m", method, archive.string(), "-C", (dir / "tree").string(), "."},
               {.env = env});
      ASSERT_EQ(c.exit_code, 0) << c.err;
      auto t = Kolt({"test", "-q", archive.string()}, {.env = env});
      EXPECT_EQ(t.exit_code, 0) << t.err;
      auto x = Kolt({"extract", "-q", "-C", out.string(), archive.string()}, {.env = env});
      ASSERT_EQ(x.exit_code, 0) << x.err;
      ExpectSameTree(dir / "tree", out);
      // Method non is left out because a stored entry comes out without its key, so a wrong key
      // would not be noticed there.
      if (keyed && std::string(method) != "non") {
        auto wrong = Kolt({"test", "-q", archive.string()}, {.env = {"KOLT_KEY=77"}});
        EXPECT_EQ(wrong.exit_code, 5);
        EXPECT_NE(wrong.err.find("File locked -- valid key required"), std::string::npos);
        EXPECT_EQ(wrong.err.find("1234ABCD"), std::string::npos) << "keys are never printed";
        // Extracts into a folder of its own, so that this failing run cannot touch the output
        // compared above.
        auto none = Kolt({"extract", "-q", "-C", (dir / (std::string("nokey-") + method)).string(),
                          archive.string()});
        EXPECT_EQ(none.exit_code, 5);
      }
    }
  }
}

// A path as the host takes it at any length: on Windows the "\\?\" form,
// without which paths past 260 characters cannot be made or read.
fs::path AnyLength(const fs::path& p) {
#ifdef _WIN32
  // Windows takes a path in this form literally, with no help for relative parts, "." or forward
  // slashes. It must therefore be made absolute, normalized and given backslashes before the
  // prefix goes on.
  return fs::path(L"\\\\?\\" + fs::absolute(p).lexically_normal().make_preferred().wstring());
#else
  return p;
#endif
}

// A tree whose paths pass 260 characters: every file is archived, none
// dropped with "0 files" and status 0. (Extraction never meets such a
// path: the component refuses a target longer than 255 characters.)
TEST(KoltCli, PathsPastTwoHundredSixtyCharacters) {
  test::ScratchDir dir;
  fs::path deep = dir / "tree";
  std::string relative;
  // Each folder name is 56 characters, 55 letters and a digit. Four of them with separators make
  // 228, and long.txt brings the entry name to 236: short enough for the 255 bytes a name may
  // have, while the full path on disk passes 260.
  for (int i = 0; i < 4; ++i) {
    std::string folder = std::string(55, static_cast<char>('a' + i)) + std::to_string(i);
    deep /= folder;
    relative += folder + "\\";
  }
  fs::create_directories(AnyLength(deep));
  // The full path is 242 characters plus the scratch folder's own path, so this holds once that
  // path has at least 19. With a shorter one the test would no longer reach the length it is
  // about.
  ASSERT_GT((deep / "long.txt").string().size(), 260u);
  test::WriteFile(AnyLength(deep / "long.txt"), std::string("far down"));
  test::WriteFile(AnyLength(dir / "tree" / "top.txt"), std::string("on top"));
  const fs::path archive = dir / "long.kolt";
  auto c = Kolt({"create", archive.string(), "-C", (dir / "tree").string(), "."});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  // The count proves that the deep file was seen, as top.txt alone would give "1 file". The
  // summary goes to standard error, and -q is not passed here so that it appears.
  EXPECT_NE(c.err.find("2 files"), std::string::npos) << c.err;
  auto l = Kolt({"list", archive.string()});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  // The entry name is built with backslashes, as the archive holds it. list prints it in the
  // host's form, hence the conversion, while cat below accepts the stored form as it is.
  EXPECT_NE(l.out.find(test::ShownOnThisHost(relative + "long.txt")), std::string::npos) << l.out;
  auto t = Kolt({"cat", archive.string(), relative + "long.txt"});
  EXPECT_EQ(t.exit_code, 0) << t.err;
  EXPECT_EQ(t.out, "far down");
}

TEST(KoltCli, KeyFileAndBadKeys) {
  test::ScratchDir dir;
  test::WriteFile(dir / "data", test::RunBytes(10000, 5));
  // Blanks before the number and the newline after it must not count as part of the key: the test
  // below opens the archive with plain -12345 from the environment.
  test::WriteFile(dir / "key", std::string("  -12345\n"));
  // The method is rle because a key has no effect on stored entries, and the key check would then
  // prove nothing.
  auto c = Kolt({"create", "-q", "-m", "rle", "--key-file", (dir / "key").string(),
                 (dir / "a.kolt").string(), "-C", dir.path().string(), "data"});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  EXPECT_EQ(Kolt({"test", "-q", (dir / "a.kolt").string()}, {.env = {"KOLT_KEY=-12345"}}).exit_code,
            0);
  // A key that is not a number is a usage error, and the message must not repeat it, since it may
  // be a real secret typed in the wrong form.
  auto bad = Kolt({"test", (dir / "a.kolt").string()}, {.env = {"KOLT_KEY=secret-words"}});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err.find("secret-words"), std::string::npos);
}

TEST(KoltCli, ExtractSafety) {
  test::ScratchDir dir;
  // An archive whose second entry has an absolute name.
  Bytes archive(test::kFiftyFourByteArchive.begin(), test::kFiftyFourByteArchive.end());
  std::string abs_name = (dir / "escaped").string();
#ifdef _WIN32
  abs_name.erase(0, 2);  // "C:\\..." less its drive: the root of the current drive
#else
  abs_name[0] = '\\';  // a name that begins with a backslash
#endif
  // Copies the one entry that follows the 21-byte header. Within it, byte 0 is the length of the
  // name, bytes 25 to 29 are the name A.TXT, and the data abc follows.
  Bytes entry(test::kFiftyFourByteArchive.begin() + 21, test::kFiftyFourByteArchive.end());
  // The length byte must agree with the name put in below, or the reader would look for the data
  // in the wrong place. One byte also limits the scratch path to 255 characters.
  entry[0] = static_cast<std::uint8_t>(abs_name.size());
  entry.erase(entry.begin() + 25, entry.begin() + 30);
  entry.insert(entry.begin() + 25, abs_name.begin(), abs_name.end());
  archive.insert(archive.end(), entry.begin(), entry.end());
  archive[8] = 6;  // TotalSize: both entries
  test::WriteFile(dir / "abs.kolt", archive);

  auto x = Kolt({"extract", "-q", "-C", (dir / "out").string(), (dir / "abs.kolt").string()});
  // Refusing one entry gives status 1 but does not end the run: A.TXT, the entry before it, must
  // still be there.
  EXPECT_EQ(x.exit_code, 1);
  EXPECT_NE(x.err.find("refusing absolute name"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "out" / "A.TXT"));
  EXPECT_FALSE(fs::exists(dir / "escaped"));
  auto y = Kolt({"extract", "-q", "--absolute-names", "-C", (dir / "out").string(),
                 (dir / "abs.kolt").string()});
  EXPECT_EQ(y.exit_code, 0) << y.err;
  EXPECT_TRUE(fs::exists(dir / "escaped"));

#ifndef _WIN32
  // A link inside the target folder is not followed out of it (Windows:
  // folder links, path_safety_test.cpp).
  fs::create_directories(dir / "out2");
  fs::create_directories(dir / "elsewhere");
  // The link points to a file that does not exist, so writing through it would create
  // elsewhere/A.TXT, and that is what the last check looks for. The status alone does not show it,
  // because the absolute name in this archive already gives 1.
  fs::create_symlink(dir / "elsewhere" / "A.TXT", dir / "out2" / "A.TXT");
  auto z = Kolt({"extract", "-q", "-C", (dir / "out2").string(), (dir / "abs.kolt").string()});
  EXPECT_EQ(z.exit_code, 1);
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "A.TXT"));
#endif
}

// A tree that others are reading goes into the archive whole: a file of
// it held as another create or add holds its inputs (two runs over one
// folder), or as a kolt reader holds an archive.
TEST(KoltCli, ATreeOthersReadIsArchivedWhole) {
  test::ScratchDir dir;
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"held.txt", test::TextBytes(200000, 1)},
      {"small", test::ToBytes("small")},
      {"sub/big.bin", test::BinaryBytes(1 << 20, 2)}};
  for (const auto& [name, data] : files) {
    fs::create_directories((dir / "tree" / name).parent_path());
    test::WriteFile(dir / "tree" / name, data);
  }
  test::WriteFile(dir / "extra", std::string("extra"));
  const std::string held_file = (dir / "tree" / "held.txt").string();
  struct Holder {
    const char* what;
    // Holders of different types are returned as shared_ptr<void>, which still remembers how to
    // destroy the real object. Resetting the pointer therefore closes the file.
    std::function<std::shared_ptr<void>()> hold;
  } holders[] = {
      {"another run's input", [&] { return std::make_shared<FileEntryInput>(held_file, 0); }},
      {"a reader's lock",
       [&] {
         return std::make_shared<TFileStream>(held_file, TFileStream::Mode::kOpenReadShared, true);
       }},
  };
  for (const Holder& h : holders) {
    for (const std::string command : {"create", "add"}) {
      for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(testing::Message() << h.what << ": " << command << " -j " << jobs);
        const fs::path archive = dir / "a.kolt";
        const fs::path out = dir / "out";
        // The names are used again in all eight combinations, so leftovers must go, or an earlier
        // run's files could satisfy the comparison.
        fs::remove(archive);
        fs::remove_all(out);
        // add needs an archive to add to. It is made before the hold is taken and from a file
        // outside the tree, so a failure here has nothing to do with the held file.
        if (command == "add") {
          auto base = Kolt({"create", "-q", archive.string(), "-C", dir.path().string(), "extra"});
          ASSERT_EQ(base.exit_code, 0) << base.err;
        }
        // The hold must last over the whole run of create or add; a temporary that is not kept
        // would close the file at once.
        std::shared_ptr<void> held = h.hold();
        auto r =
            Kolt({command, "-q", "-j", jobs, archive.string(), "-C", (dir / "tree").string(), "."});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        held.reset();
        auto x = Kolt({"extract", "-q", "-C", out.string(), archive.string()});
        ASSERT_EQ(x.exit_code, 0) << x.err;
        // Compares with the bytes kept in memory, so a held file archived short or left out shows
        // up here.
        for (const auto& [name, data] : files) EXPECT_EQ(test::ReadFile(out / name), data) << name;
      }
    }
  }
}

TEST(KoltCli, KeepExistingAndReplace) {
  test::ScratchDir dir;
  test::WriteFile(dir / "a.kolt", test::kFiftyFourByteArchive);
  fs::create_directories(dir / "out");
  // The old content is as long as the archive's abc, so the bytes have to be compared: the size
  // would not tell whether the file was replaced.
  test::WriteFile(dir / "out" / "A.TXT", std::string("old"));
  auto k = Kolt({"extract", "-q", "--keep-existing", "-C", (dir / "out").string(),
                 (dir / "a.kolt").string()});
  EXPECT_EQ(k.exit_code, 0) << k.err;
  EXPECT_EQ(test::ReadFile(dir / "out" / "A.TXT"), test::ToBytes("old"));
  auto r = Kolt({"extract", "-q", "-C", (dir / "out").string(), (dir / "a.kolt").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(test::ReadFile(dir / "out" / "A.TXT"), test::ToBytes("abc"));
}

TEST(KoltCli, ErrorsNameTheArchiveAndSetTheStatus) {
  test::ScratchDir dir;
  Bytes bad = test::kFiftyFourByteArchive;
  bad[0] = 'X';
  test::WriteFile(dir / "bad.kolt", bad);
  Bytes sum = test::kFiftyFourByteArchive;
  // Offset 37 is byte 16 of the entry, where the low byte of its method number lies.
  sum[37] = 1;  // RLE: the checksum is tested now; data abc decodes to itself
  sum[38] = 0;
  test::WriteFile(dir / "sum.kolt", sum);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  } cases[] = {
      {{"list", (dir / "missing.kolt").string()}, 3, "missing.kolt"},
      {{"test", (dir / "bad.kolt").string()}, 4, "Can't recognize compressed file header"},
      {{"test", (dir / "sum.kolt").string()}, 4, "Bad checksum during expansion"},
      {{"extract", "-C", (dir / "o").string(), (dir / "sum.kolt").string()}, 4, "Bad checksum"},
      {{"create", "-m", "zip", (dir / "x.kolt").string(), (dir / "bad.kolt").string()},
       2,
       "unknown method"},
      {{"frobnicate"}, 2, ""},
  };
  for (const auto& c : cases) {
    auto r = Kolt(c.args);
    EXPECT_EQ(r.exit_code, c.status) << c.args[0] << ": " << r.err;
    // An empty text is found in any output, so the frobnicate case checks the status alone.
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    // Usage errors need not begin with the program's name; the other failures must, with nothing
    // printed before it.
    if (c.status != 2) {
      EXPECT_EQ(r.err.rfind("kolt: ", 0), 0u) << r.err;
    }
  }
  // The unknown method must be refused before the output is opened, or an empty x.kolt would be
  // left behind.
  EXPECT_FALSE(fs::exists(dir / "x.kolt"));
}

// A reader of standard output that has gone away (a pipe whose reading end
// is closed) is a failed write on both hosts: status 3 and one line that
// names standard output, never a death by SIGPIPE. An input the command
// does not read costs the test runner nothing either.
TEST(KoltCli, ClosedStandardOutputIsAWriteError) {
  test::ScratchDir dir;
  test::WriteFile(dir / "a.kolt", test::kFiftyFourByteArchive);
  test::WriteFile(dir / "big", test::RandomBytes(300000, 5));
  auto big = Kolt({"create", "-q", (dir / "big.kolt").string(), "-C", dir.path().string(), "big"});
  ASSERT_EQ(big.exit_code, 0) << big.err;
  const std::string a = (dir / "a.kolt").string();
  // 1 MiB is more than a pipe holds by default on Linux, so a runner feeding it through one cannot
  // finish when the command never reads. It goes to commands that have no use for standard input.
  const std::string unread(1 << 20, 'x');
  const struct {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {{"list", a}, {}},
      {{"list", "-1", a}, unread},
      {{"list", "--json", a}, {}},
      {{"test", a}, {}},
      {{"test", "--json", a}, {}},
      {{"cat", a, "a.txt"}, {}},
      {{"cat", (dir / "big.kolt").string(), "big"}, unread},
      {{"cat", "-", "a.txt"},
       std::string(test::kFiftyFourByteArchive.begin(), test::kFiftyFourByteArchive.end())},
      {{"create", "-q", "-", "-C", dir.path().string(), "big"}, {}},
      {{"encode", "-m", "lzh", (dir / "big").string()}, {}},
      {{"msgtable", "show", (dir / "big").string()}, {}},
      {{"--version"}, {}},
      {{"list", "--help"}, {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    auto r = Kolt(c.args, {.input = c.input, .output = test::ChildOutput::kClosedPipe});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.err.rfind("kolt: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    // Exactly one newline means one message: neither a second report at exit nor a silent failure
    // passes.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(KoltCli, RawRleStreams) {
  // The lengths are given because the data holds zero bytes, at which a string made from the
  // literal alone would end.
  std::string plain("\x41\x41\x41\x41\x42\x94\x94\x43\x43\x00\x00\x00", 12);
  // A run is the byte, the marker 0x94 and the full count: four 0x41 become 41 94 04 and three
  // zeros 00 94 03. A marker in the data becomes 94 00, and the pair of 0x43 stays as it is, being
  // shorter than a coded run. The 12 bytes thus become 13.
  std::string coded("\x41\x94\x04\x42\x94\x00\x94\x00\x43\x43\x00\x94\x03", 13);
  auto encoded = Kolt({"encode", "-m", "rle"}, {.input = plain});
  EXPECT_EQ(encoded.out, coded) << "status " << encoded.exit_code << ": " << encoded.err;
  auto decoded = Kolt({"decode", "-m", "rle", "--size", "12"}, {.input = coded});
  EXPECT_EQ(decoded.out, plain) << "status " << decoded.exit_code << ": " << decoded.err;
  std::string markers(1000, '\x94');
  // Markers are not joined into runs: each of the 1000 is written as 94 00, which gives 2000
  // bytes.
  EXPECT_EQ(Kolt({"encode", "-m", "rle"}, {.input = markers}).out.size(), 2000u)
      << "raw streams may grow";
  for (const char* cmd : {"create", "list", "test", "extract", "encode", "decode", "cat"}) {
    auto h = Kolt({cmd, "--help"});
    EXPECT_EQ(h.exit_code, 0) << cmd;
    EXPECT_NE(h.out.find("Usage"), std::string::npos) << cmd;
  }
}

// A run builds only the subcommands its first argument names; every
// subcommand `kolt --help` lists must still be found that way, its own
// help must be its own, and --version alone (answered before the parser is
// built) must say what the parser's flag says.
TEST(KoltCli, EverySubcommandListedRunsOnItsOwn) {
  auto top = Kolt({"--help"});
  ASSERT_EQ(top.exit_code, 0) << top.err;
  const std::size_t list = top.out.find("Subcommands:\n");
  ASSERT_NE(list, std::string::npos) << top.out;
  std::vector<std::string> names;
  std::size_t at = top.out.find('\n', list) + 1;
  // Takes the first word of each line indented by two blanks and stops at the first line that is
  // not. The listing must therefore keep one line to a subcommand, as a wrapped description would
  // be read as a name.
  while (at < top.out.size() && top.out.compare(at, 2, "  ") == 0) {
    const std::size_t start = top.out.find_first_not_of(' ', at);
    names.push_back(top.out.substr(start, top.out.find(' ', start) - start));
    at = top.out.find('\n', at) + 1;
  }
  // Guards the parsing above: were no names found, the loop below would check nothing and pass.
  EXPECT_GE(names.size(), 11u) << top.out;
  for (const std::string& name : names) {
    auto h = Kolt({name, "--help"});
    EXPECT_EQ(h.exit_code, 0) << name << ": " << h.err;
    // The blank after the name keeps a longer name that begins alike from matching.
    EXPECT_NE(h.out.find("Usage: kolt " + name + " "), std::string::npos) << name << ": " << h.out;
    // Looks for the heading with create below it, not the heading alone, because a command such as
    // msgtable has subcommands of its own to list.
    EXPECT_EQ(h.out.find("Subcommands:\n  create"), std::string::npos) << name;
  }
  auto sub = Kolt({"msgtable", "show", "--help"});
  EXPECT_EQ(sub.exit_code, 0) << sub.err;
  EXPECT_NE(sub.out.find("Usage: kolt msgtable show"), std::string::npos) << sub.out;

  const std::vector<std::string> versions[] = {{"--version"}, {"--version", "create"}};
  // With --help first, the early answer for --version alone does not apply, so this text comes
  // from the parser's flag and serves as the measure for the two runs below.
  const std::string said = Kolt({"--help", "--version"}).out;
  EXPECT_EQ(said.rfind("kolt ", 0), 0u) << said;
  for (const auto& args : versions) {
    auto v = Kolt(args);
    EXPECT_EQ(v.exit_code, 0) << args.size();
    EXPECT_EQ(v.out, said) << args.size();
    EXPECT_EQ(v.err, "") << args.size();
  }
}

}  // namespace
}  // namespace kolt
