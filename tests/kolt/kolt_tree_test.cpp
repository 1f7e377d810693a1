// SPDX-License-Identifier: MIT
// kolt create takes what the command line selects and names what it does
// not take: a link to a file outside the tree is followed with a warning;
// a folder link, a dangling link, a FIFO, a socket and an unreadable folder
// are left out by name with status 1; --exclude and -T select; -v names
// each entry; "-" writes the archive to standard output and no file named
// "-"; a file that goes away after the walk is left out, not fatal; a
// name holding a backslash is left out by name, never stored as a path;
// the archive itself, met in the walk, is left out with a note.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/api/archive_reader.h"
#include "platform/host_files.h"
#include "platform/output_file.h"
#include "platform/streams.h"
#include "tests/kolt/kolt_process.h"
#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

// Entry names of an archive file, "/" separators, in archive order.
std::vector<std::string> NamesIn(const fs::path& archive) {
  TMemoryStream stream(ReadFile(archive));
  api::ArchiveReader reader(stream);
  std::vector<std::string> names;
  for (const api::ArchiveEntry& e : reader) {
    std::string n = e.name;
    std::replace(n.begin(), n.end(), '\\', '/');
    names.push_back(n);
  }
  return names;
}

// tree/ with files, links of every kind, a FIFO and a socket; outside.txt
// beside it.
struct Tree {
  ScratchDir dir;
  fs::path tree = dir / "tree";
  int socket_fd = -1;

