// SPDX-License-Identifier: MIT
// kolt extract -C into a folder whose name the archive's code page or 255
// characters cannot hold, on both hosts: the tree arrives whole, a file in
// the way is kept as asked, and a hostile entry is refused as anywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host_files.h"
#include "tests/kolt/shown_names.h"
#include "tests/support/archive_builder.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

// A packed DOS time: the date half 0x4A2C holds year 37 from 1980, month 1 and day 12. Seconds are
// counted in twos, so 16 stands for 32 and no rounding comes in.
constexpr std::uint32_t kStamp = 0x4A2C5A10;  // 2017-01-12 11:16:32

// Six segments of 50 letters and a number, joined by five slashes, make over 305 characters. The
// path passes 255 while each segment stays a name that the host can hold.
std::string LongFolder() {
  std::string path;
  for (std::uint32_t i = 0; i < 6; ++i) {
    if (i > 0) path += '/';
    path += Numbered(std::string(50, 'q'), i);
  }
  return path;
}

// The name is UTF-8 with forward slashes. The checks reach into the tree through this function, as
// the long folder needs FsLongPath for them too.
fs::path Below(const fs::path& folder, const std::string& name) {
  return FsLongPath(folder / FsPath(name));
}

TEST(KoltExtractFolder, AnyFolderTheHostNamesTakesTheTree) {
  const struct {
    const char* what;
    std::string folder;  // UTF-8, below the scratch folder
  } folders[] = {
      {"Cyrillic", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD/out"},  // Иван/out
      {"Polish", "\xC5\x81\xC3\xB3\x64\xC5\xBATest"},        // ŁódźTest
      {"CJK", "\xE6\xB8\xAC\xE8\xA9\xA6"},                   // 測試
      {"long", LongFolder()},
  };
  ScratchDir dir;
  std::vector<RawEntry> entries = {
      StoredEntry("setup\\data\\a.txt", "alpha"),
      StoredEntry("setup\\b.bin", std::string(9000, 'b')),
      StoredEntry("setup\\locked.txt", "locked"),
      StoredEntry("..\\climb.txt", "x"),
  };
  for (RawEntry& e : entries) e.header.DateTime = kStamp;
  // The index belongs to locked.txt, so the order of the entries above matters. 0x21 is 0x01 for
  // read-only plus 0x20 for archive.
  entries[2].header.Attributes = 0x21;  // read-only, archive
  const fs::path archive = dir / "a.kolt";
  WriteFile(archive, BuildArchive(entries, TotalOf(entries)));
  for (const auto& c : folders) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.what) + ", -j " + jobs);
      // Each job count gets a tree of its own, so no run meets the files of another.
      const fs::path out = dir.path() / jobs / FsPath(c.folder);
      auto extract = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"extract", "-j", jobs};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-C", FsText(out), FsText(archive)});
        return Kolt(args);
      };
      RunResult r = extract({"-q"});
      // Status 1 comes from the entry with ".." alone; the other three must still arrive.
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find("refusing \"" + test::ShownOnThisHost("../climb.txt") +
                           "\": it has a \"..\" segment"),
                std::string::npos)
          << r.err;
      // The parent of the target is where the entry would land if its ".." were followed.
      EXPECT_FALSE(fs::exists(Below(out.parent_path(), "climb.txt")));
      EXPECT_EQ(ReadText(Below(out, "setup/data/a.txt")), "alpha");
      EXPECT_EQ(ReadFile(Below(out, "setup/b.bin")).size(), 9000u);
      const std::optional<HostFileInfo> locked =
          QueryHostFile(FsText(Below(out, "setup/locked.txt")));
      ASSERT_TRUE(locked.has_value());
      EXPECT_EQ(locked->dos_date_time, kStamp);
      EXPECT_NE(locked->attributes & 0x01, 0) << "read-only kept";

      // The changed content shows whether a second run wrote the file again. Both options leave it
      // alone, and the status is still only that of the refused entry.
      WriteFile(Below(out, "setup/data/a.txt"), std::string("mine"));
      for (const char* keep : {"--keep-existing", "--skip-old-files"}) {
        SCOPED_TRACE(keep);
        r = extract({keep});
        EXPECT_EQ(r.exit_code, 1) << r.err;  // the ".." entry
        EXPECT_EQ(ReadText(Below(out, "setup/data/a.txt")), "mine");
      }
      // Windows does not delete a read-only file, so write permission is given back to let the
      // tree be removed.
      fs::permissions(Below(out, "setup/locked.txt"), fs::perms::owner_write,
                      fs::perm_options::add);
    }
  }
}

}  // namespace
}  // namespace kolt::test
