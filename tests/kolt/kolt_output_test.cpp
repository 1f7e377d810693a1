// SPDX-License-Identifier: MIT
// An output that is not a regular file is never replaced: FIFOs, sockets
// and character devices are written where they are, links and folders are
// refused, regular files are still replaced whole through a temporary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/kolt_runner.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

const std::string kPlain = "AAAAAAAA";
const std::string kCoded("A\x94\x08", 3);

mode_t KindOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

std::string ReadAllFrom(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// Only the temporaries kolt would have left behind, beside the target.
bool HasTemporaries(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".kolt-") != std::string::npos) return true;
  }
  return false;
}

TEST(KoltOutput, FifoIsWrittenInPlace) {
  ScratchDir dir;
  fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd >= 0) {
      got = ReadAllFrom(fd);
      ::close(fd);
    }
  });
  auto r = Kolt({"encode", "-m", "rle", "-o", fifo.string()}, {.input = kPlain});
  // Lets the reader go should kolt never have opened the FIFO.
  int release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) ::close(release);
  reader.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(got, kCoded);
  EXPECT_EQ(KindOf(fifo), S_IFIFO);
  EXPECT_FALSE(HasTemporaries(dir.path()));
}

TEST(KoltOutput, SocketIsConnectedTo) {
  ScratchDir dir;
  fs::path path = dir / "sock";
  int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  std::string got;
  std::thread acceptor([&] {
    int peer = ::accept(server, nullptr, nullptr);
    if (peer >= 0) {
      got = ReadAllFrom(peer);
      ::close(peer);
    }
  });
  auto r = Kolt({"decode", "-m", "rle", "--size", "8", "-o", path.string()}, {.input = kCoded});
  ::shutdown(server, SHUT_RDWR);  // ends accept() should kolt never have connected
  acceptor.join();
  ::close(server);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(got, kPlain);
  EXPECT_EQ(KindOf(path), S_IFSOCK);
}

TEST(KoltOutput, CharacterDeviceIsWrittenInPlace) {
  ScratchDir dir;
  fs::path node = dir / "null-device";
  // A null device of our own, inside the scratch folder; needs privilege.
  if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  auto r = Kolt({"encode", "-m", "rle", "-o", node.string()}, {.input = kPlain});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::lstat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
  EXPECT_FALSE(HasTemporaries(dir.path()));
}

TEST(KoltOutput, LinksFoldersAndNonFilesForArchivesAreRefused) {
  ScratchDir dir;
  WriteFile(dir / "precious", std::string("keep me"));
  fs::create_symlink(dir / "precious", dir / "link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  WriteFile(dir / "data", kPlain);
  struct Case {
    std::vector<std::string> args;
    fs::path target;
    mode_t kind;
    std::string text;
  } cases[] = {
      {{"encode", "-m", "rle", "-o", (dir / "link").string()},
       dir / "link",
       S_IFLNK,
       "symbolic link"},
      {{"encode", "-m", "rle", "-o", (dir / "folder").string()}, dir / "folder", S_IFDIR, "folder"},
      // An archive must be seekable: a FIFO is neither written nor replaced.
      {{"create", "-q", (dir / "fifo").string(), (dir / "data").string()},
       dir / "fifo",
       S_IFIFO,
       "FIFO"},
      {{"create", "-q", (dir / "link").string(), (dir / "data").string()},
       dir / "link",
       S_IFLNK,
       "symbolic link"},
  };
  for (const Case& c : cases) {
    auto r = Kolt(c.args, {.input = kPlain});
    EXPECT_EQ(r.exit_code, 3) << c.target << ": " << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(KindOf(c.target), c.kind) << c.target;
  }
  EXPECT_EQ(ReadFile(dir / "precious"), ToBytes("keep me"));
  EXPECT_FALSE(HasTemporaries(dir.path()));
}

TEST(KoltOutput, RegularFileIsReplacedWholeAndKeepsItsPermissions) {
  ScratchDir dir;
  fs::path out = dir / "out";
  WriteFile(out, std::string("old contents, longer than the new"));
  ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
  fs::create_hard_link(out, dir / "other-name");
  auto r = Kolt({"encode", "-m", "rle", "-o", out.string()}, {.input = kPlain});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(out), ToBytes(kCoded));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Replaced, not rewritten: the other name keeps the old bytes.
  EXPECT_EQ(ReadFile(dir / "other-name"), ToBytes("old contents, longer than the new"));
  EXPECT_FALSE(HasTemporaries(dir.path()));
}

// The temporary beside an output has a short name of its own, so an
// output name near the 255-byte limit of a folder entry is written too.
TEST(KoltOutput, OutputsOfAnyLegalNameLength) {
  ScratchDir dir;
  WriteFile(dir / "f", std::string("some data"));
  const std::string stem(240, 'n');
  struct Case {
    std::vector<std::string> args;
    std::string input;
    fs::path expected_output;
  };
  for (const Case& c : std::vector<Case>{
           {{"create", "-q", (dir / (stem + ".kolt")).string(), (dir / "f").string()},
            "",
            dir / (stem + ".kolt")},
           {{"encode", "-m", "rle", "-o", (dir / (stem + ".rle")).string()},
            kPlain,
            dir / (stem + ".rle")},
       }) {
    auto r = Kolt(c.args, {.input = c.input});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(c.expected_output)) << c.args[0];
    EXPECT_FALSE(HasTemporaries(dir.path())) << c.args[0];
  }
}

}  // namespace
}  // namespace kolt::test
