// SPDX-License-Identifier: MIT
// kolt extract never writes outside its target folder: hostile entry names
// (parent segments with either separator, absolute and drive names, empty
// names, control characters, colons, names that differ only in case) and
// links that already lie in the target folder. Each case runs kolt on an
// archive [ok.txt, <name>, last.txt] and compares everything outside the
// target folder (the working folder, the home and drive folders, a folder
// of bystanders) before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "archiver/archiver.h"
#include "archiver/archiver_errors.h"
#include "launcher/launcher_sequence.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"
#include "platform/dos_services.h"
#include "platform/host_files.h"
#include "platform/streams.h"
#include "platform/target_folder.h"
#include "platform/windows_names.h"
#include "tests/support/coded_entry.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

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
    std::vector<std::string> args = {"extract", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-C", out().string(), archive.string()});
    test::RunResult r = test::Kolt(args, {.env = {"HOME=" + (root_ / "home").string(),
                                                  "XDG_DATA_HOME=" + (root_ / "xdg").string()},
                                          .cwd = root_ / "cwd"});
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
      {"dir\\", 1, "", true},  // names a folder, not a file
      {std::string("nul\0inside.txt", 15), 1, "", true},
#ifdef _WIN32
      // Windows has no control characters in names: refused by name, as a
      // trailing dot or space is (win32_path_safety_test.cpp has the rest).
      {"ctl\x01\x7f.txt", 1, "", true},
      {"...", 1, "", true},
      {".. ", 1, "", true},
#else
      {"ctl\x01\x7f.txt", 0, "ctl\x01\x7f.txt", true},
      {"esc\x1b[31mred", 0, "esc\x1b[31mred", true},
      {"line\nbreak", 0, "line\nbreak", true},
      {"...", 0, "...", true},
      {".. ", 0, ".. ", true},
#endif
      {"deep\\er\\f.txt", 0, "deep/er/f.txt", true},
      // The name alone is judged; with the target folder its path passes
      // 255 characters, and it is made through the open folder all the same.
      {std::string(250, 'n'), 0, std::string(250, 'n'), true},
  };
  RunNameCases(cases, {});
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "kolt-absolute-escape.txt"));
}

// Names into the Windows object namespace are refused on every host, also
// where absolute names are allowed; the rest goes on.
TEST(PathSafety, ObjectNamespaceNamesAreRefusedEvenAsAbsoluteNames) {
  std::string host = (fs::temp_directory_path() / "kolt-namespace-escape.txt").string();
  for (char& ch : host) ch = ch == '/' ? '\\' : ch;
  const std::vector<NameCase> cases = {
      {"\\\\?\\unix" + host, 1, "", true},     {"\\\\?\\GLOBALROOT\\Device\\Null", 1, "", true},
      {"\\\\.\\pipe\\kolt-test", 1, "", true}, {"\\??\\C:\\evil.txt", 1, "", true},
      {"\\/?/unix" + host, 1, "", true},
  };
  RunNameCases(cases, {"--absolute-names"});
  RunNameCases(cases, {});
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "kolt-namespace-escape.txt"));
}

// Colons, case and links as POSIX has them; on Windows a colon is refused by
// name, names differing in case are one file, and links are tested as the
// folder links Wine shows (win32_path_safety_test.cpp).
#ifndef _WIN32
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

#endif  // _WIN32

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

#ifndef _WIN32
// The target folder becomes the component's TargetPath, where a backslash
// separates folders: a host folder named "a\\b" would be taken for a/b.
TEST(PathSafety, ATargetFolderWithABackslashIsTheFolderWritten) {
  test::ScratchDir root;
  fs::create_directories(root / "a\\b");
  test::WriteFile(root / "x.kolt", test::BuildArchive({test::StoredEntry("f.txt", "f")}, 1));
  test::RunResult r =
      test::Kolt({"extract", "-q", "-C", (root / "a\\b").string(), (root / "x.kolt").string()});
  EXPECT_FALSE(fs::exists(root / "a")) << "written outside the target: " << r.err;
  if (r.exit_code == 0) {
    EXPECT_TRUE(fs::exists(root / "a\\b" / "f.txt"));
  }
}
#endif

