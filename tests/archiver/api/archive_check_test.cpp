// SPDX-License-Identifier: MIT
// The library's archive check and its readers: several readers and kolt
// read one archive at once; check_archive gives the same entries, results
// and verdict on every thread count, whatever the entries' sizes and
// damage, and stops at once when its report callback throws; names go in
// as UTF-8 and one the format cannot hold is refused, not stored as
// mojibake or cut. Fewer bytes than an archive header are no archive to
// any of the library's readers.
#include "archiver/api/archive_check.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "archiver/api/archive_reader.h"
#include "archiver/api/extractor.h"
#include "archiver/write/archive_writer.h"
#include "platform/host_files.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt::api {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

void WriteArchive(const fs::path& path, int entries) {
  std::vector<test::ArchiveItem> items;
  for (int i = 0; i < entries; ++i) {
    items.push_back(
        {i == 0 ? "Gr\xF6\xDF"
                  "e.txt"
                : "file" + std::to_string(i),
         test::TextBytes(3000 + 17 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i))});
  }
  test::WriteFile(path, test::WriteArchive(items, {.method = WriteMethod::kLh5}));
}

TEST(ArchiveCheck, ReadersAndKoltShareOneArchive) {
  test::ScratchDir dir;
  const fs::path file = dir / "shared.kolt";
  WriteArchive(file, 5);
  ArchiveReader first{file};
  ArchiveReader second{file};
  // kolt test opens it while both readers hold it open.
  test::RunResult run = test::Kolt({"test", "-q", FsText(file)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<ArchiveEntry> a = first.entries();
  std::vector<ArchiveEntry> b = second.entries();
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(first.read(a[i]), second.read(b[i]));
  EXPECT_TRUE(first.check({}).ok());
}

struct Seen {
  std::string name;
  EntryResult result;
  std::string message;
  std::int64_t decoded;
  bool operator==(const Seen&) const = default;
};

TEST(ArchiveCheck, EveryThreadCountGivesTheSameReport) {
  test::ScratchDir dir;
  const fs::path file = dir / "many.kolt";
  WriteArchive(file, 60);
  // Two entries damaged: one's data, and one marked locked (no key is given).
  Bytes bytes = test::ReadFile(file);
  std::vector<ArchiveEntry> entries = ArchiveReader{file}.entries();
  bytes[static_cast<std::size_t>(entries[7].data_offset) + 20] ^= 0x40;
  bytes[static_cast<std::size_t>(entries[31].header_offset) + 21] = 0x01;  // LockMode
  test::WriteFile(file, bytes);

  std::vector<Seen> reference;
  CheckReport reference_report;
  for (unsigned threads : {1u, 2u, 8u, 0u}) {
    SCOPED_TRACE(threads);
    CheckOptions options;
    options.threads = threads;
    std::vector<Seen> seen;
    CheckReport report = check_archive(FsText(file), options, [&](const EntryCheck& c) {
      seen.push_back({c.entry.name, c.result, c.message, c.decoded_size});
    });
    if (threads == 1) {
      reference = seen;
      reference_report = report;
      continue;
    }
    EXPECT_EQ(seen, reference);
    EXPECT_EQ(report.failed, reference_report.failed);
    EXPECT_EQ(report.worst, reference_report.worst);
  }
  ASSERT_EQ(reference.size(), 60u);
  EXPECT_EQ(reference[0].name, "Größe.txt");
  EXPECT_EQ(reference[7].result, EntryResult::kDamaged);
  EXPECT_EQ(reference[31].result, EntryResult::kKey);
  EXPECT_EQ(reference_report.failed, 2);
  EXPECT_EQ(reference_report.worst, EntryResult::kKey);
  EXPECT_TRUE(reference_report.walk.damage.empty());
}

// A command's patterns go in as an EntrySelection: the entries it takes
// (and that select takes) are checked and reported, the others not even
// decoded, and the selection knows which patterns matched nothing.
TEST(ArchiveCheck, ASelectionTakesItsEntriesOnEveryThreadCount) {
  test::ScratchDir dir;
  const fs::path file = dir / "many.kolt";
  WriteArchive(file, 30);
  Bytes bytes = test::ReadFile(file);
  std::vector<ArchiveEntry> entries = ArchiveReader{file}.entries();
  bytes[static_cast<std::size_t>(entries[7].data_offset) + 20] ^= 0x40;  // not selected
  test::WriteFile(file, bytes);
  const std::vector<std::string> want = {"file1",  "file10", "file12", "file13", "file14",
                                         "file16", "file17", "file18", "file19"};
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    EntrySelection selection;
    selection.include("FILE1*");  // ASCII letters match in either case
    selection.include("nothing*");
    selection.exclude("file15");
    CheckOptions options;
    options.threads = threads;
    options.selection = &selection;
    options.select = [](const ArchiveEntry& e) { return e.name != "file11"; };
    std::vector<std::string> seen;
    CheckReport report = check_archive(FsText(file), options,
                                       [&](const EntryCheck& c) { seen.push_back(c.entry.name); });
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(selection.unmatched(), std::vector<std::string>{"nothing*"});
  }
}

TEST(ArchiveCheck, WorkersReportAsOneThreadWhateverTheSizesAndDamage) {
  // Small entries go to the workers in batches, large ones alone, and each
  // worker keeps its component from entry to entry: damage in one entry
  // must not leak into the next a worker decodes, nor move a report.
  struct Planned {
    char kind;  // t: text (coded), r: random (stored)
    std::size_t size;
    char damage;  // -: none, d: data bits flipped, k: marked locked
  };
  std::vector<Planned> plan = {
      {'t', 3000, '-'},   {'t', 200000, '-'}, {'r', 50000, '-'},  {'t', 300000, 'd'},
      {'t', 100000, '-'}, {'t', 2500, 'd'},   {'t', 2600, '-'},   {'t', 150000, 'k'},
      {'t', 120000, '-'}, {'r', 6000, '-'},   {'t', 250000, 'd'}, {'t', 90000, '-'},
  };
  for (int i = 0; i < 300; ++i) plan.push_back({'t', 1000 + 37 * static_cast<std::size_t>(i), '-'});
  plan[150].damage = 'd';              // inside a batch
  plan.push_back({'t', 400000, '-'});  // cut short below
  test::ScratchDir dir;
  const fs::path file = dir / "mixed.kolt";
  {
    TFileStream out(FsText(file), TFileStream::Mode::kCreate, true);
    ArchiveWriter writer(out, {});
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const auto seed = static_cast<std::uint32_t>(i);
      TMemoryStream data(plan[i].kind == 'r' ? test::RandomBytes(plan[i].size, seed)
                                             : test::TextBytes(plan[i].size, seed));
      std::string name = "e";
      name += std::to_string(i);
      writer.AddStream(data, name, 0x20216000, 0x20);
    }
    writer.Finish();
  }
  Bytes bytes = test::ReadFile(file);
  std::vector<ArchiveEntry> entries = ArchiveReader{file}.entries();
  ASSERT_EQ(entries.size(), plan.size());
  ASSERT_GE(entries[1].packed_size, 4096);
  ASSERT_LT(entries[150].packed_size, 4096);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    if (plan[i].damage == 'd') {
      bytes[static_cast<std::size_t>(e.data_offset + e.packed_size / 2)] ^= 0x24;
    } else if (plan[i].damage == 'k') {
      bytes[static_cast<std::size_t>(e.header_offset) + 21] = 0x01;  // LockMode
    }
  }
  bytes.resize(static_cast<std::size_t>(entries.back().data_offset + 100));
  test::WriteFile(file, bytes);

  std::vector<Seen> reference;
  CheckReport reference_report;
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    CheckOptions options;
    options.threads = threads;
    std::vector<Seen> seen;
    CheckReport report = check_archive(FsText(file), options, [&](const EntryCheck& c) {
      seen.push_back({c.entry.name, c.result, c.message, c.decoded_size});
    });
    if (threads == 1) {
      reference = seen;
      reference_report = report;
      continue;
    }
    EXPECT_EQ(seen, reference);
    EXPECT_EQ(report.failed, reference_report.failed);
    EXPECT_EQ(report.worst, reference_report.worst);
    EXPECT_EQ(report.walk.damage, reference_report.walk.damage);
  }
  ASSERT_EQ(reference.size(), plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(i);
    // The cut-short entry decodes short of its size: damage, not a read error.
    const EntryResult expected = i + 1 == plan.size() || plan[i].damage == 'd'
                                     ? EntryResult::kDamaged
                                 : plan[i].damage == 'k' ? EntryResult::kKey
                                                         : EntryResult::kOk;
    EXPECT_EQ(reference[i].result, expected);
  }
  EXPECT_FALSE(reference_report.walk.damage.empty());
}

