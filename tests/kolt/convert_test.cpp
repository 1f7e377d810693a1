// SPDX-License-Identifier: MIT
// kolt convert writes tar, tar.gz and zip files that bsdtar lists and
// bsdtar, GNU tar, 7z and unzip unpack into exactly the tree that was archived (umlaut names,
// times, the read-only bit), decodes locked entries with the key and refuses them by name without
// it, and leaves out unsafe names and damaged entries with a non-zero status.
// Under Wine the Linux readers are out of reach: kolt.exe's own side runs
// here, and .ci/windows-cross-check reads its outputs with them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "archiver/write/archive_writer.h"
#include "platform/host_files.h"
#include "tests/kolt/archive_readers.h"
#include "tests/kolt/shown_names.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;

using test::Kolt;
const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};  // for bsdtar's names

std::string Bsdtar() {
  std::string path = test::FindProgram("bsdtar");
  if (path.empty() && test::InCi()) ADD_FAILURE() << "bsdtar is required in CI";
  return path;
}

// Nested folders, an empty file, umlaut names, a read-only file, an odd
// second, and an entry larger than what convert keeps in memory.
void MakeTree(const fs::path& root) {
  fs::create_directories(root / "sub" / "deeper");
  fs::create_directories(root / FsPath("Ordner mit Ümlaut"));
  test::WriteFile(root / FsPath("Größe.txt"), std::string("Grüße\n"));
  test::WriteFile(root / "empty", test::Bytes{});
  test::WriteFile(root / "sub" / "text.txt", test::TextBytes(200000, 1));
  test::WriteFile(root / "sub" / "deeper" / "big.bin", test::BinaryBytes(6 << 20, 2));
  test::WriteFile(root / "sub" / "deeper" / "random.bin", test::RandomBytes(100000, 3));
  test::WriteFile(root / FsPath("Ordner mit Ümlaut") / "runs", test::RunBytes(500000, 4));
  fs::permissions(root / FsPath("Größe.txt"), fs::perms::owner_read | fs::perms::group_read);
  test::SetModifiedTime(root / "sub" / "text.txt", 1700000001);
}

std::set<std::string> Files(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.insert(FsGenericText(fs::relative(e.path(), root)));
  }
  return files;
}

void ExpectSameTree(const fs::path& a, const fs::path& b, const std::string& what) {
  ASSERT_EQ(Files(a), Files(b)) << what;
  for (const std::string& rel : Files(a)) {
    const fs::path pa = a / FsPath(rel), pb = b / FsPath(rel);
    EXPECT_EQ(test::ReadFile(pa), test::ReadFile(pb)) << what << ": " << rel;
    // A 2-second grain.
    EXPECT_EQ(test::ModifiedTime(pa) / 2, test::ModifiedTime(pb) / 2) << what << ": " << rel;
    EXPECT_EQ(test::IsReadOnly(pa), test::IsReadOnly(pb)) << what << ": " << rel;
  }
}

