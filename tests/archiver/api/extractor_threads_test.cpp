// SPDX-License-Identifier: MIT
// The extractor with several writing threads leaves what one thread
// leaves: the same tree (names, contents, times, attributes), the same
// events in the same order, the same failure, over archives that succeed,
// fail part way (damaged data, a bad checksum, a wrong key, an archive cut
// short, a file that cannot be created), refuse, replace and keep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archiver/api/extractor.h"
#include "archiver/write/archive_writer.h"
#include "platform/dos_services.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt::api {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using test::Numbered;
using Member = test::ArchiveItem;

// Nested folders, text, binary, runs and incompressible data, empty files
// and a few past a megabyte, some read-only.
std::vector<Member> ManyFiles(std::uint32_t count, std::uint32_t seed) {
  std::vector<Member> files;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t n = i % 13 == 0 ? 0 : i % 29 == 0 ? 1200000 + i * 10 : 50 + i * 71;
    Bytes data = i % 4 == 0   ? test::TextBytes(n, seed + i)
                 : i % 4 == 1 ? test::BinaryBytes(n, seed + i)
                 : i % 4 == 2 ? test::RunBytes(n, seed + i)
                              : test::RandomBytes(n, seed + i);
    std::string name =
        Numbered("d", i % 5) + "\\" + Numbered("e", i % 3) + "\\" + Numbered("f", i, ".dat");
    files.push_back(
        {name, data, i % 7 == 3 ? std::uint16_t(kAttrReadOnly | kAttrArchive) : kAttrArchive});
  }
  return files;
}

std::vector<test::RawEntry> Stored(std::uint32_t count, const std::string& folder = "s") {
  std::vector<test::RawEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    entries.push_back(test::StoredEntry(folder + "\\" + Numbered("t", i, ".txt"),
                                        std::string(1 + i % 3, static_cast<char>('a' + i % 26))));
  }
  return entries;
}

// What a run left and said.
struct Outcome {
  std::vector<std::string> events;          // every event but progress, in order
  std::vector<std::string> starts;          // the start events alone, in order
  std::map<std::string, std::string> tree;  // path: kind, size, hash, time, read-only
  std::string error;                        // what run() raised
  ExtractSummary summary;
  bool progress_went_back = false;
};

// Times from the run itself (a file left without its time, a file there
// before) show as "recent": they differ from run to run.
std::map<std::string, std::string> Tree(const fs::path& root, std::int64_t started) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root).generic_string();
    if (e.is_directory()) {
      tree[name] = "folder";
      continue;
    }
    const Bytes data = test::ReadFile(e.path());
    const std::int64_t time = test::ModifiedTime(e.path());
    tree[name] = std::to_string(data.size()) + " " + std::to_string(test::Fnv1a(data)) + " " +
                 (time >= started ? std::string("recent") : std::to_string(time)) +
                 (test::IsReadOnly(e.path()) ? " read-only" : "");
  }
  return tree;
}

std::string Describe(const ExtractEvent& e) {
  std::string s = std::to_string(static_cast<int>(e.what)) + " " + std::string(e.target);
  if (e.what == ExtractEvent::Kind::kRefused) s += " why " + std::to_string(int(e.why));
  if (e.what == ExtractEvent::Kind::kFailed) s += " fate " + std::to_string(int(e.fate));
  return s;
}

using Answer = std::function<Decision(const ExtractEvent&)>;
using Setup = std::function<void(const fs::path&)>;

Outcome Extract(const fs::path& archive, const fs::path& out, ExtractOptions options,
                unsigned threads, const Answer& answer = {}, const Setup& before = {}) {
  const std::int64_t started = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() -
                               2;
  fs::create_directories(out);
  if (before) before(out);
  Outcome o;
  options.target_folder = out.string();
  options.threads = threads;
  std::map<std::string, std::int32_t> percent;
  Extractor x(options, [&](const ExtractEvent& e) {
    if (e.what == ExtractEvent::Kind::kProgress) {
      auto [at, fresh] = percent.emplace(std::string(e.target), e.percent);
      if (!fresh && e.percent < at->second) o.progress_went_back = true;
      at->second = e.percent;
      return Decision::kExtract;
    }
    if (e.what == ExtractEvent::Kind::kStart) o.starts.push_back(std::string(e.target));
    o.events.push_back(Describe(e));
    return answer ? answer(e) : Decision::kExtract;
  });
  TFileStream stream(archive.string(), TFileStream::Mode::kOpenRead, true);
  x.open(stream);
  try {
    o.summary = x.run();
  } catch (const std::exception& e) {
    // Named without the folder, which differs from run to run.
    o.error = e.what();
    for (std::size_t at; (at = o.error.find(out.string())) != std::string::npos;) {
      o.error.replace(at, out.string().size(), "OUT");
    }
  }
  o.tree = Tree(out, started);
  return o;
}

