// SPDX-License-Identifier: MIT
// TargetFolder creates and deletes only strictly below its folder: links,
// ".." and things that are not folders on the way are refused with the
// error class the expansion's failure table needs, and both ways of
// resolving names (the kernel's, one component at a time) agree.
#include "platform/target_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

enum class Outcome { kCreated, kLink, kCreateError, kInOutError };

// in/ is the folder; outside/victim must never change.
class TargetFolderTest : public ::testing::TestWithParam<TargetFolder::Resolution> {
 protected:
  void SetUp() override {
    fs::create_directories(in());
    fs::create_directories(root_ / "outside");
    test::WriteFile(victim(), std::string("bystander"));
    fs::create_directory_symlink(root_ / "outside", in() / "link");
    fs::create_symlink(victim(), in() / "file-link");
    test::WriteFile(in() / "blocker", std::string("a file"));
    test::WriteFile(in() / "ro", std::string("old"));
    ::chmod((in() / "ro").c_str(), 0444);
    fs::create_hard_link(victim(), in() / "hard");
    fs::create_directories(in() / "dir");
  }
  fs::path in() const { return root_ / "in"; }
  fs::path victim() const { return root_ / "outside" / "victim"; }
  TargetFolder Open() const { return TargetFolder(ShortString(in().string()), GetParam()); }

  void ExpectVictimUnchanged() const {
    EXPECT_EQ(test::ReadFile(victim()), test::ToBytes("bystander"));
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(root_ / "outside"); it != fs::directory_iterator(); ++it)
      ++n;
    EXPECT_EQ(n, 1u) << "nothing new outside";
  }

  test::ScratchDir root_;
};

TEST_P(TargetFolderTest, CreatesOnlyBelowTheFolder) {
  struct Case {
    std::string name;
    bool make_folders;
    Outcome outcome;
    const char* host;  // where a created file lies below in/
  } cases[] = {
      {"f.txt", false, Outcome::kCreated, "f.txt"},
      {"a\\b/c\\f.txt", true, Outcome::kCreated, "a/b/c/f.txt"},
      {".\\a\\\\.\\g.txt", true, Outcome::kCreated, "a/g.txt"},
      {"dir\\h.txt", false, Outcome::kCreated, "dir/h.txt"},
      {"missing\\f.txt", false, Outcome::kCreateError, ""},
      {"link\\new.txt", false, Outcome::kLink, ""},
      {"link\\deeper\\new.txt", true, Outcome::kLink, ""},
      {"..\\new.txt", true, Outcome::kLink, ""},
      {"a\\..\\..\\outside\\new.txt", true, Outcome::kLink, ""},
      // The host ends a name at a NUL, so the name is cut there first.
      {"..\0x\\new.txt"s, true, Outcome::kLink, ""},
      {"cut\0.txt\\more"s, false, Outcome::kCreated, "cut"},
      {"blocker\\x.txt", false, Outcome::kCreateError, ""},
      {"blocker\\x.txt", true, Outcome::kInOutError, ""},
      {"ro", false, Outcome::kCreateError, ""},  // read-only, as DOS refuses it
      {"dir", false, Outcome::kCreateError, ""},
      {"dir\\", false, Outcome::kCreateError, ""},
      {"", false, Outcome::kCreateError, ""},
      {".", false, Outcome::kCreateError, ""},
      // A link or hard link in the last place is replaced, not written through.
      {"file-link", false, Outcome::kCreated, "file-link"},
      {"hard", false, Outcome::kCreated, "hard"},
  };
  TargetFolder folder = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    switch (c.outcome) {
      case Outcome::kCreated: {
        std::unique_ptr<TFileStream> file = folder.CreateFile(c.name, c.make_folders);
        file->WriteBuffer("new", 3);
        file.reset();
        fs::path host = in() / c.host;
        EXPECT_FALSE(fs::is_symlink(host));
        EXPECT_EQ(test::ReadFile(host), test::ToBytes("new"));
        break;
      }
      case Outcome::kLink:
        EXPECT_THROW(folder.CreateFile(c.name, c.make_folders), EPathThroughLink);
        break;
      case Outcome::kCreateError:
        try {
          folder.CreateFile(c.name, c.make_folders);
          ADD_FAILURE() << "created";
        } catch (const EPathThroughLink& e) {
          ADD_FAILURE() << "taken for a link: " << e.what();
        } catch (const EFCreateError&) {
        }
        break;
      case Outcome::kInOutError:
        EXPECT_THROW(folder.CreateFile(c.name, c.make_folders), EInOutError);
        break;
    }
    ExpectVictimUnchanged();
  }
  EXPECT_EQ(test::ReadFile(in() / "ro"), test::ToBytes("old"));
  EXPECT_FALSE(fs::exists(root_ / "outside" / "deeper"));
}