TEST(KoltConvert, RoundTripsATreeThroughEveryReader) {
  const std::string bsdtar = Bsdtar();  // without it, only kolt's side is checked
  test::ScratchDir dir;
  MakeTree(dir / "tree");
  const std::vector<std::string> key = {"KOLT_KEY=0x1234ABCD"};
  std::string archive = (dir / "a.kolt").string();
  auto c = Kolt({"create", "-q", archive, "-C", (dir / "tree").string(), "."}, {.env = key});
  ASSERT_EQ(c.exit_code, 0) << c.err;

  struct Case {
    std::string file;
    test::Bytes magic;
    std::size_t magic_at;
  } cases[] = {
      {"out.tar", test::ToBytes("ustar"), 257},
      {"out.tar.gz", {0x1F, 0x8B}, 0},
      {"out.zip", test::ToBytes("PK"), 0},
  };
  for (const Case& k : cases) {
    fs::path out = dir / k.file;
    auto r = Kolt({"convert", "-q", archive, out.string()}, {.env = key});
    ASSERT_EQ(r.exit_code, 0) << k.file << ": " << r.err;
    test::Bytes bytes = test::ReadFile(out);
    ASSERT_GT(bytes.size(), k.magic_at + k.magic.size());
    EXPECT_TRUE(std::equal(k.magic.begin(), k.magic.end(), bytes.begin() + k.magic_at)) << k.file;
    if (bsdtar.empty()) continue;

    auto list = test::RunProgram({bsdtar, "-tvf", out.string()}, {}, kUtf8);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    for (const char* name :
         {"Größe.txt", "Ordner mit Ümlaut/runs", "sub/deeper/big.bin", "empty"}) {
      EXPECT_NE(list.out.find(name), std::string::npos) << k.file << ": " << name << "\n"
                                                        << list.out;
    }
    std::size_t line = list.out.find("Größe.txt");
    std::size_t begin = list.out.rfind('\n', line);
    begin = begin == std::string::npos ? 0 : begin + 1;
    EXPECT_EQ(list.out.compare(begin, 10, "-r--r--r--"), 0) << list.out;

    for (const std::string& reader : test::ReadersOf(out)) {
      if (test::FindProgram(reader).empty()) {
        if (test::InCi()) ADD_FAILURE() << reader << " is required in CI";
        continue;
      }
      fs::path unpacked = dir / (k.file + "-" + reader);
      fs::create_directories(unpacked);
      auto x = test::UnpackWith(reader, out, unpacked);
      ASSERT_EQ(x.exit_code, 0) << reader << ": " << x.out << x.err;
      ExpectSameTree(dir / "tree", unpacked, k.file + " by " + reader);
    }
  }

  // Without the key the locked entries are refused by name; the others
  // still go out.
  fs::path out = dir / "nokey.tar";
  auto r = Kolt({"convert", "-q", archive, out.string()});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  for (const char* name : {"Ordner mit Ümlaut\\runs", "sub\\text.txt", "sub\\deeper\\big.bin"}) {
    EXPECT_NE(r.err.find(test::ShownOnThisHost(name) + ": File locked -- valid key required"),
              std::string::npos)
        << name << "\n"
        << r.err;
  }
  EXPECT_NE(r.err.find("entries not converted"), std::string::npos) << r.err;
  if (bsdtar.empty()) return;
  auto list = test::RunProgram({bsdtar, "-tf", out.string()}, {}, kUtf8);
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("sub/deeper/random.bin"), std::string::npos) << "stored, not locked";
  EXPECT_EQ(list.out.find("text.txt"), std::string::npos) << list.out;
}

