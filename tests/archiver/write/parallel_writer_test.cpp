// SPDX-License-Identifier: MIT
// The parallel writer writes ArchiveWriter's bytes for every thread count,
// spool and method; failures surface in archive order; and both writers
// refuse a source that shrank and warn of one that grew while read.
#include "archiver/write/parallel_writer.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "archiver/write/archive_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using Item = test::ArchiveItem;

// Many entries of every kind a method decides differently on: empty,
// tiny, text, binary, runs, incompressible, RLE markers, and some larger
// than the spool limit the tests use.
std::vector<Item> ManyItems() {
  std::vector<Item> items;
  for (std::uint32_t i = 0; i < 60; ++i) {
    std::size_t n = (i % 7 == 0) ? 0 : (i % 5 == 0) ? 30000 + i * 977 : 1 + i * 131;
    Bytes data = i % 4 == 0   ? test::TextBytes(n, i)
                 : i % 4 == 1 ? test::BinaryBytes(n, i)
                 : i % 4 == 2 ? test::RunBytes(n, i)
                              : test::RandomBytes(n, i);
    if (i == 13) data.assign(3000, 0x94);
    items.push_back({"dir" + std::to_string(i % 3) + "/f" + std::to_string(i), data});
  }
  items.push_back({"last-empty", {}});
  return items;
}

Bytes WriteOneThread(const std::vector<Item>& items, WriteMethod method, std::int32_t key) {
  return test::WriteArchive(items, {.method = method, .key = key});
}

ParallelArchiveWriter::Opener InMemory(const Item& it) {
  return [it] {
    ParallelArchiveWriter::OpenedEntry e;
    e.input = std::make_unique<MemoryEntryInput>(it.data, it.name);
    e.dos_date_time = 0x20216000;
    e.attributes = 0x20;
    return e;
  };
}

TEST(ParallelWriter, SameBytesAsOneThreadForEveryThreadCountAndSpool) {
  const std::vector<Item> items = ManyItems();
  test::ScratchDir spool;
  for (WriteMethod method : {WriteMethod::kAuto, WriteMethod::kLh5, WriteMethod::kRle,
                             WriteMethod::kLzh, WriteMethod::kStored}) {
    for (std::int32_t key : {0, 0x1234567}) {
      const Bytes expected = WriteOneThread(items, method, key);
      // Expected sizes schedule only: true ones, none, and wrong ones (each
      // entry given the size of the entry at the other end) write the same.
      enum class Hints { kNone, kTrue, kWrong };
      struct Case {
        unsigned threads;
        std::size_t window;         // entries in flight (0: the default)
        std::int64_t window_bytes;  // bytes in flight (0: the default)
        std::int64_t limit;         // in-memory limit (0: every candidate to a file)
        Hints hints;
      };
      for (const Case& c :
           {Case{1, 1, 0, 1 << 20, Hints::kNone}, Case{3, 2, 0, 0, Hints::kTrue},
            Case{8, 0, 0, 4096, Hints::kNone}, Case{8, 0, 0, 1 << 20, Hints::kTrue},
            Case{4, 0, 5000, 1 << 20, Hints::kTrue}, Case{5, 0, 1, 4096, Hints::kWrong}}) {
        const unsigned threads = c.threads;
        TMemoryStream out;
        std::int64_t last_done = 0;
        ParallelArchiveWriter w(out, {.method = method,
                                      .key = key,
                                      .threads = threads,
                                      .window = c.window,
                                      .window_bytes = c.window_bytes,
                                      .memory_entry_limit = c.limit,
                                      .spool_folder = spool.path().string(),
                                      .bytes_done = [&](std::int64_t d) {
                                        EXPECT_GE(d, last_done);
                                        last_done = d;
                                      }});
        EXPECT_EQ(w.Threads(), threads);
        for (std::size_t i = 0; i < items.size(); ++i) {
          const std::size_t sized = c.hints == Hints::kWrong ? items.size() - 1 - i : i;
          const std::int64_t hint =
              c.hints == Hints::kNone ? -1 : static_cast<std::int64_t>(items[sized].data.size());
          w.Add(InMemory(items[i]), items[i].name, hint);
        }
        w.Finish();
        EXPECT_EQ(out.Bytes(), expected)
            << "method " << static_cast<int>(method) << " key " << key << " threads " << threads;
        std::int64_t total = 0;
        for (const auto& it : items) total += static_cast<std::int64_t>(it.data.size());
        EXPECT_EQ(last_done, total);
      }
    }
  }
  EXPECT_TRUE(fs::is_empty(spool.path()));  // spools leave no files behind
}