// -j N against -j 1: the same in every respect, start events included
// (none for an entry one thread would not have begun).
void ExpectSameAsOneThread(const Outcome& one, const Outcome& many, const std::string& what) {
  EXPECT_EQ(many.error, one.error) << what;
  EXPECT_EQ(many.starts, one.starts) << what;
  EXPECT_EQ(many.events, one.events) << what;
  EXPECT_EQ(many.tree, one.tree) << what;
  EXPECT_EQ(many.summary.written, one.summary.written) << what;
  EXPECT_EQ(many.summary.refused, one.summary.refused) << what;
  EXPECT_EQ(many.summary.kept, one.summary.kept) << what;
  EXPECT_EQ(many.summary.matched, one.summary.matched) << what;
  EXPECT_EQ(many.summary.damaged, one.summary.damaged) << what;
  EXPECT_EQ(many.summary.damaged_by_key, one.summary.damaged_by_key) << what;
  EXPECT_FALSE(many.progress_went_back) << what;
}

struct Case {
  std::string name;
  Bytes archive;
  bool expected_failure;
  int expected_files;  // regular files the run leaves; -1: not counted by hand
  ExtractOptions options = {};
  Setup before = {};
  Answer answer = {};
};

int Files(const Outcome& o) {
  int n = 0;
  for (const auto& [name, what] : o.tree) n += what != "folder";
  return n;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const std::vector<Member> many = ManyFiles(120, 1);
  cases.push_back({"many files, automatic methods", test::StampedArchive(WriteMethod::kAuto, many),
                   false, 120});
  cases.push_back(
      {"many files, lh5", test::StampedArchive(WriteMethod::kLh5, ManyFiles(60, 7)), false, 60});
  // Far more entries than the window holds.
  cases.push_back({"many tiny entries", test::BuildArchive(Stored(3000)), false, 3000});
  cases.push_back(
      {"a bad checksum in the middle",
       test::BadChecksumAt(test::StampedArchive(WriteMethod::kLh5, ManyFiles(40, 9)), 20), true,
       21});
  // Entry 17 is read-only (see ManyFiles): the file it leaves must not
  // stand in the way of anything the run does next.
  cases.push_back(
      {"a bad checksum on a read-only file",
       test::BadChecksumAt(test::StampedArchive(WriteMethod::kLh5, ManyFiles(40, 9)), 17), true,
       18});
  {
    Bytes a = test::StampedArchive(WriteMethod::kLh5, ManyFiles(60, 3));
    a[a.size() / 2] ^= 0x5A;
    a[a.size() / 2 + 1] ^= 0xA5;
    cases.push_back({"damaged coded data", a, true, -1});
  }
  {
    Bytes a = test::StampedArchive(WriteMethod::kAuto, many);
    a.resize(a.size() * 3 / 5);
    cases.push_back({"an archive cut short", a, true, -1});
  }
  {
    ExtractOptions wrong;
    wrong.key = 0x4321;
    cases.push_back({"a wrong key",
                     test::StampedArchive(WriteMethod::kLh5, ManyFiles(30, 5), 0x1234), true, 1,
                     wrong});
    ExtractOptions right;
    right.key = 0x1234;
    cases.push_back({"the right key",
                     test::StampedArchive(WriteMethod::kLh5, ManyFiles(30, 5), 0x1234), false, 30,
                     right});
  }
  {
    // The same file named again, in other cases and spellings.
    std::vector<test::RawEntry> e = Stored(30);
    e.push_back(test::StoredEntry("s\\t3.txt", "again"));
    e.push_back(test::StoredEntry("S\\T4.TXT", "upper"));
    e.push_back(test::StoredEntry("s\\.\\t5.txt", "dotted"));
    e.push_back(test::StoredEntry("s\\\\t6.txt", "doubled"));
    e.push_back(test::StoredEntry("s\\t3.txt", "third"));
    Bytes a = test::BuildArchive(e);
    cases.push_back({"names written twice", a, false, -1});
  }
  {
    std::vector<test::RawEntry> e = Stored(20);
    e.insert(e.begin() + 5, test::StoredEntry("..\\up.txt", "x"));
    e.insert(e.begin() + 8, test::StoredEntry("\\abs.txt", "x"));
    e.insert(e.begin() + 11, test::StoredEntry("taken", "x"));
    e.push_back(test::StoredEntry("s\\t2.txt\\deeper", "x"));
    cases.push_back({"refusals among the entries",
                     test::BuildArchive(e),
                     false,
                     -1,
                     {},
                     [](const fs::path& out) { fs::create_directories(out / "taken"); }});
  }
  {
    auto existing = [](const fs::path& out) {
      fs::create_directories(out / "s");
      for (std::uint32_t i : {0u, 7u, 19u, 35u}) {
        test::WriteFile(out / "s" / Numbered("t", i, ".txt"), std::string("old"));
      }
    };
    cases.push_back(
        {"existing files replaced", test::BuildArchive(Stored(40)), false, 40, {}, existing});
    ExtractOptions keep;
    keep.keep_existing = true;
    cases.push_back(
        {"existing files kept", test::BuildArchive(Stored(40)), false, 40, keep, existing});
    // Older and newer files than the entries (1996), for every policy.
    auto aged = [](const fs::path& out) {
      fs::create_directories(out / "s");
      for (std::uint32_t i : {0u, 3u, 7u, 8u, 19u, 35u}) {
        const fs::path file = out / "s" / Numbered("t", i, ".txt");
        test::WriteFile(file, std::string("old"));
        if (i % 2 == 1) test::SetModifiedTime(file, 700'000'000);  // 1992
      }
    };
    for (const ExistingFile policy :
         {ExistingFile::kReplace, ExistingFile::kKeep, ExistingFile::kRefuse, ExistingFile::kSkip,
          ExistingFile::kKeepNewer}) {
      ExtractOptions o;
      o.existing = policy;
      cases.push_back({"older and newer files, policy " + std::to_string(int(policy)),
                       test::BuildArchive(Stored(40)), false, 40, o, aged});
    }
    // A file that was there before must not be lost to an entry after the
    // one that fails.
    std::vector<Member> coded;
    for (std::uint32_t i = 0; i < 40; ++i) {
      coded.push_back({Numbered("s\\t", i, ".txt"), test::TextBytes(3000 + i, i)});
    }
    cases.push_back({"an existing file after a failure",
                     test::BadChecksumAt(test::StampedArchive(WriteMethod::kLh5, coded), 10),
                     true,
                     11 + 2,
                     {},
                     existing});
  }
  {
    // Folders that only entries after the failing one would make never
    // appear, nor do folders an entry in flight shares with a later one.
    std::vector<Member> coded;
    for (std::uint32_t i = 0; i < 12; ++i) {
      coded.push_back({Numbered("s\\t", i, ".txt"), test::TextBytes(20000 + i, i)});
    }
    for (std::uint32_t i = 0; i < 40; ++i) {
      coded.push_back({Numbered("n", i / 4) + Numbered("\\deep", i % 2) + Numbered("\\f", i),
                       test::TextBytes(3000 + i, i)});
    }
    cases.push_back({"new folders after a failure",
                     test::BadChecksumAt(test::StampedArchive(WriteMethod::kLh5, coded), 6), true,
                     7});
    cases.push_back({"new folders after a failure in a new folder",
                     test::BadChecksumAt(test::StampedArchive(WriteMethod::kLh5, coded), 13), true,
                     12 + 2});
  }
  {
    // "x" is a file by the time "x\y" wants it as a folder.
    std::vector<test::RawEntry> e = Stored(30);
    e.insert(e.begin() + 4, test::StoredEntry("x", "file"));
    e.insert(e.begin() + 20, test::StoredEntry("x\\y", "cannot"));
    cases.push_back({"a file where a folder must go", test::BuildArchive(e), false, 31});
  }
  {
    // Every file in a folder of its own: each one waits for the others.
    cases.push_back({"a new folder for every file", test::BuildArchive([] {
                       std::vector<test::RawEntry> e;
                       for (std::uint32_t i = 0; i < 60; ++i) {
                         e.push_back(test::StoredEntry(Numbered("n", i, "\\f"), "data"));
                       }
                       return e;
                     }()),
                     false, 60});
  }
  {
    // The total stops the run before the last entries (ten bytes each).
    std::vector<test::RawEntry> e;
    for (std::uint32_t i = 0; i < 12; ++i) {
      e.push_back(test::StoredEntry(Numbered("z", i), "0123456789"));
    }
    cases.push_back({"the total ends the run early", test::BuildArchive(e, 55), false, 6});
  }
  {
    ExtractOptions some;
    for (std::uint32_t i = 0; i < 120; i += 3) some.names.push_back(many[i].name);
    cases.push_back(
        {"names select entries", test::StampedArchive(WriteMethod::kAuto, many), false, 40, some});
  }
  {
    auto asked = std::make_shared<int>(0);
    cases.push_back({"the caller skips and stops",
                     test::BuildArchive(Stored(200)),
                     false,
                     50 - 17,
                     {},
                     {},
                     [asked](const ExtractEvent& e) {
                       if (e.what != ExtractEvent::Kind::kStart) return Decision::kExtract;
                       int n = ++*asked;
                       if (n == 50) {
                         *asked = 0;  // the next run counts anew
                         return Decision::kStop;
                       }
                       return n % 3 == 0 ? Decision::kSkip : Decision::kExtract;
                     }});
  }
  {
    // Entries large enough for the workers, so the answers come for
    // entries already written ahead.
    std::vector<Member> coded;
    for (std::uint32_t i = 0; i < 40; ++i) {
      coded.push_back({Numbered("w\\t", i, ".txt"), test::TextBytes(20000 + i, i)});
    }
    auto asked = std::make_shared<int>(0);
    cases.push_back({"the caller skips and stops entries written ahead",
                     test::StampedArchive(WriteMethod::kLh5, coded),
                     false,
                     19 - 6,
                     {},
                     {},
                     [asked](const ExtractEvent& e) {
                       if (e.what != ExtractEvent::Kind::kStart) return Decision::kExtract;
                       int n = ++*asked;
                       if (n == 20) {
                         *asked = 0;
                         return Decision::kStop;
                       }
                       return n % 3 == 0 ? Decision::kSkip : Decision::kExtract;
                     }});
  }
  {
    // Going past damaged entries: at the head of the window, among
    // entries left out by name ahead of it, and with the total near.
    ExtractOptions past;
    past.past_damage = true;
    const Bytes lh5 = test::StampedArchive(WriteMethod::kLh5, ManyFiles(40, 9));
    cases.push_back({"past a bad checksum", test::BadChecksumAt(lh5, 20), false, 40, past});
    cases.push_back({"past two bad checksums",
                     test::BadChecksumAt(test::BadChecksumAt(lh5, 20), 38), false, 40, past});
    ExtractOptions wrong = past;
    wrong.key = 0x4321;
    cases.push_back({"past every entry a wrong key fails",
                     test::StampedArchive(WriteMethod::kLh5, ManyFiles(30, 5), 0x1234), false, -1,
                     wrong});
    ExtractOptions some = past;
    for (std::uint32_t i = 0; i < 120; i += 3) some.names.push_back(many[i].name);
    cases.push_back({"past damage among entries left out",
                     test::BadChecksumAt(test::StampedArchive(WriteMethod::kAuto, many), 9), false,
                     40, some});
    // Large entries, so those after the damaged one are in flight and the
    // ones left out among them are counted ahead of it.
    std::vector<Member> large;
    for (std::uint32_t i = 0; i < 30; ++i) {
      large.push_back({Numbered("w\\t", i, ".txt"), test::TextBytes(40000 + i, i)});
    }
    ExtractOptions even = past;
    for (std::uint32_t i = 0; i < 30; i += 2) even.names.push_back(large[i].name);
    cases.push_back({"past damage in flight among entries left out",
                     test::BadChecksumAt(test::StampedArchive(WriteMethod::kLh5, large), 2), false,
                     15, even});
    // A large damaged entry, twenty left out behind it while it is in
    // flight, then two large ones: counted twice, the left-out sizes
    // would reach TotalSize before the last two.
    std::vector<Member> head;
    head.push_back({"h\\big0.txt", test::TextBytes(60000, 1)});
    for (std::uint32_t i = 0; i < 20; ++i) {
      head.push_back({Numbered("h\\out", i, ".txt"), test::TextBytes(5000 + i, i)});
    }
    head.push_back({"h\\big1.txt", test::TextBytes(40000, 2)});
    head.push_back({"h\\big2.txt", test::TextBytes(40000, 3)});
    ExtractOptions bigs = past;
    bigs.names = {"h\\big0.txt", "h\\big1.txt", "h\\big2.txt"};
    cases.push_back({"past damage at the head with entries left out behind it",
                     test::BadChecksumAt(test::StampedArchive(WriteMethod::kLh5, head), 0), false,
                     3, bigs});
    Bytes cut = test::StampedArchive(WriteMethod::kAuto, many);
    cut.resize(cut.size() * 3 / 5);
    cases.push_back({"past damage to a cut-short end", cut, false, -1, past});
    std::vector<test::RawEntry> e;
    for (std::uint32_t i = 0; i < 12; ++i) {
      e.push_back(test::StoredEntry(Numbered("z", i), "0123456789"));
    }
    e[3].header.OriginalSize = 9;  // a stored entry whose sizes disagree
    cases.push_back(
        {"past damage, the total ends the run early", test::BuildArchive(e, 55), false, 5, past});
  }
  return cases;
}

