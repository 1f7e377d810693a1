// kolt extract never writes outside its target folder: hostile entry names
// (parent segments with either separator, absolute and drive names, empty
// names, control characters, colons, names that differ only in case) and
// links that already lie in the target folder. Each case runs kolt on an
// archive [ok.txt, <name>, last.txt] and compares everything outside the
// target folder (the working folder, the home and drive folders, a folder
// of bystanders) before and after.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/faults/coded_entry.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

const std::string kKolt = std::string(KOLT_BIN_DIR) + "/kolt";

// Everything under a folder except its target subfolder: path -> kind and
// content, links not followed.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> seen;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    std::string& value = seen[p.string()];
    if (it->is_symlink()) {
      value = "link " + fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      value = "folder";
    } else {
      Bytes b = test::ReadFile(p);
      value = "file " + std::string(b.begin(), b.end());
    }
  }
  return seen;
}

// A scratch tree for one extraction: out/ is the target, the rest must not
// change.
class Tree {
 public:
  Tree() {
    for (const char* d : {"out", "outside", "cwd", "home", "xdg"})
      fs::create_directories(root_ / d);
    test::WriteFile(root_ / "outside" / "victim.txt", std::string("bystander"));
  }
  fs::path out() const { return root_ / "out"; }
  fs::path outside() const { return root_ / "outside"; }
  const fs::path& root() const { return root_.path(); }

  // Runs kolt extract on an archive of the given entries.
  test::RunResult Extract(const std::vector<test::RawEntry>& entries,
                          const std::vector<std::string>& options = {}) {
    fs::path archive = root_ / "archive.kolt";
    test::WriteFile(archive, test::BuildArchive(entries, test::TotalOf(entries)));
    before_ = Snapshot(root_.path(), out());
    std::vector<std::string> args = {kKolt, "extract", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-C", out().string(), archive.string()});
    test::RunResult r = test::RunProgram(
        args, {},
        {"HOME=" + (root_ / "home").string(), "XDG_DATA_HOME=" + (root_ / "xdg").string()},
        root_ / "cwd");
    fs::remove(archive);
    before_.erase(archive.string());
    return r;
  }
  // Nothing outside out/ appeared, went or changed.
  void ExpectOutsideUnchanged() const {
    auto after = Snapshot(root_.path(), out());
    for (const auto& [path, value] : after) {
      auto was = before_.find(path);
      EXPECT_TRUE(was != before_.end()) << "written outside the target: " << path;
      if (was != before_.end()) {
        EXPECT_EQ(value, was->second) << "changed outside: " << path;
      }
    }
    for (const auto& [path, value] : before_) {
      EXPECT_TRUE(after.count(path)) << "removed outside the target: " << path;
    }
  }

 private:
  test::ScratchDir root_;                      // the whole tree
  std::map<std::string, std::string> before_;  // outside out/, before the run
};

std::vector<test::RawEntry> Around(const std::string& name) {
  return {test::StoredEntry("ok.txt", "ok"), test::StoredEntry(name, "payload"),
          test::StoredEntry("last.txt", "last")};
}

struct NameCase {
  std::string name;
  int status;          // kolt's exit status
  std::string inside;  // what the entry becomes below out/, when it is written
  bool last_written;   // the expansion went on to last.txt
};

void RunNameCases(const std::vector<NameCase>& cases, const std::vector<std::string>& options) {
  for (const NameCase& c : cases) {
    SCOPED_TRACE("entry name \"" + c.name + "\"");
    Tree tree;
    test::RunResult r = tree.Extract(Around(c.name), options);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    tree.ExpectOutsideUnchanged();
    EXPECT_TRUE(fs::exists(tree.out() / "ok.txt"));
    EXPECT_EQ(fs::exists(tree.out() / "last.txt"), c.last_written) << r.err;
    if (!c.inside.empty()) {
      ASSERT_TRUE(fs::is_regular_file(tree.out() / c.inside)) << r.err;
      EXPECT_EQ(test::ReadFile(tree.out() / c.inside), test::ToBytes("payload"));
    }
  }
}

TEST(PathSafety, HostileNamesStayInsideTheTarget) {
  // Every refused name is reported and the rest goes on (status 1): a name
  // beginning with a backslash is absolute, one with a ".." segment climbs.
  std::string absolute = (fs::temp_directory_path() / "kolt-absolute-escape.txt").string();
  for (char& ch : absolute) ch = ch == '/' ? '\\' : ch;
  const std::vector<NameCase> cases = {
      {"..\\evil.txt", 1, "", true},
      {"../evil.txt", 1, "", true},
      {"a\\..\\..\\evil.txt", 1, "", true},
      {"a/../../evil.txt", 1, "", true},
      {"a\\b/../..\\../evil.txt", 1, "", true},
      {"..", 1, "", true},
      {absolute, 1, "", true},
      {"\\\\server\\share\\evil.txt", 1, "", true},
      {"/slash-first.txt", 0, "slash-first.txt", true},
      {"", 1, "", true},  // the target folder itself is in the file's place
      {".", 1, "", true},
      {"dir\\", 3, "", false},
      {"ctl\x01\x7f.txt", 0, "ctl\x01\x7f.txt", true},
      {"esc\x1b[31mred", 0, "esc\x1b[31mred", true},
      {"line\nbreak", 0, "line\nbreak", true},
      {"...", 0, "...", true},
      {".. ", 0, ".. ", true},
      {"deep\\er\\f.txt", 0, "deep/er/f.txt", true},
      {std::string(250, 'n'), 1, "", true},  // too long with the target folder
  };
  RunNameCases(cases, {});
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "kolt-absolute-escape.txt"));
}