// An input whose reads disagree with its size: `deliver` bytes of pattern
// data although it records `size`.
class ChangingInput : public EntryInput {
 public:
  ChangingInput(std::int64_t size, std::int64_t deliver)
      : size_(size), data_(test::TextBytes(static_cast<std::size_t>(deliver), 7)) {}
  std::int64_t Size() const override { return size_; }
  std::int64_t ReadAt(std::int64_t pos, void* buffer, std::int64_t n) override {
    std::int64_t take =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(data_.size()) - pos, 0, n);
    if (take > 0) std::memcpy(buffer, data_.data() + pos, static_cast<std::size_t>(take));
    return take;
  }
  std::string Describe() const override { return "changing.bin"; }
  const Bytes& data() const { return data_; }

 private:
  std::int64_t size_;
  Bytes data_;
};

// The same as a stream for ArchiveWriter::AddStream.
class ChangingStream : public TStream {
 public:
  ChangingStream(std::int64_t size, std::int64_t deliver) : input_(size, deliver) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    std::int64_t n = input_.ReadAt(pos_, buffer, count);
    pos_ += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    pos_ = (origin == SeekOrigin::kBeginning ? 0
            : origin == SeekOrigin::kCurrent ? pos_
                                             : input_.Size()) +
           offset;
    return pos_;
  }
  std::string Describe() const override { return "changing.bin"; }

 private:
  ChangingInput input_;
  std::int64_t pos_ = 0;
};

struct ChangeCase {
  std::int64_t size, deliver;
  WriteMethod method;
};

// Grown: archived at the recorded size with one warning. Shrunk: EFileShrank
// naming the source, for stored and coded entries, small and spooled.
TEST(ParallelWriter, SourcesThatChangeWhileReadAreNeverArchivedSilentlyWrong) {
  const ChangeCase cases[] = {
      {20000, 30000, WriteMethod::kAuto},  {20000, 30000, WriteMethod::kStored},
      {20000, 12000, WriteMethod::kAuto},  {20000, 12000, WriteMethod::kStored},
      {20000, 12000, WriteMethod::kRle},   {300000, 100, WriteMethod::kLh5},
      {300000, 400000, WriteMethod::kLzh},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " recorded, " << c.deliver << " delivered, method "
                                    << static_cast<int>(c.method));
    const bool shrank = c.deliver < c.size;
    for (bool parallel : {false, true}) {
      TMemoryStream out;
      std::vector<std::string> warnings;
      auto warn = [&](const std::string& subject, std::string_view text) {
        warnings.push_back(subject + ": " + std::string(text));
      };
      std::vector<WrittenEntry> entries;
      try {
        if (parallel) {
          ParallelArchiveWriter w(
              out,
              {.method = c.method, .threads = 3, .memory_entry_limit = 65536, .warning = warn});
          w.Add(
              [&c] {
                ParallelArchiveWriter::OpenedEntry e;
                e.input = std::make_unique<ChangingInput>(c.size, c.deliver);
                return e;
              },
              "changing.bin");
          w.Finish();
          entries = w.Entries();
        } else {
          ArchiveWriter w(out, {.method = c.method, .warning = warn});
          ChangingStream data(c.size, c.deliver);
          w.AddStream(data, "changing.bin", 0, 0x20);
          w.Finish();
          entries = w.Entries();
        }
        EXPECT_FALSE(shrank) << "no error for a source that shrank";
      } catch (const EFileShrank& e) {
        EXPECT_TRUE(shrank);
        EXPECT_NE(std::string(e.what()).find("\"changing.bin\" shrank"), std::string::npos)
            << e.what();
        continue;
      }
      ASSERT_EQ(warnings, std::vector<std::string>{"changing.bin: file changed as we read it"});
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].header.OriginalSize, c.size);
      // What the archive holds is the first `size` bytes, checksum and all.
      TArchiver reader;
      test::ScratchDir dir;
      reader.SetTargetPath(ShortString(dir.path().string()));
      TMemoryStream archive(out.Bytes());
      reader.ExpandArchiveStream(archive, nullptr);
      Bytes expected = ChangingInput(c.size, c.deliver).data();
      expected.resize(static_cast<std::size_t>(c.size));
      EXPECT_EQ(test::ReadFile(dir / "changing.bin"), expected);
    }
  }
}