TEST(KoltConvert, LeavesOutUnsafeNamesAndDamagedEntries) {
  const std::string bsdtar = Bsdtar();  // without it, the output's names go unread
  test::ScratchDir dir;
  fs::path archive = dir / "a.kolt";
  struct Entry {
    std::string name;        // as stored
    std::string refused_as;  // what the message shows on this host, empty when written
    std::string written_as;  // name in the output
  } entries[] = {
      {"..\\evil.txt", test::ShownOnThisHost("..\\evil.txt"), ""},
      {"\\abs.txt", test::ShownOnThisHost("\\abs.txt"), ""},
      {"C:drive.txt", "C:drive.txt", ""},
      {"ctl\x01.txt", "ctl\\x01.txt", ""},  // an escape, no separator
      {"folder\\", test::ShownOnThisHost("folder\\"), ""},
      {"good.txt", "", "good.txt"},
      {"a\\.\\b.txt", "", "a/b.txt"},
      {"bad.txt", "", ""},  // its checksum is spoiled below
  };
  {
    TFileStream out(archive.string(), TFileStream::Mode::kCreate, true);
    ArchiveWriter::Options options;
    options.method = WriteMethod::kRle;
    ArchiveWriter writer(out, options);
    for (const Entry& e : entries) {
      TMemoryStream data(test::RunBytes(3000, 5));
      writer.AddStream(data, e.name, 0x20216000, 0x20);
    }
    writer.Finish();
  }
  // Flip the stored checksum of the last entry: its header is the last but
  // one record before its name and data.
  test::Bytes bytes = test::ReadFile(archive);
  std::int64_t at = 21;
  for (std::size_t i = 0; i + 1 < std::size(entries); ++i) {
    std::int32_t csize =
        bytes[at + 12] | bytes[at + 13] << 8 | bytes[at + 14] << 16 | bytes[at + 15] << 24;
    at += 25 + static_cast<std::int64_t>(bytes[at]) + csize;
  }
  bytes[at + 17] ^= 0x01;
  test::WriteFile(archive, bytes);

  fs::path out = dir / "out.zip";
  auto r = Kolt({"convert", archive.string(), out.string()});
  EXPECT_EQ(r.exit_code, 4) << "the worst of refusals (1) and damage (4)\n" << r.err;
  for (const Entry& e : entries) {
    if (e.refused_as.empty()) continue;
    EXPECT_NE(r.err.find("refusing \"" + e.refused_as + "\""), std::string::npos)
        << e.refused_as << "\n"
        << r.err;
  }
  EXPECT_NE(r.err.find("bad.txt: Bad checksum during expansion"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("6 of 8 entries not converted"), std::string::npos) << r.err;
  if (!bsdtar.empty()) {
    auto list = test::RunProgram({bsdtar, "-tf", out.string()}, {}, kUtf8);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    std::string written;
    for (const Entry& e : entries) {
      if (!e.written_as.empty()) written += e.written_as + "\n";
    }
    EXPECT_EQ(list.out, written);
  }

  // Not a format it knows, or the archive itself: nothing is written.
  EXPECT_EQ(Kolt({"convert", archive.string(), (dir / "out.rar").string()}).exit_code, 2);
  EXPECT_FALSE(fs::exists(dir / "out.rar"));
  fs::copy_file(archive, dir / "same.tar");
  auto same = Kolt({"convert", (dir / "same.tar").string(), (dir / "same.tar").string()});
  EXPECT_EQ(same.exit_code, 2) << same.err;
  EXPECT_EQ(test::ReadFile(dir / "same.tar"), bytes);
}

}  // namespace
}  // namespace kolt

namespace kolt {
namespace {

// A zip of more entries than the classic end record counts (65,535) and a
// central directory larger than the writer keeps in memory: bsdtar and
// unzip read every entry, names and contents intact, from the zip64 end
// records and the directory spooled beside the output (and removed).
TEST(KoltConvert, ZipOfManyEntriesHasEveryOne) {
  std::string bsdtar = Bsdtar();
  if (bsdtar.empty()) GTEST_SKIP() << "bsdtar not installed";
  test::ScratchDir dir;
  constexpr int kEntries = 70000;
  fs::path archive = dir / "many.kolt";
  {
    TFileStream out(archive.string(), TFileStream::Mode::kCreate, true);
    ArchiveWriter writer(out, {.method = WriteMethod::kStored});
    for (int i = 0; i < kEntries; ++i) {
      char name[32], text[32];
      std::snprintf(name, sizeof name, "d%d\\f%d", i % 100, i);
      std::snprintf(text, sizeof text, "entry %d\n", i);
      TMemoryStream data(test::ToBytes(i % 2 == 0 ? std::string(text) : std::string()));
      writer.AddStream(data, name, 0x20216000, 0x20);
    }
    writer.Finish();
  }
  fs::path out = dir / "out" / "many.zip";
  fs::create_directories(out.parent_path());
  auto r = test::Kolt({"convert", "-q", archive.string(), out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the zip is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
  auto list = test::RunProgram({bsdtar, "-tf", out.string()}, {}, kUtf8);
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), kEntries);
  EXPECT_EQ(list.out.substr(0, 6), "d0/f0\n");
  fs::path tree = dir / "tree";
  fs::create_directories(tree);
  auto x = test::RunProgram(
      {bsdtar, "-xf", out.string(), "-C", tree.string(), "d7/f69907", "d8/f69908"}, {}, kUtf8);
  ASSERT_EQ(x.exit_code, 0) << x.err;
  EXPECT_EQ(test::ReadFile(tree / "d8" / "f69908"), test::ToBytes("entry 69908\n"));
  EXPECT_TRUE(test::ReadFile(tree / "d7" / "f69907").empty());
  std::string unzip = test::FindProgram("unzip");
  if (!unzip.empty()) {
    auto t = test::RunProgram({unzip, "-tq", out.string()});
    EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
  }
}

}  // namespace
}  // namespace kolt

