// SPDX-License-Identifier: MIT
// kolt encode and decode stream standard input in constant memory and
// refuse input past 2,147,483,647 bytes as it arrives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "tests/kolt/kolt_process.h"

namespace kolt::test {
namespace {

namespace fs = std::filesystem;

#ifndef KOLT_SANITIZED
// Writes count zero bytes into fd, then closes it; stops early when the
// reader goes away.
std::thread FeedZeros(int fd, std::int64_t count) {
  return std::thread([fd, count] {
    std::vector<char> zeros(1 << 20, 0);
    for (std::int64_t left = count; left > 0;) {
      ssize_t n = ::write(fd, zeros.data(),
                          static_cast<std::size_t>(std::min<std::int64_t>(
                              left, static_cast<std::int64_t>(zeros.size()))));
      if (n <= 0) break;
      left -= n;
    }
    ::close(fd);
  });
}

struct Outcome {
  int status;
  std::string err;
};

Outcome EncodeZeros(const ScratchDir& dir, std::int64_t count, rlim_t address_space) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return {-1, "pipe"};
  SpawnOptions o;
  o.stdin_fd = in[0];
  o.stdout_file = dir / "out";
  o.stderr_file = dir / "err";
  o.address_space = address_space;
  ::signal(SIGPIPE, SIG_IGN);  // the feeder sees EPIPE should kolt stop reading
  pid_t pid = SpawnKolt({"encode", "-m", "rle"}, o);
  ::close(in[0]);
  std::thread feeder = FeedZeros(in[1], count);
  int status = WaitFor(pid);
  feeder.join();
  return {status, ReadText(dir / "err")};
}

// 300 MB through a process allowed 200 MB of address space.
TEST(KoltCodec, StandardInputStreamsInBoundedMemory) {
  ScratchDir dir;
  Outcome r = EncodeZeros(dir, 300'000'000, 200u << 20);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  // Each full run of zeros is three bytes: 0, the marker, the count.
  EXPECT_GT(ReadFile(dir / "out").size(), 0u);
}

TEST(KoltCodec, InputPastTheLimitIsRefused) {
  ScratchDir dir;
  Outcome r = EncodeZeros(dir, 2147483648LL, 0);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 2) << r.err;
  EXPECT_NE(r.err.find("larger than 2,147,483,647 bytes"), std::string::npos) << r.err;
}
#endif

TEST(KoltCodec, AStreamedInputRoundTrips) {
  ScratchDir dir;
  Bytes plain = RunBytes(200000, 7);
  WriteFile(dir / "plain", plain);
  for (const char* method : {"rle", "lzh", "lh5"}) {
    auto coded = Kolt({"encode", "-m", method}, {.input = std::string(plain.begin(), plain.end())});
    ASSERT_EQ(coded.exit_code, 0) << coded.err;
    auto file_coded = Kolt({"encode", "-m", method, (dir / "plain").string()});
    EXPECT_EQ(coded.out, file_coded.out) << method << ": a pipe and a file code alike";
    // A named pipe given as IN streams like standard input.
    fs::path fifo = dir / (std::string("fifo-") + method);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (std::size_t done = 0; done < plain.size();) {
        ssize_t n = ::write(fd, plain.data() + done, plain.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    auto fifo_coded = Kolt({"encode", "-m", method, fifo.string()});
    // Should kolt not have opened it, this lets the writer go (EPIPE).
    ::signal(SIGPIPE, SIG_IGN);
    int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (release >= 0) ::close(release);
    writer.join();
    EXPECT_EQ(fifo_coded.out, coded.out) << method << ": " << fifo_coded.err;
    auto back = Kolt({"decode", "-m", method, "--size", std::to_string(plain.size())},
                     {.input = coded.out});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(ToBytes(back.out), plain) << method;
  }
}

}  // namespace
}  // namespace kolt::test