// Damage at entry k of twelve, each large enough for a worker: every
// thread count tells start events for entries 0 to k only, and the same
// events in the same order as one thread.
TEST(ExtractorThreads, NoStartEventForAnEntryOneThreadWouldNotBegin) {
  test::ScratchDir dir;
  std::vector<Member> coded;
  for (std::uint32_t i = 0; i < 12; ++i) {
    coded.push_back({Numbered("e", i, ".txt"), test::TextBytes(30000 + i, i)});
  }
  const Bytes whole = test::StampedArchive(WriteMethod::kLh5, coded);
  for (std::size_t k : {std::size_t{0}, std::size_t{3}, std::size_t{6}, std::size_t{11}}) {
    SCOPED_TRACE(k);
    const fs::path archive = dir / Numbered("a", static_cast<std::uint32_t>(k), ".kolt");
    test::WriteFile(archive, test::BadChecksumAt(whole, k));
    const fs::path base = dir / Numbered("out", static_cast<std::uint32_t>(k));
    const Outcome one = Extract(archive, base / "j1", {}, 1);
    EXPECT_EQ(one.starts.size(), k + 1);
    for (unsigned threads : {2u, 8u}) {
      const Outcome many = Extract(archive, base / Numbered("j", threads), {}, threads);
      ExpectSameAsOneThread(one, many, Numbered("threads ", threads));
    }
  }
}