TEST(ArchiveCheck, AReportThatThrowsEndsTheCheckAtOnce) {
  // More entries than two threads keep in flight, so the reports begin
  // while the walk is still going, and also after it has ended.
  test::ScratchDir dir;
  const fs::path file = dir / "stop.kolt";
  constexpr int kEntries = 2100;
  {
    TFileStream out(FsText(file), TFileStream::Mode::kCreate, true);
    ArchiveWriter writer(out, {});
    for (int i = 0; i < kEntries; ++i) {
      // Now and then large (a task each), else small (batched).
      const std::size_t n = i % 50 == 0 ? 60000 : 40;
      TMemoryStream data(test::RandomBytes(n, static_cast<std::uint32_t>(i)));
      std::string name = "f";
      name += std::to_string(i);
      writer.AddStream(data, name, 0x20216000, 0x20);
    }
    writer.Finish();
  }
  struct Case {
    unsigned threads;
    int throw_at;  // the call of on_entry that throws
  };
  for (const Case& c : {Case{1, 6}, Case{2, 6}, Case{2, kEntries - 3}, Case{4, 100}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.throw_at);
    CheckOptions options;
    options.threads = c.threads;
    int calls = 0;
    EXPECT_THROW(check_archive(FsText(file), options,
                               [&](const EntryCheck&) {
                                 if (++calls == c.throw_at) throw std::runtime_error("reader gone");
                               }),
                 std::runtime_error);
    EXPECT_EQ(calls, c.throw_at);
  }
}