TEST_P(TargetFolderTest, DeletesOnlyFilesBelowTheFolder) {
  TargetFolder folder = Open();
  test::WriteFile(in() / "dir" / "gone", std::string("x"));
  EXPECT_TRUE(folder.DeleteFile("dir\\gone"));
  EXPECT_FALSE(fs::exists(in() / "dir" / "gone"));
  EXPECT_FALSE(folder.DeleteFile("link\\victim")) << "through a link";
  EXPECT_FALSE(folder.DeleteFile("..\\outside\\victim"));
  EXPECT_FALSE(folder.DeleteFile("dir")) << "a folder";
  EXPECT_FALSE(folder.DeleteFile("not-there"));
  EXPECT_TRUE(folder.DeleteFile("file-link")) << "the link itself goes";
  EXPECT_FALSE(fs::exists(fs::symlink_status(in() / "file-link")));
  ExpectVictimUnchanged();
}

TEST_P(TargetFolderTest, TheFolderItselfMustExist) {
  EXPECT_THROW(TargetFolder(ShortString((in() / "nope").string()), GetParam()), EFOpenError);
  EXPECT_THROW(TargetFolder(ShortString((in() / "blocker").string()), GetParam()), EFOpenError);
  // A link naming the folder is followed: the caller chose it.
  TargetFolder through(ShortString((in() / "link").string()), GetParam());
  EXPECT_FALSE(through.DeleteFile("nope"));
}

// What lies at a name, looked at through the held folders, is what the
// host paths show, for every kind of thing on the way and in the place.
TEST_P(TargetFolderTest, LooksBelowAsTheHostPathsShow) {
  fs::create_directories(in() / "dir" / "deep");
  test::WriteFile(in() / "dir" / "deep" / "f", std::string("x"));
  const char* names[] = {"f.txt",        "dir",        "dir\\deep\\f",      "dir\\deep\\none",
                         "dir\\none\\f", "link",       "link\\victim",      "link\\none\\f",
                         "file-link",    "blocker\\x", "blocker\\x\\y",     "dir\\blocker\\x",
                         "ro",           "hard",       ".\\dir\\\\deep\\f", "..\\outside\\victim"};
  TargetFolder folder = Open();
  // Twice: the second round goes through the folders the first one held.
  for (int round = 0; round < 2; ++round) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string("name \"") + name + "\", round " + std::to_string(round));
      const TargetFolder::Look look = folder.LookBelow(name);
      const TargetFolder::Look by_path = LookBelowByPath(in().string(), name);
      EXPECT_EQ(look.at.kind, by_path.at.kind);
      EXPECT_EQ(look.at.file_id, by_path.at.file_id);
      EXPECT_EQ(look.at.size, by_path.at.size);
      EXPECT_EQ(look.through_link, by_path.through_link);
      EXPECT_EQ(look.in_the_way, by_path.in_the_way);
    }
  }
  EXPECT_TRUE(folder.LookBelow("link\\victim").through_link);
  EXPECT_EQ(folder.LookBelow("blocker\\x\\y").in_the_way, std::string("blocker").size());
}

// A folder held for the run that goes, or is swapped for a link, between
// two files: the next file is made where its name now leads, or refused,
// never in the folder that went.
TEST_P(TargetFolderTest, AHeldFolderThatGoesIsFoundAgain) {
  TargetFolder folder = Open();
  folder.CreateFile("sub\\deeper\\one", true).reset();
  fs::remove_all(in() / "sub");
  fs::create_directories(in() / "sub" / "deeper");
  folder.CreateFile("sub\\deeper\\two", false)->WriteBuffer("new", 3);
  EXPECT_EQ(test::ReadFile(in() / "sub" / "deeper" / "two"), test::ToBytes("new"));

  folder.CreateFile("dir\\one", false).reset();
  EXPECT_EQ(folder.LookBelow("dir\\one").at.kind, HostEntry::Kind::kRegular);
  fs::remove_all(in() / "dir");
  fs::create_directory_symlink(root_ / "outside", in() / "dir");
  EXPECT_THROW(folder.CreateFile("dir\\two", true), EPathThroughLink);
  EXPECT_TRUE(folder.LookBelow("dir\\two").through_link);
  ExpectVictimUnchanged();
}

// A folder removed through the TargetFolder is not held past its removal.
TEST_P(TargetFolderTest, ARemovedFolderIsNotHeld) {
  TargetFolder folder = Open();
  folder.CreateFile("made\\deeper\\f", true).reset();
  EXPECT_TRUE(folder.DeleteFile("made\\deeper\\f"));
  EXPECT_TRUE(folder.DeleteEmptyFolder("made\\deeper"));
  EXPECT_TRUE(folder.DeleteEmptyFolder("made"));
  EXPECT_EQ(folder.LookBelow("made\\deeper\\f").at.kind, HostEntry::Kind::kNone);
  test::WriteFile(in() / "made", std::string("a file now"));
  EXPECT_EQ(folder.LookBelow("made\\deeper\\f").in_the_way, std::string("made").size());
  EXPECT_THROW(folder.CreateFile("made\\deeper\\f", true), EInOutError);
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, TargetFolderTest,
                         ::testing::Values(TargetFolder::Resolution::kBest,
                                           TargetFolder::Resolution::kStepByStep));

}  // namespace
}  // namespace kolt
