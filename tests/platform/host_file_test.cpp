// SPDX-License-Identifier: MIT
// HostFile, positioned reads and unnamed temporaries: readers at their own
// positions and a sequential reader share one descriptor without
// disturbing each other, and a temporary leaves nothing behind.
#include "platform/host_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/exceptions.h"
#include "platform/host_files.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;

// Both kinds of reading go through one descriptor: ReadHostAt is handed its offset with each call,
// while file.Read goes on from the file's own position. The test would fail if a positioned read
// moved that position, even for a moment.
TEST(HostFile, PositionedReadsLeaveTheSequentialReaderAlone) {
  test::ScratchDir dir;
  const fs::path path = dir / "data.bin";
  const test::Bytes data = test::RandomBytes(1 << 20, 7);
  test::WriteFile(path, data);
  HostInput in = OpenHostForReading(FsText(path), HostReadMode::kSharedFile);
  ASSERT_EQ(in.kind, HostInput::Kind::kFile);
  HostFile& file = *in.file;
  // Four readers at positions of their own while this thread reads on.
  std::vector<std::thread> readers;
  // Each thread counts in its own element and the vector is not resized while they run, so no lock
  // is needed.
  std::vector<int> wrong(4, 0);
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      test::Bytes got(4096);
      // Thread r reads every fourth block, starting with block r: thread 1 reads at 4096, 20480,
      // 36864 and so on. The 1 MiB of data holds 256 blocks, so each thread checks 64 and no block
      // is left out.
      for (std::int64_t pos = r * 4096; pos + 4096 <= static_cast<std::int64_t>(data.size());
           pos += 4 * 4096) {
        if (ReadHostAt(file.fd(), pos, got.data(), 4096) != 4096 ||
            !std::equal(got.begin(), got.end(), data.begin() + pos)) {
          ++wrong[static_cast<std::size_t>(r)];
        }
      }
    });
  }
  test::Bytes sequential(data.size());
  std::int64_t done = 0;
  while (done < static_cast<std::int64_t>(data.size())) {
    std::int64_t n = file.Read(sequential.data() + done, 1000);
    // A break, not a fatal assertion: leaving the test here would destroy threads not yet joined,
    // which ends the whole process. The checks after the join report the short count.
    if (n <= 0) break;
    done += n;
  }
  // The join must come before wrong is read, as the threads write to it until they end.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(done, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(sequential, data);
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_EQ(file.Position(), static_cast<std::int64_t>(data.size()));
  // Past the end: nothing, and no failure.
  std::uint8_t byte = 0;
  EXPECT_EQ(ReadHostAt(file.fd(), static_cast<std::int64_t>(data.size()), &byte, 1), 0);
}

TEST(HostFile, AnUnnamedTemporaryLeavesNothingBehind) {
  test::ScratchDir dir;
  {
    std::unique_ptr<HostFile> temp = CreateUnnamedTemporary(FsText(dir.path()));
    const test::Bytes data = test::TextBytes(100000, 3);
    // Written at positions, out of order.
    ASSERT_EQ(WriteHostAt(temp->fd(), 50000, data.data() + 50000, 50000), 50000);
    // Fills the gap of 50000 bytes that the first write left in front of its data.
    ASSERT_EQ(WriteHostAt(temp->fd(), 0, data.data(), 50000), 50000);
    test::Bytes back(data.size());
    ASSERT_EQ(ReadHostAt(temp->fd(), 0, back.data(), 100000), 100000);
    EXPECT_EQ(back, data);
  }
  // The inner block has destroyed the HostFile by now, so this looks at the folder after the
  // temporary is closed.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_THROW(CreateUnnamedTemporary(FsText(dir / "no-such-folder")), EFCreateError);
}

TEST(HostFile, ReadingOpensSayWhatTheyFound) {
  test::ScratchDir dir;
  test::WriteFile(dir / "file", std::string("abc"));
  fs::create_directory(dir / "folder");
  struct Case {
    std::string name;
    HostReadMode mode;
    HostInput::Kind expected;
  };
  for (const Case& c : std::vector<Case>{
           {"file", HostReadMode::kSharedFile, HostInput::Kind::kFile},
           {"file", HostReadMode::kFileOrStream, HostInput::Kind::kFile},
           {"folder", HostReadMode::kSharedFile, HostInput::Kind::kFolder},
           {"folder", HostReadMode::kFileOrStream, HostInput::Kind::kFolder},
       }) {
    HostInput in = OpenHostForReading(FsText(dir / c.name), c.mode);
    EXPECT_EQ(in.kind, c.expected) << c.name;
    // file is null exactly when a folder was found, so a caller must look at kind before using it.
    EXPECT_EQ(in.file == nullptr, c.expected == HostInput::Kind::kFolder) << c.name;
  }
  EXPECT_THROW(OpenHostForReading(FsText(dir / "missing"), HostReadMode::kSharedFile), EFOpenError);
}

// Past MAX_PATH (a deep extraction target): the by-name look-ups must still
// see the file, or keep-existing would miss it and a replace would not
// find what it removes.
TEST(HostFile, ByNameCallsReachAPathPastMaxPath) {
  test::ScratchDir dir;
  fs::path deep = dir.path();
  while (deep.native().size() < 300) deep /= fs::path(std::string(40, 'd'));
  fs::create_directories(FsLongPath(deep));
  const fs::path file = deep / "file.txt";
  test::WriteFile(FsLongPath(file), test::Bytes{1, 2, 3});
  const std::string name = FsText(file);
  ASSERT_GT(name.size(), 260u);
  HostEntry entry = LookAtHostPath(name);
  EXPECT_EQ(entry.kind, HostEntry::Kind::kRegular);
  EXPECT_EQ(entry.size, 3);
  EXPECT_EQ(LookAtHostPath(FsText(deep)).kind, HostEntry::Kind::kFolder);
  EXPECT_FALSE(IsHostLink(name));
  EXPECT_TRUE(RemoveHostFile(name));
  EXPECT_EQ(LookAtHostPath(name).kind, HostEntry::Kind::kNone);
}

}  // namespace
}  // namespace kolt