namespace kolt {
namespace {

// POSIX seconds of a UTC calendar time.
std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  // Days from 1970-01-01 of the civil date, March-based years.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = std::int64_t{era} * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Every date a DOS time stamp holds reaches the files unzip, bsdtar and 7z
// unpack from a converted zip: a 32-bit Unix stamp where it holds the time
// (past 2038 too: the readers take it unsigned), the DOS date alone past
// 2106-02-07 06:28:15, where the stamp would wrap to the 1970s.
TEST(KoltConvert, ZipDatesUpTo2107) {
  const struct {
    const char* name;
    int year, month, day, hour, minute, second;
  } dates[] = {
      {"2037", 2037, 6, 1, 12, 0, 0},
      {"2039", 2039, 6, 1, 12, 0, 0},
      {"2106-jan", 2106, 1, 1, 12, 0, 0},
      {"2106-last-fit", 2106, 2, 7, 6, 28, 14},
      {"2106-first-past", 2106, 2, 7, 6, 28, 16},
      {"2106-dec", 2106, 12, 31, 12, 0, 0},
      {"2107", 2107, 12, 31, 23, 59, 58},
  };
  test::ScratchDir dir;
  const fs::path archive = dir / "dates.kolt";
  {
    TFileStream out(archive.string(), TFileStream::Mode::kCreate, true);
    ArchiveWriter writer(out, {});
    for (const auto& d : dates) {
      const auto dos =
          static_cast<std::uint32_t>((d.year - 1980) << 25 | d.month << 21 | d.day << 16 |
                                     d.hour << 11 | d.minute << 5 | d.second / 2);
      TMemoryStream data(test::ToBytes(d.name));
      writer.AddStream(data, d.name, dos, 0x20);
    }
    writer.Finish();
  }
  // DOS times are local: one zone for kolt and every reader.
  const std::vector<std::string> env = {"TZ=UTC", "LC_ALL=C.UTF-8"};
  const fs::path zip = dir / "dates.zip";
  auto r = test::Kolt({"convert", "-q", archive.string(), zip.string()}, {.env = env});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const struct {
    const char* program;
    std::vector<std::string> args;  // the zip and the target folder follow
    bool one_day_late_past_2100;    // its DOS dates count 2100 as a leap year
  } readers[] = {
      {"unzip", {"-qq", "-o"}, true},
      {"bsdtar", {"-xf"}, false},
      {"7z", {"x", "-y", "-bd"}, false},
  };
  int ran = 0;
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.program);
    const std::string program = test::FindProgram(reader.program);
    if (program.empty()) continue;
    const fs::path target = dir / reader.program;
    fs::create_directories(target);
    std::vector<std::string> args = {program};
    args.insert(args.end(), reader.args.begin(), reader.args.end());
    if (std::string(reader.program) == "unzip") {
      args.insert(args.end(), {zip.string(), "-d", target.string()});
    } else if (std::string(reader.program) == "bsdtar") {
      args.insert(args.end(), {zip.string(), "-C", target.string()});
    } else {
      args.insert(args.end(), {"-o" + target.string(), zip.string()});
    }
    auto x = test::RunProgram(args, {}, env);
    ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
    ++ran;
    for (const auto& d : dates) {
      SCOPED_TRACE(d.name);
      const std::int64_t expected = UtcSeconds(d.year, d.month, d.day, d.hour, d.minute, d.second);
      const std::int64_t got = test::ModifiedTime(target / d.name);
      if (reader.one_day_late_past_2100 && got == expected + 86400 && d.year > 2100 &&
          expected > 0xFFFFFFFFLL) {
        continue;  // the reader's calendar, not the zip: the stamp was left out
      }
      EXPECT_EQ(got, expected);
    }
  }
  if (ran == 0) GTEST_SKIP() << "no zip reader installed";
}