  Tree() {
    fs::create_directories(tree / "sub");
    fs::create_directories(tree / "folder");
    WriteFile(tree / "a.txt", std::string("alpha"));
    WriteFile(tree / "sub" / "b.txt", std::string("beta"));
    WriteFile(tree / "sub" / "c.log", std::string("log"));
    WriteFile(tree / "folder" / "d.txt", std::string("delta"));
    WriteFile(dir / "outside.txt", std::string("from outside"));
    fs::create_symlink(dir / "outside.txt", tree / "link-out");
    fs::create_symlink("a.txt", tree / "link-in");
    fs::create_symlink("folder", tree / "dirlink");
    fs::create_symlink("nowhere", tree / "dangling");
    ::mkfifo((tree / "fifo").c_str(), 0600);
    socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (tree / "sock").string();
    if (path.size() < sizeof addr.sun_path) {
      path.copy(addr.sun_path, path.size());
      ::bind(socket_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
  }
  ~Tree() {
    if (socket_fd >= 0) ::close(socket_fd);
  }
};

TEST(KoltTree, WhatCreateTakesAndWhatItNames) {
  Tree t;
  const std::string tree = t.tree.string();
  WriteFile(t.dir / "list.txt", "tree/a.txt\r\ntree/sub\n\n");
  const std::string nul_list = std::string("tree/folder") + '\0' + "tree/a.txt" + '\0';
  const std::vector<std::string> all_out = {"--exclude", "fifo",     "--exclude", "sock",
                                            "--exclude", "dangling", "--exclude", "dirlink"};
  struct Case {
    std::vector<std::string> args;  // after "create", before the archive
    std::vector<std::string> paths;
    std::string input;                  // standard input
    int expected;                       // exit status
    std::vector<std::string> entries;   // names in the archive
    std::vector<std::string> messages;  // each on standard error
    std::vector<std::string> silent;    // none on standard error
  } cases[] = {
      {{},
       {"-C", tree, "."},
       "",
       1,
       {"a.txt", "folder/d.txt", "link-in", "link-out", "sub/b.txt", "sub/c.log"},
       {"fifo: left out: a FIFO", "sock: left out: a socket",
        "dangling: left out: a link to nothing", "dirlink: left out: a link to a folder",
        "link-out: warning: a link to"},
       {"link-in"}},
      {all_out,
       {"-C", tree, "."},
       "",
       0,
       {"a.txt", "folder/d.txt", "link-in", "link-out", "sub/b.txt", "sub/c.log"},
       {"link-out: warning"},
       {"left out"}},
      {{"--exclude", "*.log", "--exclude", "sub", "--exclude", "link-*", "--exclude", "folder"},
       {"-C", tree, "."},
       "",
       1,
       {"a.txt"},
       {"fifo: left out"},
       {"link-out", "c.log"}},
      // Listed paths are stored as listed, in the order of the command line.
      {{"-T", (t.dir / "list.txt").string()},
       {},
       "",
       0,
       {"tree/a.txt", "tree/sub/b.txt", "tree/sub/c.log"},
       {},
       {}},
      {{"--null", "-T", "-"}, {}, nul_list, 0, {"tree/folder/d.txt", "tree/a.txt"}, {}, {}},
      {{"-T", "-", "--exclude", "*.log"},
       {"tree/a.txt"},
       "tree/sub\n",
       0,
       {"tree/sub/b.txt", "tree/a.txt"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {KoltPath(), "create", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back((t.dir / "out.kolt").string());
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    fs::remove(t.dir / "out.kolt");
    RunResult r = RunProgram(args, c.input, {}, t.dir.path());
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    ASSERT_TRUE(fs::exists(t.dir / "out.kolt")) << r.err;
    EXPECT_EQ(NamesIn(t.dir / "out.kolt"), c.entries);
    for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
    for (const std::string& m : c.silent) EXPECT_EQ(r.err.find(m), std::string::npos) << r.err;
  }
}

TEST(KoltTree, AnUnreadableFolderIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Tree t;
  fs::create_directories(t.tree / "locked");
  WriteFile(t.tree / "locked" / "secret.txt", std::string("s"));
  fs::permissions(t.tree / "locked", fs::perms::none);
  auto r = Kolt({"create", "--exclude", "fifo", "--exclude", "sock", "--exclude", "dangling",
                 "--exclude", "dirlink", (t.dir / "out.kolt").string(), t.tree.string()});
  fs::permissions(t.tree / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("locked: left out: cannot read this folder"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("6 files"), std::string::npos) << "the rest is archived: " << r.err;
}

TEST(KoltTree, VerboseAndStandardOutput) {
  Tree t;
  const std::vector<std::string> quiet_tree = {
      "--exclude", "fifo",      "--exclude", "sock", "--exclude",     "dangling", "--exclude",
      "dirlink",   "--exclude", "link-*",    "-C",   t.tree.string(), "."};
  std::vector<std::string> named = {"create", "-q", "-v", (t.dir / "named.kolt").string()};
  named.insert(named.end(), quiet_tree.begin(), quiet_tree.end());
  auto v = Kolt(named);
  ASSERT_EQ(v.exit_code, 0) << v.err;
  EXPECT_EQ(v.out, "a.txt\nfolder/d.txt\nsub/b.txt\nsub/c.log\n");

  // "-": the same archive on standard output, the names on standard error,
  // and no file named "-".
  std::vector<std::string> streamed = {KoltPath(), "create", "-q", "-v", "-"};
  streamed.insert(streamed.end(), quiet_tree.begin(), quiet_tree.end());
  RunResult s = RunProgram(streamed, {}, {}, t.dir.path());
  ASSERT_EQ(s.exit_code, 0) << s.err;
  EXPECT_EQ(ToBytes(s.out), ReadFile(t.dir / "named.kolt"));
  EXPECT_EQ(s.err, "a.txt\nfolder/d.txt\nsub/b.txt\nsub/c.log\n");
  EXPECT_FALSE(fs::exists(t.dir / "-"));
}

TEST(KoltTree, AFileThatGoesAwayIsLeftOut) {
  ScratchDir dir;
  fs::create_directories(dir / "tree");
  // Coded first and slowly (LZH, one thread), so the last file can be
  // removed once the walk is over.
  WriteFile(dir / "tree" / "a-big.txt", TextBytes(24 << 20, 5));
  WriteFile(dir / "tree" / "z-gone.txt", std::string("soon gone"));
  SpawnOptions o;
  o.stdout_file = dir / "out.txt";
  o.stderr_file = dir / "err.txt";
  pid_t pid = SpawnKolt({"create", "-q", "-m", "lzh", "-j", "1", (dir / "a.kolt").string(), "-C",
                         (dir / "tree").string(), "."},
                        o);
  ASSERT_GT(pid, 0);
  // The temporary beside the archive appears once the walk is done.
  bool started = false;
  for (int i = 0; i < 5000 && !started; ++i) {
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name != "tree" && name != "out.txt" && name != "err.txt") started = true;
    }
    if (!started) ::usleep(1000);
  }
  ASSERT_TRUE(started);
  fs::remove(dir / "tree" / "z-gone.txt");
  int status = WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status));
  std::string err = ReadText(dir / "err.txt");
  if (fs::exists(dir / "a.kolt") && NamesIn(dir / "a.kolt").size() == 2) {
    GTEST_SKIP() << "the file was read before it was removed";
  }
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_NE(err.find("left out"), std::string::npos) << err;
  EXPECT_NE(err.find("z-gone.txt"), std::string::npos) << err;
  EXPECT_EQ(NamesIn(dir / "a.kolt"), std::vector<std::string>{"a-big.txt"});
}

// POSIX names may hold a backslash, which the archive takes for a folder
// separator: "..\\evil.txt" would come back as "../evil.txt" and
// "\\outside\\ESCAPED.txt" as an absolute name. Each is named and left out,
// in a walk or as an argument, by create and add; a folder given by a name
// holding one is still walked, since its name is not stored.
TEST(KoltTree, ANameHoldingABackslashIsLeftOutByName) {
  ScratchDir dir;
  fs::create_directories(dir / "tree" / "sub");
  fs::create_directories(dir / "tree" / "a\\b");
  fs::create_directories(dir / "we\\ird");
  for (const char* name :
       {"..\\evil.txt", "\\outside\\ESCAPED.txt", "a\\b/inner.txt", "sub/c\\d.txt", "ok.txt"}) {
    WriteFile(dir / "tree" / name, std::string(name));
  }
  WriteFile(dir / "x\\y.txt", std::string("x"));
  WriteFile(dir / "we\\ird" / "w.txt", std::string("w"));
  WriteFile(dir / "base.txt", std::string("base"));
  const std::vector<std::string> tree_messages = {
      "tree/..\\evil.txt: left out: its name holds a backslash",
      "tree/\\outside\\ESCAPED.txt: left out: its name holds a backslash",
      "tree/a\\b: left out: its name holds a backslash",
      "tree/sub/c\\d.txt: left out: its name holds a backslash"};
  struct Case {
    std::string command;  // create, or add to an archive of base.txt
    std::vector<std::string> paths;
    int expected;                       // exit status
    std::vector<std::string> entries;   // names in the archive
    std::vector<std::string> messages;  // each on standard error
  } cases[] = {
      {"create", {"tree"}, 1, {"tree/ok.txt"}, tree_messages},
      {"add", {"tree"}, 1, {"base.txt", "tree/ok.txt"}, tree_messages},
      {"create",
       {"x\\y.txt", "tree/ok.txt"},
       1,
       {"tree/ok.txt"},
       {"x\\y.txt: left out: its name holds a backslash"}},
      {"add", {"x\\y.txt"}, 1, {"base.txt"}, {"x\\y.txt: left out: its name holds a backslash"}},
      // A folder's name is part of its files' names; a -C folder's is not.
      {"create", {"we\\ird"}, 1, {}, {"we\\ird: left out: its name holds a backslash"}},
      {"create", {"-C", "we\\ird", "."}, 0, {"w.txt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.paths.front());
    fs::remove(dir / "out.kolt");
    if (c.command == "add") {
      RunResult base =
          RunProgram({KoltPath(), "create", "-q", "out.kolt", "base.txt"}, {}, {}, dir.path());
      ASSERT_EQ(base.exit_code, 0) << base.err;
    }
    std::vector<std::string> args = {KoltPath(), c.command, "-q", "out.kolt"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    RunResult r = RunProgram(args, {}, {}, dir.path());
    EXPECT_EQ(r.exit_code, c.expected) << r.err;
    ASSERT_TRUE(fs::exists(dir / "out.kolt")) << r.err;
    EXPECT_EQ(NamesIn(dir / "out.kolt"), c.entries);
    for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
    if (c.messages.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The archive met in a folder it is made of is left out, and said to be;
// leaving it out is right, so the status stays 0.
TEST(KoltTree, TheArchiveInsideItsOwnFolderIsLeftOutWithANote) {
  ScratchDir dir;
  fs::create_directories(dir / "tree");
  WriteFile(dir / "tree" / "a.txt", std::string("alpha"));
  WriteFile(dir / "b.txt", std::string("beta"));
  const std::string note = "tree/in.kolt: note: left out, as it is the archive being written";
  struct Case {
    std::vector<std::string> args;  // after the program
    std::vector<std::string> entries;
    bool noted;
  } cases[] = {
      {{"create", "-q", "tree/in.kolt", "tree"}, {"tree/a.txt"}, false},  // not there yet
      {{"create", "-q", "tree/in.kolt", "tree"}, {"tree/a.txt"}, true},
      {{"add", "-q", "tree/in.kolt", "b.txt", "tree"}, {"tree/a.txt", "b.txt"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {KoltPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front() + (c.noted ? ", archive present" : ""));
    if (c.args.front() == "add") fs::remove(dir / "tree" / "a.txt");
    RunResult r = RunProgram(args, {}, {}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(NamesIn(dir / "tree" / "in.kolt"), c.entries);
    EXPECT_EQ(r.err.find(note) != std::string::npos, c.noted) << r.err;
  }
}

// Another run's lock or temporary in a folder being archived is no file of
// the tree: a lock held while that run writes was refused as busy (status 3,
// nothing written), and one left by a killed run was archived.
TEST(KoltTree, AnotherRunsWorkFilesAreLeftOutWithANote) {
  ScratchDir dir;
  fs::create_directories(dir / "d");
  WriteFile(dir / "d" / "a.txt", std::string("alpha"));
  WriteFile(dir / "d" / ".kolt-0123456789", std::string("half an archive"));  // killed run
  WriteFile(dir / "d" / ".kolt-notes.txt", std::string("a file like any"));
  const std::string kept = FsText(dir / "d" / LockName("kept.kolt"));
  WriteFile(FsPath(kept), std::string());
  OutputLock writing(FsText(dir / "d" / "w.kolt"));  // another run, still writing
  for (const char* command : {"create", "add"}) {
    SCOPED_TRACE(command);
    const fs::path archive = dir / (std::string(command) + ".kolt");
    if (std::string(command) == "add") WriteFile(archive, ReadFile(dir / "create.kolt"));
    // add replaces the entries create made, so both say the same.
    RunResult r = Kolt({command, "-q", archive.string(), "-C", (dir / "d").string(), "."});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (std::string(command) == "create") {
      EXPECT_EQ(NamesIn(archive), (std::vector<std::string>{".kolt-notes.txt", "a.txt"}));
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    EXPECT_NE(r.err.find(".kolt-0123456789: note: left out, as it is a kolt run's lock"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace kolt::test