TEST(ExtractorThreads, EveryThreadCountLeavesWhatOneThreadLeaves) {
  test::ScratchDir dir;
  int n = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const fs::path archive = dir / Numbered("a", static_cast<std::uint32_t>(++n), ".kolt");
    test::WriteFile(archive, c.archive);
    const fs::path base = dir / Numbered("out", static_cast<std::uint32_t>(n));
    const Outcome one = Extract(archive, base / "j1", c.options, 1, c.answer, c.before);
    EXPECT_EQ(!one.error.empty(), c.expected_failure) << one.error;
    if (c.expected_files >= 0) {
      EXPECT_EQ(Files(one), c.expected_files);
    }
    for (unsigned threads : {2u, 8u}) {
      const Outcome other =
          Extract(archive, base / Numbered("j", threads), c.options, threads, c.answer, c.before);
      ExpectSameAsOneThread(one, other, c.name + ", " + std::to_string(threads) + " threads");
    }
  }
}

TEST(ExtractorThreads, AFileThereBeforeSurvivesAFailureBeforeIt) {
  test::ScratchDir dir;
  std::vector<Member> coded;
  for (std::uint32_t i = 0; i < 200; ++i) {
    coded.push_back({Numbered("s\\t", i, ".txt"), test::TextBytes(3000 + i, i)});
  }
  test::WriteFile(dir / "a.kolt",
                  test::BadChecksumAt(test::StampedArchive(WriteMethod::kLh5, coded), 3));
  for (unsigned threads : {1u, 2u, 8u}) {
    const fs::path out = dir / Numbered("out", threads);
    const Outcome o = Extract(dir / "a.kolt", out, {}, threads, {}, [](const fs::path& to) {
      fs::create_directories(to / "s");
      test::WriteFile(to / "s" / "t150.txt", std::string("kept"));
    });
    EXPECT_FALSE(o.error.empty());
    EXPECT_EQ(test::ReadText(out / "s" / "t150.txt"), "kept") << threads;
    EXPECT_FALSE(fs::exists(out / "s" / "t4.txt")) << threads;
  }
}