// The output's format comes from --format, else from its name; standard
// output ("-") needs --format, and a name kolt cannot tell needs it too.
TEST(KoltConvert, FormatOptionAndStandardOutput) {
  test::ScratchDir dir;
  const std::string archive = (dir / "a.kolt").string();
  test::WriteFile(dir / "a.txt", test::TextBytes(5000, 1));
  auto c = Kolt({"create", "-q", archive, (dir / "a.txt").string()});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  const std::string tar = "ustar", gzip = "\x1f\x8b", zip = "PK\x03\x04";
  struct Case {
    std::vector<std::string> args;  // after "convert ARCHIVE"
    int expected;
    std::string written;  // a file the output goes to; "" for standard output
    std::string magic;    // what the output holds at offset (tar: 257), "" for no output
    std::string err;      // a part of standard error, for a refusal
  } cases[] = {
      {{"-", "--format", "tar"}, 0, "", tar, ""},
      {{"-", "--format", "tgz"}, 0, "", gzip, ""},
      {{"--format", "zip", "-"}, 0, "", zip, ""},
      {{"out.bin", "--format", "zip"}, 0, "out.bin", zip, ""},
      {{"out.zip", "--format", "tar"}, 0, "out.zip", tar, ""},
      {{"out.tgz"}, 0, "out.tgz", gzip, ""},
      {{"-"}, 2, "", "", "give --format"},
      {{"out.bin"}, 2, "out.bin", "", "cannot tell the format of"},
      {{"out.tar", "--format", "rar"}, 2, "out.tar", "", "unknown format \"rar\""},
  };
  for (const Case& k : cases) {
    std::string shown;
    for (const std::string& a : k.args) shown += a + " ";
    SCOPED_TRACE(shown);
    if (!k.written.empty()) fs::remove(dir / k.written);
    std::vector<std::string> args = {"convert", "-q", archive};
    args.insert(args.end(), k.args.begin(), k.args.end());
    auto r = Kolt(args, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, k.expected) << r.err;
    if (!k.err.empty()) {
      EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
    }
    if (k.magic.empty()) {
      EXPECT_EQ(r.out, "");
      if (!k.written.empty()) {
        EXPECT_FALSE(fs::exists(dir / k.written));
      }
      continue;
    }
    const std::string output = k.written.empty() ? r.out : test::ReadText(dir / k.written);
    if (!k.written.empty()) {
      EXPECT_EQ(r.out, "");
    }
    const std::size_t at = k.magic == tar ? 257 : 0;
    ASSERT_GT(output.size(), at + k.magic.size());
    EXPECT_EQ(output.substr(at, k.magic.size()), k.magic);
  }
  // Standard output takes the bytes untouched (no line ends made CR LF on
  // Windows): the same as the file of that format.
  for (const char* format : {"tar", "tgz", "zip"}) {
    SCOPED_TRACE(format);
    const std::string file = std::string("same.") + format;
    auto to_file = Kolt({"convert", "-q", "--format", format, archive, file}, {.cwd = dir.path()});
    ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
    auto to_stdout = Kolt({"convert", "-q", "--format", format, archive, "-"});
    ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_TRUE(to_stdout.out == test::ReadText(dir / file));
  }
}

}  // namespace
}  // namespace kolt