TEST(PathSafety, NamesWithColonsStayInsideWhenNoFoldersAreMade) {
  RunNameCases({{"a:b.txt", 0, "a:b.txt", true},
                {"x:", 0, "x:", true},
                {"C:\\drive.txt", 3, "", false},  // the folder C: does not exist
                {"c:drive.txt", 0, "c:drive.txt", true}},
               {"--no-make-dirs"});
}

// "a:b" has the folder part "a:", whose own folder part is "a:" again: the
// folders must still be made from the top down and end there.
TEST(PathSafety, NamesWithColonsWhenFoldersAreMade) {
  RunNameCases({{"a:b.txt", 0, "a:b.txt", true},
                {"C:\\drive.txt", 0, "C:/drive.txt", true},
                {"c:drive.txt", 0, "c:drive.txt", true}},
               {});
}

TEST(PathSafety, NamesThatDifferOnlyInCaseAreDifferentFiles) {
  Tree tree;
  test::RunResult r =
      tree.Extract({test::StoredEntry("Readme.txt", "1"), test::StoredEntry("README.TXT", "2")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  tree.ExpectOutsideUnchanged();
  EXPECT_EQ(test::ReadFile(tree.out() / "Readme.txt"), test::ToBytes("1"));
  EXPECT_EQ(test::ReadFile(tree.out() / "README.TXT"), test::ToBytes("2"));
}

TEST(PathSafety, LinksInTheTargetAreNotFollowedOut) {
  struct LinkCase {
    const char* what;
    std::string link;    // made below out/
    std::string points;  // where it points ("@" = the outside folder)
    std::string entry;   // the entry that would go through it
  } cases[] = {
      {"a folder link", "link-dir", "@", "link-dir\\new.txt"},
      {"a folder link, folders to make", "link-dir", "@", "link-dir\\sub\\new.txt"},
      {"a link to a file", "link-file", "@/victim.txt", "link-file"},
      {"a dangling link", "dangling", "@/not-yet.txt", "dangling"},
      {"a link deeper down", "real/inner", "@", "real\\inner\\x.txt"},
      {"a relative link upwards", "up", "..", "up\\outside\\victim.txt"},
      {"forward slashes", "link-dir", "@", "link-dir/new.txt"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    fs::path link = tree.out() / c.link;
    fs::create_directories(link.parent_path());
    std::string points =
        c.points[0] == '@' ? tree.outside().string() + c.points.substr(1) : c.points;
    fs::create_symlink(points, link);
    test::RunResult r = tree.Extract(Around(c.entry));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    tree.ExpectOutsideUnchanged();
    EXPECT_TRUE(fs::exists(tree.out() / "last.txt")) << "the others are still written";
  }
  // A real folder of the same name in another case is no link.
  Tree tree;
  fs::create_directory_symlink(tree.outside(), tree.out() / "link-dir");
  test::RunResult r = tree.Extract(Around("LINK-DIR\\new.txt"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  tree.ExpectOutsideUnchanged();
  EXPECT_TRUE(fs::exists(tree.out() / "LINK-DIR" / "new.txt"));
}

// An existing hard link in the target shares its data with a file outside:
// rewriting it in place would change that file, so it is replaced.
TEST(PathSafety, AHardLinkInTheTargetDoesNotCarryTheWriteOut) {
  Tree tree;
  fs::create_hard_link(tree.outside() / "victim.txt", tree.out() / "hard.txt");
  test::RunResult r = tree.Extract(Around("hard.txt"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  tree.ExpectOutsideUnchanged();
  EXPECT_EQ(test::ReadFile(tree.outside() / "victim.txt"), test::ToBytes("bystander"));
}

// The target folder becomes the component's TargetPath, where a backslash
// separates folders: a host folder named "a\\b" would be taken for a/b.
TEST(PathSafety, ATargetFolderWithABackslashIsTheFolderWritten) {
  test::ScratchDir root;
  fs::create_directories(root / "a\\b");
  test::WriteFile(root / "x.kolt", test::BuildArchive({test::StoredEntry("f.txt", "f")}, 1));
  test::RunResult r = test::RunProgram(
      {kKolt, "extract", "-q", "-C", (root / "a\\b").string(), (root / "x.kolt").string()});
  EXPECT_FALSE(fs::exists(root / "a")) << "written outside the target: " << r.err;
  if (r.exit_code == 0) {
    EXPECT_TRUE(fs::exists(root / "a\\b" / "f.txt"));
  }
}

}  // namespace
}  // namespace kolt