// cancel() from another thread while large files are in flight: the run
// raises, and every file left is whole and told as written.
TEST(ExtractorThreads, CancelFromAnotherThreadLeavesOnlyWholeFiles) {
  test::ScratchDir dir;
  std::vector<Member> files;
  for (std::uint32_t i = 0; i < 16; ++i) {
    files.push_back({Numbered("big", i), test::RunBytes(2000000, i)});
  }
  test::WriteFile(dir / "a.kolt", test::StampedArchive(WriteMethod::kLh5, files));
  for (unsigned threads : {1u, 8u}) {
    const fs::path out = dir / Numbered("out", threads);
    fs::create_directories(out);
    ExtractOptions options;
    options.target_folder = out.string();
    options.threads = threads;
    std::vector<std::string> written;
    Extractor* self = nullptr;
    Extractor x(options, [&](const ExtractEvent& e) {
      if (e.what == ExtractEvent::Kind::kWritten) {
        written.push_back(std::string(e.target));
        // Done before the run goes on, so the run surely sees it.
        if (written.size() == 2) std::thread([self] { self->cancel(); }).join();
      }
      return Decision::kExtract;
    });
    self = &x;
    TFileStream stream((dir / "a.kolt").string(), TFileStream::Mode::kOpenRead, true);
    x.open(stream);
    EXPECT_THROW(x.run(), EExtractCancelled);
    std::vector<std::string> left;
    for (const fs::directory_entry& f : fs::directory_iterator(out)) {
      const std::string name = f.path().filename().string();
      left.push_back(name);
      const Member& m = files[std::stoul(name.substr(3))];
      EXPECT_EQ(test::ReadFile(f.path()), m.data) << name;
    }
    // A file may be whole and not yet told as written when the cancel
    // comes; every file told as written is there.
    for (const std::string& name : written) {
      EXPECT_NE(std::find(left.begin(), left.end(), name), left.end()) << name << " " << threads;
    }
  }
}