// A working folder with a link in it to a folder outside: on POSIX one
// made here, on drive Q; under Wine the host link of .ci/run-windows-tests
// (Wine shows only host links to folders as links).
class LinkedFolder {
 public:
  // False (the test skips) without a fixture.
  bool Make() {
#ifdef _WIN32
    const char* links = std::getenv("KOLT_WINE_LINKS");
    if (links == nullptr || *links == '\0') return false;
    root_ = FsText(FsPath(links) / "out");
    outside_ = FsPath(links) / "outside";
    link_ = "link-dir";
    alias_ = FsPath(links) / "alias";
    if (!fs::is_directory(alias_)) alias_.clear();
#else
    fs::create_directories(scratch_ / "q" / "temp");
    fs::create_directories(scratch_ / "outside");
    fs::create_directory_symlink(scratch_ / "outside", scratch_ / "q" / "temp" / "dlink");
    fs::create_directory_symlink("temp", scratch_ / "q" / "alias");
    test::SetEnvironment("KOLT_DRIVE_Q", (scratch_ / "q").string());
    root_ = "Q:\\temp";
    outside_ = scratch_ / "outside";
    link_ = "dlink";
    alias_ = scratch_ / "q" / "alias";
#endif
    return true;
  }
  // DOS path with a drive, no "\" at the end.
  const std::string& root() const {
    return root_;
  }
  const fs::path& outside() const {
    return outside_;
  }
  // The link's name in root.
  const std::string& link() const {
    return link_;
  }
  // A link elsewhere to root (host path); empty when the fixture has none.
  const fs::path& alias() const {
    return alias_;
  }

 private:
  test::ScratchDir scratch_;
  std::string root_;
  fs::path outside_;
  std::string link_;
  fs::path alias_;
};

// A host path as an absolute DOS name without a drive: "\tmp\x".
std::string DrivelessName(const fs::path& host) {
  std::string name = FsText(host);
  for (char& c : name) c = c == '/' ? '\\' : c;
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
  return name;
}

std::string Upper(std::string s) {
  for (char& c : s) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return s;
}

// The launcher's expansion (its drive for names without one, then the
// component) meets the link in its working folder under every spelling of
// that folder. POSIX tells case apart: there another case is another
// folder, which the launcher (making no folders) cannot write to.
TEST(PathSafety, EverySpellingOfTheWorkingFolderMeetsItsLinks) {
  LinkedFolder linked;
  if (!linked.Make()) GTEST_SKIP() << "no folder-link fixture (KOLT_WINE_LINKS)";
  const std::string tail = linked.root().substr(2);  // "\temp"
  const std::string link = "\\" + linked.link() + "\\";
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  constexpr bool kCaseFolds = kWindows;
  struct Case {
    std::string name;
    bool through_link;  // expected: refused as a link; else refused otherwise
  };
  std::string capital = tail;
  capital[1] = Upper(capital.substr(1, 1))[0];
  const std::vector<Case> cases = {
      {tail + link, true},                        // \temp\dlink\x
      {Upper(tail) + link, kCaseFolds},           // \TEMP\dlink\x
      {capital + link, kCaseFolds},               // \Temp\dlink\x
      {"\\" + tail + link, true},                 // \\temp\dlink\x
      {tail + "/" + linked.link() + "\\", true},  // \temp/dlink\x
      {tail + "\\." + link, !kWindows},           // \temp\.\dlink\x: Windows refuses "."
      {tail + "\\sub\\.." + link, false},         // refused for its ".." first
      {linked.link() + "\\", true},               // dlink\x, relative
  };
  std::vector<Case> all = cases;
  // A link elsewhere that leads to the folder: the same folder, by identity.
  // The launcher's names without a drive are on its drive: on POSIX the
  // alias lies on drive Q beside the folder.
#ifdef _WIN32
  if (!linked.alias().empty()) all.push_back({DrivelessName(linked.alias()) + link, true});
#else
  all.push_back({"\\alias" + link, true});
#endif
  test::ScratchDir work;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string leaf = "spelling-" + std::to_string(i) + ".txt";
    const std::string name = all[i].name + leaf;
    SCOPED_TRACE("entry name \"" + name + "\"");
    fs::path archive = work / ("zep-" + std::to_string(i) + ".dat");
    test::WriteFile(archive, test::BuildArchive({test::StoredEntry(name, "payload")}, 7));
    bool link_refused = false;
    bool refused = false;
    try {
      ExpandWithArchiver(ShortString(FsText(archive)), ShortString(linked.root()));
    } catch (const EPathThroughLink&) {
      link_refused = refused = true;
    } catch (const Exception&) {
      refused = true;
    }
    EXPECT_TRUE(refused) << "written";
    EXPECT_EQ(link_refused, all[i].through_link);
    EXPECT_FALSE(fs::exists(linked.outside() / leaf)) << "written through the link";
  }
}