namespace kolt {
namespace {

std::uint32_t Le(const test::Bytes& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Each member's name and method, from the central directory (the zip ends
// in its end record, no comment).
std::map<std::string, int> ZipMethods(const test::Bytes& zip) {
  std::map<std::string, int> methods;
  const std::size_t end = zip.size() - 22;
  std::size_t at = Le(zip, end + 16, 4);
  for (std::uint32_t i = 0, n = Le(zip, end + 10, 2); i < n; ++i) {
    EXPECT_EQ(Le(zip, at, 4), 0x02014B50u);
    const std::size_t name = Le(zip, at + 28, 2), extra = Le(zip, at + 30, 2);
    methods[std::string(zip.begin() + static_cast<std::ptrdiff_t>(at + 46),
                        zip.begin() + static_cast<std::ptrdiff_t>(at + 46 + name))] =
        static_cast<int>(Le(zip, at + 10, 2));
    at += 46 + name + extra + Le(zip, at + 32, 2);
  }
  return methods;
}

// A member is stored when deflate does not make it smaller (a few bytes, an
// empty file, incompressible data) and deflated else, held in memory or, past
// what the writer holds, probed first; whether the archive stored or coded
// the entry makes no difference. Every reader unpacks each intact.
TEST(KoltConvert, ZipStoresWhatDeflateDoesNotShrink) {
  const struct {
    const char* name;
    test::Bytes data;
    int method;
  } cases[] = {
      {"four", test::ToBytes("abcd"), 0},
      {"empty", {}, 0},
      {"one", test::ToBytes("x"), 0},
      {"random", test::RandomBytes(100000, 7), 0},
      {"text", test::TextBytes(100000, 8), 8},
      {"runs", test::RunBytes(64, 9), 8},
      {"large-text", test::TextBytes(5 << 20, 10), 8},
      {"large-random", test::RandomBytes(5 << 20, 11), 0},
  };
  test::ScratchDir dir;
  for (WriteMethod method : {WriteMethod::kLh5, WriteMethod::kStored}) {
    SCOPED_TRACE(method == WriteMethod::kStored ? "stored in the archive"
                                                : "coded where it shrinks");
    const fs::path archive = dir / "a.kolt";
    {
      TFileStream out(archive.string(), TFileStream::Mode::kCreate, true);
      ArchiveWriter writer(out, {.method = method});
      for (const auto& c : cases) {
        TMemoryStream data(c.data);
        writer.AddStream(data, c.name, 0x5A216000, 0x20);
      }
      writer.Finish();
    }
    const fs::path zip = dir / (method == WriteMethod::kStored ? "stored.zip" : "coded.zip");
    auto r = Kolt({"convert", "-q", archive.string(), zip.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::map<std::string, int> methods = ZipMethods(test::ReadFile(zip));
    for (const auto& c : cases) {
      ASSERT_EQ(methods.count(c.name), 1u) << c.name;
      EXPECT_EQ(methods.at(c.name), c.method) << c.name;
    }
    for (const std::string& reader : test::ReadersOf(zip)) {
      SCOPED_TRACE(reader);
      if (test::FindProgram(reader).empty()) {
        if (test::InCi()) ADD_FAILURE() << reader << " is required in CI";
        continue;
      }
      const fs::path target = dir / (zip.stem().string() + "-" + reader);
      fs::create_directories(target);
      auto x = test::UnpackWith(reader, zip, target);
      ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
      for (const auto& c : cases) EXPECT_EQ(test::ReadFile(target / c.name), c.data) << c.name;
    }
    if (std::string unzip = test::FindProgram("unzip"); !unzip.empty()) {
      auto t = test::RunProgram({unzip, "-tq", zip.string()});
      EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    }
  }
}

}  // namespace
}  // namespace kolt