// Windows opens the file without sharing write access, so nobody changes
// it while the writer holds it: a POSIX case only.
#ifndef _WIN32
// A real file truncated or grown after it was opened (the opener does it,
// so the order is fixed): a small file is read whole at the open, so its
// data stays consistent and only a warning is due; a large one is read
// later and its shrinking is an error.
TEST(ParallelWriter, FilesChangedAfterTheOpen) {
  test::ScratchDir dir;
  struct FileCase {
    std::size_t size;
    std::int64_t new_size;
    bool error;
  };
  for (FileCase c : {FileCase{5000, 1000, false}, FileCase{5000, 9000, false},
                     FileCase{200000, 1000, true}, FileCase{200000, 300000, false}}) {
    SCOPED_TRACE(testing::Message() << c.size << " -> " << c.new_size);
    fs::path file = dir / "f.bin";
    test::WriteFile(file, test::BinaryBytes(c.size, 3));
    TMemoryStream out;
    int warnings = 0;
    ParallelArchiveWriter w(out, {.threads = 2,
                                  .memory_entry_limit = 65536,
                                  .warning = [&](const std::string& subject, std::string_view) {
                                    EXPECT_EQ(subject, file.string());
                                    ++warnings;
                                  }});
    w.Add(
        [&] {
          auto input = std::make_unique<FileEntryInput>(file.string(), 65536);
          fs::resize_file(file, static_cast<std::uintmax_t>(c.new_size));
          ParallelArchiveWriter::OpenedEntry e;
          e.input = std::move(input);
          return e;
        },
        "f.bin");
    if (c.error) {
      EXPECT_THROW(w.Finish(), EFileShrank);
      continue;
    }
    w.Finish();
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(w.Entries().at(0).header.OriginalSize, static_cast<std::int32_t>(c.size));
  }
}
#endif

// Entry 1's failure comes later in time than entry 3's, yet it is the one
// raised; nothing after it is written. With on_failure both are skipped
// and the rest is written.
TEST(ParallelWriter, TheFirstFailureInArchiveOrderIsTheOneRaised) {
  for (bool skip : {false, true}) {
    std::mutex m;
    std::condition_variable cv;
    bool later_failed = false;
    auto failing = [&](bool first) -> ParallelArchiveWriter::Opener {
      return [&, first]() -> ParallelArchiveWriter::OpenedEntry {
        std::unique_lock lock(m);
        if (first) {
          cv.wait_for(lock, std::chrono::seconds(20), [&] { return later_failed; });
          throw EFOpenError("first");
        }
        later_failed = true;
        cv.notify_all();
        throw WriterError("later");
      };
    };
    const std::vector<Item> items = {{"a", test::TextBytes(5000, 1)},
                                     {"b", {}},
                                     {"c", test::TextBytes(7000, 2)},
                                     {"d", {}},
                                     {"e", test::RunBytes(9000, 3)}};
    TMemoryStream out;
    std::vector<std::string> failures;
    ParallelArchiveWriter::Options options{.threads = 4};
    if (skip) {
      options.on_failure = [&](const std::exception& e) {
        failures.emplace_back(e.what());
        return true;
      };
    }
    ParallelArchiveWriter w(out, options);
    w.Add(InMemory(items[0]), items[0].name);
    w.Add(failing(true), "b");
    w.Add(InMemory(items[2]), items[2].name);
    w.Add(failing(false), "d");
    w.Add(InMemory(items[4]), items[4].name);
    if (!skip) {
      try {
        w.Finish();
        ADD_FAILURE() << "no failure raised";
      } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "first");
      }
      ASSERT_EQ(w.Entries().size(), 1u);
      EXPECT_EQ(w.Entries()[0].name.str(), "a");
      EXPECT_THROW(w.Add(InMemory(items[0]), "again"), WriterError);
      continue;
    }
    w.Finish();
    EXPECT_EQ(failures, (std::vector<std::string>{"first", "later"}));
    EXPECT_EQ(out.Bytes(), WriteOneThread({items[0], items[2], items[4]}, WriteMethod::kAuto, 0));
  }
}

}  // namespace
}  // namespace kolt
