// SPDX-License-Identifier: MIT
// The extractor below a target folder whose name the archive's code page
// or 255 characters cannot hold: a profile folder in Cyrillic, Polish or
// CJK letters, a path past every DOS length. Only the entry names are the
// archive's; the folder is the host's, and a file below it is made, kept
// and refused as below any other.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiver/api/extractor.h"
#include "platform/host_files.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"

namespace kolt::api {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kStamp = 0x4A2C5A10;  // 2017-01-12 11:16:32
constexpr std::uint16_t kReadOnly = 0x01;

// A small tree as a release ships it: nested folders, a read-only file,
// one entry large enough to go to a worker, and two names no run writes.
std::vector<test::RawEntry> Tree() {
  std::vector<test::RawEntry> entries = {
      test::StoredEntry("readme.txt", "read me"),
      test::StoredEntry("docs\\guide\\intro.txt", "intro"),
      test::StoredEntry("bin\\tool.dat", std::string(20000, 't')),
      test::StoredEntry("docs\\licence.txt", "licence"),
      test::StoredEntry("..\\escaped.txt", "out"),
      test::StoredEntry("\\absolute.txt", "abs"),
  };
  for (test::RawEntry& e : entries) e.header.DateTime = kStamp;
  entries[3].header.Attributes = 0x20 | kReadOnly;
  return entries;
}

struct Written {
  const char* name;  // below the target folder
  std::size_t size;  // bytes
  bool read_only;    // the attribute kept
};
constexpr Written kWritten[] = {
    {"readme.txt", 7, false},
    {"docs/guide/intro.txt", 5, false},
    {"bin/tool.dat", 20000, false},
    {"docs/licence.txt", 7, true},
};

// A folder of many parts, past 300 characters in all.
std::string LongFolder() {
  std::string path;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) path += '/';
    path += test::Numbered(std::string(50, 'p'), static_cast<std::uint32_t>(i));
  }
  return path;
}

fs::path Below(const fs::path& folder, std::string_view name) {
  return FsLongPath(folder / FsPath(std::string(name)));
}

// One run into folder from the archive file, on threads.
ExtractSummary ExtractInto(const fs::path& archive, const fs::path& folder, unsigned threads,
                           ExistingFile existing = ExistingFile::kReplace) {
  ExtractOptions o;
  o.target_folder = FsText(folder);
  o.threads = threads;
  o.existing = existing;
  Extractor x(o);
  EXPECT_EQ(x.target_folder(), FsText(folder.lexically_normal()));
  TFileStream stream(FsText(archive), TFileStream::Mode::kOpenRead, true);
  x.open(stream);
  return x.run();
}

TEST(ExtractorHostFolder, AFolderOfAnyCharactersOrLengthTakesTheTree) {
  const struct {
    const char* what;
    std::string folder;  // UTF-8, below the scratch folder
  } folders[] = {
      {"Cyrillic", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD/out"},  // Иван/out
      {"Polish", "\xC5\x81\xC3\xB3\x64\xC5\xBATest"},        // ŁódźTest
      {"CJK", "\xE6\xB8\xAC\xE8\xA9\xA6"},                   // 測試
      {"long", LongFolder()},
  };
  test::ScratchDir dir;
  const fs::path archive = dir / "tree.kolt";
  std::vector<test::RawEntry> tree = Tree();
  test::WriteFile(archive, test::BuildArchive(tree, test::TotalOf(tree)));
  for (const auto& c : folders) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      const fs::path folder = dir.path() / std::to_string(threads) / FsPath(c.folder);
      if (c.what == std::string("long")) {
        ASSERT_GT(FsText(folder).size(), 300u);
      }
      ExtractSummary s = ExtractInto(archive, folder, threads);
      EXPECT_EQ(s.written, 4);
      EXPECT_EQ(s.refused, 2);  // "..", and an absolute name that is not let out
      for (const Written& w : kWritten) {
        SCOPED_TRACE(w.name);
        const std::optional<HostFileInfo> info = QueryHostFile(FsText(Below(folder, w.name)));
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->size, static_cast<std::int64_t>(w.size));
        EXPECT_EQ(info->dos_date_time, kStamp);
        EXPECT_EQ((info->attributes & kReadOnly) != 0, w.read_only);
      }
      EXPECT_FALSE(fs::exists(Below(folder.parent_path(), "escaped.txt")));
      EXPECT_FALSE(fs::exists(Below(folder, "escaped.txt")));

      // What stands there is kept by either policy, changed or not.
      test::WriteFile(Below(folder, "readme.txt"), "mine");
      for (ExistingFile keep : {ExistingFile::kKeep, ExistingFile::kSkip}) {
        s = ExtractInto(archive, folder, threads, keep);
        EXPECT_EQ(s.written, 0);
        EXPECT_EQ(s.kept, 4);
        EXPECT_EQ(s.refused, 2);
        EXPECT_EQ(test::ReadText(Below(folder, "readme.txt")), "mine");
      }
      // Replaced, a read-only file in the way aside (removed first, as the
      // extractor removes any file it replaces).
      s = ExtractInto(archive, folder, threads);
      EXPECT_EQ(s.written, 4);
      EXPECT_EQ(test::ReadText(Below(folder, "readme.txt")), "read me");
      fs::permissions(Below(folder, "docs/licence.txt"), fs::perms::owner_write,
                      fs::perm_options::add);
    }
  }
}

#ifndef _WIN32
// Inside the component a backslash separates folders, so a POSIX folder
// named with one is still refused, whatever else its name holds.
TEST(ExtractorHostFolder, ABackslashInTheFolderIsStillRefused) {
  test::ScratchDir dir;
  for (const char* name : {"plain\\x", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\x"}) {
    ExtractOptions o;
    o.target_folder = FsText(dir.path() / name);
    EXPECT_THROW(Extractor{o}, EInvalidOptions) << name;
    EXPECT_FALSE(fs::exists(dir.path() / name));
  }
}
#endif

}  // namespace
}  // namespace kolt::api
