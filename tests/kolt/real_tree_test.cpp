// SPDX-License-Identifier: MIT
// kolt create and extract a tree as users have them, on every host: files
// in the top folder after files in subfolders, several levels, umlaut
// names, empty and read-only files, summer and winter time stamps. The
// archive keeps that order, and extracting it (twice: the second time over
// the first) gives the tree back exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/host_files.h"
#include "tests/kolt/shown_names.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;

using test::Kolt;

constexpr std::int64_t kSummer = 1721044800;  // 2024-07-15 12:00:00 UTC
constexpr std::int64_t kWinter = 1705307410;  // 2024-01-15 08:30:10 UTC

struct TreeFile {
  std::string path;  // UTF-8, "/" between folders
  std::string content;
  std::int64_t time;
  bool read_only;
};

const std::vector<TreeFile> kTree = {
    {"a/x.txt", "in a folder first\n", kSummer, false},
    {"a/b/c/deep.txt", "three levels down\n", kWinter, false},
    {"a/b/leer", "", kSummer, false},
    {"Ordner mit \xC3\x9Cmlaut/\xC3\xA4\xC3\xB6\xC3\xBC.txt", "\xC3\xA4\n", kWinter, false},
    {"Ordner mit \xC3\x9Cmlaut/nur lesen.txt", "read only, inside\n", kSummer, true},
    {"b.txt", "at the top, after a folder\n", kSummer, false},
    {"empty", "", kWinter, false},
    {"Gr\xC3\xB6\xC3\x9F"
     "e.txt",
     "Gr\xC3\xBC\xC3\x9F"
     "e\n",
     kWinter, false},
    {"read-only.txt", "read only, at the top\n", kWinter, true},
    {"zz/last/file.bin", std::string(70000, 'z'), kSummer, false},
    {"zzz-top.txt", "the very last\n", kSummer, false},
};

void MakeTree(const fs::path& root) {
  for (const TreeFile& f : kTree) {
    fs::path p = root / FsPath(f.path);
    fs::create_directories(p.parent_path());
    test::WriteFile(p, f.content);
    test::SetModifiedTime(p, f.time);
    if (f.read_only) {
      fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
}

// Read-only files block the scratch folder's removal on Windows.
void MakeWritable(const fs::path& root) {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (e.is_regular_file()) {
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
  }
}

void ExpectSameTree(const fs::path& out) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file();
  EXPECT_EQ(files, kTree.size());
  for (const TreeFile& f : kTree) {
    SCOPED_TRACE(f.path);
    fs::path p = out / FsPath(f.path);
    ASSERT_TRUE(fs::is_regular_file(p));
    EXPECT_EQ(test::ReadFile(p), test::ToBytes(f.content));
    EXPECT_EQ(test::ModifiedTime(p), f.time);
    EXPECT_EQ(test::IsReadOnly(p), f.read_only);
  }
}

TEST(RealTree, CreateThenExtractGivesTheTreeBack) {
  test::ScratchDir work;
  MakeTree(work / "tree");
  for (const char* method : {"non", "auto"}) {
    SCOPED_TRACE(method);
    fs::path archive = work / (std::string(method) + ".kolt");
    test::RunResult made =
        Kolt({"create", "-q", "-m", method, FsText(archive), "-C", FsText(work / "tree"), "."},
             {.cwd = work.path()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The case that matters: a file at the top after one in a folder.
    test::RunResult listed = Kolt({"list", FsText(archive)});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::size_t in_folder = listed.out.find(test::ShownOnThisHost("a\\x.txt"));
    std::size_t at_top = listed.out.find("\nb.txt");
    ASSERT_NE(in_folder, std::string::npos) << listed.out;
    ASSERT_NE(at_top, std::string::npos) << listed.out;
    EXPECT_LT(in_folder, at_top) << listed.out;

    fs::path out = work / (std::string("out-") + method);
    for (int round = 1; round <= 2; ++round) {
      // A stream, not string concatenation: i686 GCC 12 warns falsely there.
      SCOPED_TRACE(testing::Message() << "extraction " << round);
      test::RunResult r = Kolt({"extract", "-q", "-C", FsText(out), FsText(archive)});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      ExpectSameTree(out);
    }
    MakeWritable(out);
  }
  MakeWritable(work / "tree");
}

}  // namespace
}  // namespace kolt