// A link refused is named by its entry, in the same words on every host
// (with its separator),
// whether the name is relative or an absolute one that leads into the
// target folder.
TEST(PathSafety, ALinkRefusalNamesTheEntry) {
  LinkedFolder linked;
  if (!linked.Make()) GTEST_SKIP() << "no folder-link fixture (KOLT_WINE_LINKS)";
  const fs::path out = FsPath(HostPath(linked.root()));
  const std::string expected = "refusing \"" + linked.link() + kHostSeparator +
                               "evil.txt\": it passes through a symbolic link";
  std::string absolute = FsText(out);
  for (char& c : absolute) c = c == '/' ? '\\' : c;
#ifdef _WIN32
  absolute = Upper(absolute.substr(2));  // "\TMP\...\OUT": on the current drive
#endif
  struct Case {
    std::string entry;
    std::vector<std::string> options;
  };
  std::vector<Case> cases = {
      {linked.link() + "\\evil.txt", {}},
      {absolute + "\\" + linked.link() + "\\evil.txt", {"--absolute-names"}},
  };
  // Through a link elsewhere that leads into the target folder.
  if (!linked.alias().empty()) {
    cases.push_back({DrivelessName(linked.alias()) + "\\" + linked.link() + "\\evil.txt",
                     {"--absolute-names"}});
  }
  test::ScratchDir work;
  for (const Case& c : cases) {
    SCOPED_TRACE("entry name \"" + c.entry + "\"");
    fs::path archive = work / "links.kolt";
    const std::vector<test::RawEntry> entries = {test::StoredEntry(c.entry, "evil")};
    test::WriteFile(archive, test::BuildArchive(entries, test::TotalOf(entries)));
    std::vector<std::string> args = {"extract", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-C", FsText(out), FsText(archive)});
    test::RunResult r = test::Kolt(args, {.env = {"KOLT_DRIVE_Q=" + FsText(out.parent_path())},
                                          .cwd = out.parent_path().parent_path()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(linked.outside() / "evil.txt"));
  }
}

// The Windows naming rules as text: the same on every host, so they are
// pinned here too; each hazard names the part that offends.
TEST(WindowsNames, EachHazardNamesItsPart) {
  struct Case {
    std::string path;
    std::string named;  // empty: no hazard
  } cases[] = {
      {"aux.txt", "\"aux.txt\" is the Windows device AUX"},
      {"sub\\CON", "\"CON\" is the Windows device CON"},
      {"a\\b\\nul.tar.gz", "\"nul.tar.gz\" is the Windows device NUL"},
      {"prn .txt", "\"prn .txt\" is the Windows device PRN"},
      {"Com1", "device COM1"},
      {"lpt9.log", "device LPT9"},
      {"com\xB9.txt", "device COM\xB9"},
      {"conout$", "device CONOUT$"},
      {"trailing.", "\"trailing.\" ends in a dot"},
      {"folder \\x.txt", "\"folder \" ends in a space"},
      {"x\\a:b.txt", "\"x\\a:b.txt\" has a colon"},
      {"sub\\f.txt:stream", "has a colon"},
      {"C:\\x\\y:z", "\"C:\\x\\y:z\" has a colon"},
      {"C:\\x\\fine.txt", ""},
      {"com10.txt", ""},
      {"console.txt", ""},
      {"lpt0", "device LPT0"},
      {"auxiliary", ""},
      {"a\\..\\b", ""},  // parent segments are the expansion's own check
      {"ctl\x01\\con", "holds a character that Windows does not allow in a name"},
      {"a|b", "\"a|b\" holds a character that Windows does not allow"},
      {"d\\a?b\\c", "\"a?b\" holds a character"},
      {"a*b", "holds a character"},
      {"a<b>", "holds a character"},
      {"say\"so\"", "holds a character"},
      {"tab\there", "holds a character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<std::string> hazard = WindowsNameHazard(c.path);
    if (c.named.empty()) {
      EXPECT_FALSE(hazard) << *hazard;
    } else {
      ASSERT_TRUE(hazard);
      EXPECT_NE(hazard->find(AnsiToUtf8(c.named)), std::string::npos) << *hazard;
    }
  }
  // Control characters in a reported name are escaped.
  EXPECT_EQ(WindowsNameHazard("x\x1b]:y").value().find('\x1b'), std::string::npos);
}

#ifdef _WIN32
// In a default Wine prefix COM, LPT, AUX and PRN lead to the host's devices;
// .ci/run-windows-tests points them at plain files first and says so.
bool PortsAreSafe() {
  const char* safe = std::getenv("KOLT_WINE_PORTS_SAFE");
  return safe != nullptr && std::string(safe) == "1";
}

// Every name Windows would turn into a device, a stream or another name is
// refused by kolt, by name, and the expansion goes on; nothing is written
// for it inside or outside the target.
TEST(WindowsPathSafety, KoltRefusesEachHazardByName) {
  if (!PortsAreSafe()) GTEST_SKIP() << "reserved names only in a prefix of .ci/run-windows-tests";
  struct Case {
    std::string entry;
    std::string named;  // the part the report must show
  } cases[] = {
      {"aux.txt", "aux.txt"},
      {"sub\\CON", "CON"},
      {"sub\\deeper\\nul.tar.gz", "nul.tar.gz"},
      {"COM1", "COM1"},
      {"com9.log", "com9.log"},
      {"LPT1.txt", "LPT1.txt"},
      {"lpt9", "lpt9"},
      {"prn", "prn"},
      {"PRN.doc", "PRN.doc"},
      {"conin$", "conin$"},
      {"Com\xB2.txt", "Com\xB2.txt"},
      {"trailing.", "trailing."},
      {"trailing ", "trailing "},
      {"folder.\\x.txt", "folder."},
      {"folder \\x.txt", "folder "},
      {"ads.txt:stream", "ads.txt:stream"},
      {"a:b", "a:b"},
      {"C:\\drive.txt", "drive.txt"},
      {"c:drive.txt", "drive.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("entry name \"" + AnsiToUtf8(c.entry) + "\"");
    Tree tree;
    test::RunResult r = tree.Extract(Around(c.entry));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The entry first, as on POSIX, then the part that offends.
    const std::string shown = AnsiToUtf8(c.entry);
    EXPECT_NE(r.err.find("refusing \"" + shown + "\": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(AnsiToUtf8(c.named)), std::string::npos) << r.err;
    tree.ExpectOutsideUnchanged();
    EXPECT_TRUE(fs::exists(tree.out() / "ok.txt"));
    EXPECT_TRUE(fs::exists(tree.out() / "last.txt")) << "the others are still written";
    std::size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(tree.out())) {
      written += e.is_regular_file();
    }
    EXPECT_EQ(written, 2u) << "only ok.txt and last.txt";
  }
}

// The component refuses the same names itself, before anything is created,
// when no handler stands in front of it.
TEST(WindowsPathSafety, TheComponentRefusesThemToo) {
  if (!PortsAreSafe()) GTEST_SKIP() << "reserved names only in a prefix of .ci/run-windows-tests";
  for (std::string name : {"aux.txt", "sub\\lpt1.txt", "con", "x.", "y ", "z.txt:s", "a:b"}) {
    SCOPED_TRACE(name);
    test::ScratchDir dir;
    TArchiver archiver;
    archiver.MakeDirectories = true;
    archiver.SetTargetPath(ShortString(FsText(dir.path())));
    TMemoryStream archive(test::BuildArchive({test::StoredEntry(name, "payload")}, 7));
    try {
      archiver.ExpandArchiveStream(archive, nullptr);
      ADD_FAILURE() << "expanded";
    } catch (const EUnsafePath& e) {
      std::string last = name.substr(name.find_last_of('\\') + 1);
      EXPECT_NE(std::string(e.what()).find(last), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing was created";
  }
}

// Wine shows a host link to a folder as a reparse point; links to files it
// shows as plain files, so the links here are folder links, made on the
// host by .ci/run-windows-tests: links/out/link-dir -> links/outside.
TEST(WindowsPathSafety, AFolderLinkInTheTargetIsNotFollowed) {
  const char* links = std::getenv("KOLT_WINE_LINKS");
  if (links == nullptr || *links == '\0')
    GTEST_SKIP() << "no folder-link fixture (KOLT_WINE_LINKS)";
  fs::path root = FsPath(links);
  ASSERT_TRUE(fs::is_directory(root / "out" / "link-dir"));
  test::ScratchDir work;
  fs::path archive = work / "links.kolt";
  const std::vector<test::RawEntry> entries = Around("link-dir\\new.txt");
  test::WriteFile(archive, test::BuildArchive(entries, test::TotalOf(entries)));
  test::RunResult r = test::Kolt({"extract", "-q", "-C", FsText(root / "out"), FsText(archive)});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("link-dir"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root / "outside" / "new.txt")) << "written through the link";
  fs::remove(root / "out" / "ok.txt");
  fs::remove(root / "out" / "last.txt");

  // The component alone: the same entry is refused before its folder is made.
  TArchiver archiver;
  archiver.MakeDirectories = true;
  archiver.SetTargetPath(ShortString(FsText(root / "out")));
  TMemoryStream data(test::BuildArchive({test::StoredEntry("link-dir\\deep\\new.txt", "x")}, 1));
  EXPECT_THROW(archiver.ExpandArchiveStream(data, nullptr), EPathThroughLink);
  EXPECT_FALSE(fs::exists(root / "outside" / "deep"));
}

// TargetFolder itself on Windows: relative opens below the folder's handle,
// each component seen as itself.
TEST(WindowsTargetFolder, CreatesBelowItsFolderAndRefusesLinks) {
  const char* links = std::getenv("KOLT_WINE_LINKS");
  if (links == nullptr || *links == '\0')
    GTEST_SKIP() << "no folder-link fixture (KOLT_WINE_LINKS)";
  fs::path root = FsPath(links);
  TargetFolder folder(ShortString(FsText(root / "out")));
  // A name looked up in the folder before must not stand in for the next
  // one: after "first-folder", "link-dir" is still seen as a link.
  const std::string first = "first-folder";
  folder.CreateFile(first + "\\x.txt", true).reset();
  EXPECT_THROW(folder.CreateFile("link-dir\\x.txt", true), EPathThroughLink);
  EXPECT_TRUE(folder.DeleteFile(first + "\\x.txt"));
  fs::remove(root / "out" / first);
  EXPECT_THROW(folder.CreateFile("link-dir\\x.txt", true), EPathThroughLink);
  EXPECT_THROW(folder.CreateFile("a\\..\\..\\x.txt", true), EPathThroughLink);
  EXPECT_FALSE(fs::exists(root / "outside" / "x.txt"));
  EXPECT_FALSE(folder.DeleteFile("link-dir\\victim.txt"));
  EXPECT_TRUE(fs::exists(root / "outside" / "victim.txt"));

  test::ScratchDir dir;
  TargetFolder plain(ShortString(FsText(dir.path())));
  EXPECT_THROW(plain.CreateFile("missing\\f.txt", false), EFCreateError);
  // A file at the top after one in a folder (every real tree has one).
  plain.CreateFile("a\\x.txt", true)->WriteBuffer("x", 1);
  plain.CreateFile("b.txt", true)->WriteBuffer("b", 1);
  EXPECT_EQ(test::ReadFile(dir / "b.txt"), test::ToBytes("b"));
  EXPECT_TRUE(plain.DeleteFile("a\\x.txt"));
  EXPECT_TRUE(plain.DeleteFile("b.txt"));
  fs::remove(dir / "a");
  {
    std::unique_ptr<TFileStream> f = plain.CreateFile("made\\deeper\\f.txt", true);
    f->WriteBuffer("new", 3);
    EXPECT_TRUE(SetFileAttributes(*f, kAttrReadOnly | kAttrArchive));
  }
  EXPECT_EQ(test::ReadFile(dir / "made" / "deeper" / "f.txt"), test::ToBytes("new"));
  EXPECT_TRUE(test::IsReadOnly(dir / "made" / "deeper" / "f.txt"));
  EXPECT_THROW(plain.CreateFile("made\\deeper\\f.txt", false), EFCreateError) << "read-only";
  EXPECT_THROW(plain.CreateFile("made", false), EFCreateError) << "a folder";
  test::WriteFile(dir / "old.txt", std::string("old"));
  plain.CreateFile("old.txt", false)->WriteBuffer("x", 1);
  EXPECT_EQ(test::ReadFile(dir / "old.txt"), test::ToBytes("x")) << "replaced";
  EXPECT_TRUE(plain.DeleteFile("old.txt"));
  EXPECT_FALSE(plain.DeleteFile("made"));
  EXPECT_FALSE(fs::exists(dir / "old.txt"));
}
// kolt's own outputs (-o, an archive, a launcher) on Windows: a file on a
// disk is replaced whole; a reserved device name, a folder or a link is
// refused by name, and nothing is written to a device in place.
TEST(WindowsOutputs, OnlyFilesOnADiskAreReplaced) {
  if (!PortsAreSafe()) GTEST_SKIP() << "reserved names only in a prefix of .ci/run-windows-tests";
  test::ScratchDir work;
  test::WriteFile(work / "in.bin", test::ToBytes("aaaaaaaaaaaaaaaa"));
  test::WriteFile(work / "old.rle", test::ToBytes("old contents"));
  fs::create_directories(work / "folder");
  auto encode = [&](const std::string& target) {
    return test::Kolt({"encode", "-m", "rle", "-o", target, FsText(work / "in.bin")});
  };
  test::RunResult ok = encode(FsText(work / "old.rle"));
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_NE(test::ReadFile(work / "old.rle"), test::ToBytes("old contents"));
  struct Case {
    std::string target;
    std::string why;  // part of the refusal
  } cases[] = {
      {"NUL", "NUL"},
      {FsText(work / "con"), "con"},
      {FsText(work / "com1.txt"), "com1.txt"},
      {FsText(work / "lpt9.rle"), "lpt9.rle"},
      {FsText(work / "folder"), "folder"},
      {FsText(work / "x.rle:stream"), "x.rle:stream"},
      {"\\\\.\\pipe\\kolt-test", "device or a pipe"},
      {"//?/C:/kolt-test.rle", "device or a pipe"},
      {"\\??\\C:\\kolt-test.rle", "device or a pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("output \"" + c.target + "\"");
    test::RunResult r = encode(c.target);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("Cannot write"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
  // Nothing was left beside them: no temporary, no stream file.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work.path()))
    left.push_back(FsText(e.path().filename()));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"folder", "in.bin", "old.rle"}));
}

// kolt's readers open an archive shared with other readers, so one held
// open for reading elsewhere is still listed; a device is no archive.
// Extracting a read-only file twice replaces it.
TEST(WindowsArchives, ReadSharedOnlyFromADiskAndReextractable) {
  if (!PortsAreSafe()) GTEST_SKIP() << "reserved names only in a prefix of .ci/run-windows-tests";
  test::ScratchDir work;
  std::vector<test::RawEntry> entries = {test::StoredEntry("ro.txt", "read only")};
  entries[0].header.Attributes = 0x21;
  test::WriteFile(work / "a.kolt", test::BuildArchive(entries, test::TotalOf(entries)));
  {
    std::ifstream held(work / "a.kolt", std::ios::binary);
    ASSERT_TRUE(held.good());
    test::RunResult r = test::Kolt({"list", FsText(work / "a.kolt")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  test::RunResult nul = test::Kolt({"list", "NUL"});
  EXPECT_EQ(nul.exit_code, 3) << nul.err;
  EXPECT_NE(nul.err.find("must be a regular file"), std::string::npos) << nul.err;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("extraction " + std::to_string(round + 1));
    test::RunResult r =
        test::Kolt({"extract", "-q", "-C", FsText(work / "out"), FsText(work / "a.kolt")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test::ReadFile(work / "out" / "ro.txt"), test::ToBytes("read only"));
    EXPECT_EQ(fs::status(work / "out" / "ro.txt").permissions() & fs::perms::owner_write,
              fs::perms::none)
        << "read-only as the entry says";
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace kolt
