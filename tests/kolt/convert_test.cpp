// SPDX-License-Identifier: MIT
// kolt convert writes tar, tar.gz and zip files that bsdtar lists and
// unpacks into exactly the tree that was archived (umlaut names, times,
// the read-only bit), decodes locked entries with the key and refuses them
// by name without it, and leaves out unsafe names and damaged entries with
// a non-zero status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "archiver/writer/archive_writer.h"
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
  fs::create_directories(root / "Ordner mit Ümlaut");
  test::WriteFile(root / "Größe.txt", std::string("Grüße\n"));
  test::WriteFile(root / "empty", test::Bytes{});
  test::WriteFile(root / "sub" / "text.txt", test::TextBytes(200000, 1));
  test::WriteFile(root / "sub" / "deeper" / "big.bin", test::BinaryBytes(6 << 20, 2));
  test::WriteFile(root / "sub" / "deeper" / "random.bin", test::RandomBytes(100000, 3));
  test::WriteFile(root / "Ordner mit Ümlaut" / "runs", test::RunBytes(500000, 4));
  fs::permissions(root / "Größe.txt", fs::perms::owner_read | fs::perms::group_read);
  struct timespec times[2] = {{1700000001, 0}, {1700000001, 0}};
  ::utimensat(AT_FDCWD, (root / "sub" / "text.txt").c_str(), times, 0);
}

std::set<std::string> Files(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
  }
  return files;
}

void ExpectSameTree(const fs::path& a, const fs::path& b, const std::string& what) {
  ASSERT_EQ(Files(a), Files(b)) << what;
  for (const std::string& rel : Files(a)) {
    EXPECT_EQ(test::ReadFile(a / rel), test::ReadFile(b / rel)) << what << ": " << rel;
    struct stat sa {
    }, sb{};
    ::stat((a / rel).c_str(), &sa);
    ::stat((b / rel).c_str(), &sb);
    EXPECT_EQ(sa.st_mtime / 2, sb.st_mtime / 2) << what << ": " << rel;  // a 2-second grain
    EXPECT_EQ((sa.st_mode & 0200) == 0, (sb.st_mode & 0200) == 0) << what << ": " << rel;
  }
}

TEST(KoltConvert, RoundTripsATreeThroughBsdtar) {
  std::string bsdtar = Bsdtar();
  if (bsdtar.empty()) GTEST_SKIP() << "bsdtar not installed";
  test::ScratchDir dir;
  MakeTree(dir / "tree");
  const std::vector<std::string> key = {"KOLT_KEY=0x1234ABCD"};
  std::string archive = (dir / "a.kolt").string();
  auto c = Kolt({"create", "-q", archive, (dir / "tree").string()}, {.env = key});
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

    fs::path unpacked = dir / (k.file + "-x");
    fs::create_directories(unpacked);
    auto x = test::RunProgram({bsdtar, "-xf", out.string(), "-C", unpacked.string()}, {}, kUtf8);
    ASSERT_EQ(x.exit_code, 0) << x.err;
    ExpectSameTree(dir / "tree", unpacked, k.file);
  }

  // Without the key the locked entries are refused by name; the others
  // still go out.
  fs::path out = dir / "nokey.tar";
  auto r = Kolt({"convert", "-q", archive, out.string()});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  for (const char* name : {"Ordner mit Ümlaut\\runs", "sub\\text.txt", "sub\\deeper\\big.bin"}) {
    EXPECT_NE(r.err.find(std::string(name) + ": File locked -- valid key required"),
              std::string::npos)
        << name << "\n"
        << r.err;
  }
  EXPECT_NE(r.err.find("entries not converted"), std::string::npos) << r.err;
  auto list = test::RunProgram({bsdtar, "-tf", out.string()}, {}, kUtf8);
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("sub/deeper/random.bin"), std::string::npos) << "stored, not locked";
  EXPECT_EQ(list.out.find("text.txt"), std::string::npos) << list.out;
}

TEST(KoltConvert, LeavesOutUnsafeNamesAndDamagedEntries) {
  std::string bsdtar = Bsdtar();
  if (bsdtar.empty()) GTEST_SKIP() << "bsdtar not installed";
  test::ScratchDir dir;
  fs::path archive = dir / "a.kolt";
  struct Entry {
    std::string name;        // as stored
    std::string refused_as;  // what the message shows, empty when written
    std::string written_as;  // name in the output
  } entries[] = {
      {"..\\evil.txt", "..\\evil.txt", ""}, {"\\abs.txt", "\\abs.txt", ""},
      {"C:drive.txt", "C:drive.txt", ""},   {"ctl\x01.txt", "ctl\\x01.txt", ""},
      {"folder\\", "folder\\", ""},         {"good.txt", "", "good.txt"},
      {"a\\.\\b.txt", "", "a/b.txt"},       {"bad.txt", "", ""},  // its checksum is spoiled below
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
  auto list = test::RunProgram({bsdtar, "-tf", out.string()}, {}, kUtf8);
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::string written;
  for (const Entry& e : entries) {
    if (!e.written_as.empty()) written += e.written_as + "\n";
  }
  EXPECT_EQ(list.out, written);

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