TEST(ArchiveCheck, NamesGoInAsUtf8AndAreRefusedWhenTheFormatCannotHoldThem) {
  test::ScratchDir dir;
  const fs::path file = dir / "names.kolt";
  WriteArchive(file, 2);
  ArchiveReader reader{file};
  struct Case {
    std::string name;
    bool found;
    bool refused;
  } cases[] = {
      {"Größe.txt", true, false},
      {"GRößE.TXT", true, false},  // ASCII letters in either case, as the expansion's list
      {"grösse.txt", false, false},
      {"日本.txt", false, true},              // not in code page 1252
      {std::string(256, 'a'), false, true},   // the format would cut it
      {std::string(255, 'a'), false, false},  // fits, and is simply absent
      {"\xC3", false, true},                  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    std::optional<ArchiveEntry> e;
    bool refused = false;
    try {
      e = reader.find(c.name);
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(e.has_value(), c.found);
  }
}

// The component takes a short stream for an archive without entries; the
// library's readers must not, whether from a file or a stream, and the
// extractor makes no target folder for one.
TEST(ArchiveCheck, FewerBytesThanAHeaderAreNoArchive) {
  test::ScratchDir dir;
  TMemoryStream empty;
  {
    ArchiveWriter writer(empty, {});
    writer.Finish();
  }
  const Bytes header = empty.Bytes();
  ASSERT_EQ(header.size(), 21u);
  for (std::size_t size : {0u, 1u, 10u, 20u, 21u}) {
    SCOPED_TRACE(size);
    const Bytes bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(size));
    const fs::path file = dir / ("short" + std::to_string(size));
    test::WriteFile(file, bytes);
    const fs::path out = dir / ("out" + std::to_string(size));
    // What each reader raised, "" for nothing.
    const std::vector<std::pair<const char*, std::function<void()>>> readers = {
        {"check_archive(path)", [&] { check_archive(FsText(file), {}); }},
        {"check_archive(stream)",
         [&] {
           TMemoryStream s(bytes);
           check_archive(s, {});
         }},
        {"ArchiveReader(path)", [&] { ArchiveReader r(file); }},
        {"ArchiveReader(stream)",
         [&] {
           TMemoryStream s(bytes);
           ArchiveReader r(s);
           r.entries();
         }},
        {"Extractor",
         [&] {
           ExtractOptions options;
           options.target_folder = out.string();
           Extractor x(options);
           TMemoryStream s(bytes);
           x.open(s);
           x.run();
         }},
    };
    for (const auto& [what, read] : readers) {
      SCOPED_TRACE(what);
      std::string raised;
      try {
        read();
      } catch (const ENotAnArchive& e) {
        raised = e.what();
        EXPECT_EQ(result_of(e), EntryResult::kDamaged);
      } catch (const std::exception& e) {
        raised = std::string("other: ") + e.what();
      }
      if (size == header.size()) {
        EXPECT_EQ(raised, "");
      } else {
        EXPECT_EQ(raised, "not an archive: " + std::to_string(size) +
                              (size == 1 ? " byte" : " bytes") + ", shorter than a header");
      }
    }
    EXPECT_EQ(fs::exists(out), size == header.size());
  }
}

}  // namespace
}  // namespace kolt::api