// kolt ends the process right after cancel() (an interrupt): what cancel()
// leaves must already be what one thread leaves, so with the large first
// entry unfinished no file of the small ones after it may stay, even
// those written whole meanwhile.
TEST(ExtractorThreads, CancelLeavesNothingAfterAnUnfinishedEntry) {
  test::ScratchDir dir;
  std::vector<Member> files = {{"big", test::RunBytes(48000000, 1)}};
  for (std::uint32_t i = 0; i < 40; ++i) files.push_back({Numbered("small", i), Bytes(10, 7)});
  test::WriteFile(dir / "a.kolt", test::StampedArchive(WriteMethod::kLh5, files));
  const fs::path out = dir / "out";
  fs::create_directories(out);
  ExtractOptions options;
  options.target_folder = out.string();
  options.threads = 4;
  Extractor x(options);
  TFileStream stream((dir / "a.kolt").string(), TFileStream::Mode::kOpenRead, true);
  x.open(stream);
  std::string removed;
  std::vector<std::string> left;
  auto look = [&] {
    for (const fs::directory_entry& f : fs::directory_iterator(out)) {
      left.push_back(f.path().filename().string());
    }
  };
  std::thread canceller([&] {
    // Until the small files are being written beside the large one.
    while (!fs::exists(out / "small39")) std::this_thread::yield();
    removed = x.cancel();
#ifndef _WIN32
    look();
#endif
  });
  EXPECT_THROW(x.run(), EExtractCancelled);
  canceller.join();
#ifdef _WIN32
  // A file still open when cancel() marks it for deletion stays listed
  // until its last handle closes (at the latest when the process ends).
  look();
#endif
  if (removed == "big") {
    EXPECT_EQ(left, std::vector<std::string>{});
  } else {
    GTEST_SKIP() << "the large entry was whole before the cancel";
  }
}

}  // namespace
}  // namespace kolt::api
