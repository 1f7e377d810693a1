// SPDX-License-Identifier: MIT
// The library's extractor: the caller's decisions take effect, a refusal
// ends only its entry, an unfinished file never stays (a size short of the
// header, an archive cut short, a cancel), and a file written whole that
// fails its checksum stays, with its own time.
#include "archiver/api/extractor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiver/write/archive_writer.h"
#include "platform/host_files.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt::api {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

struct Seen {
  ExtractEvent::Kind what;
  std::string target;
};

// Runs an extraction of archive into out with the callback's answers and
// collects every event but progress.
struct Extraction {
  std::vector<Seen> events;
  ExtractSummary summary;
  std::string error;  // what run() raised, if anything

  Extraction(const Bytes& archive, const fs::path& out, ExtractOptions options = {},
             std::function<Decision(const ExtractEvent&)> answer = {}) {
    options.target_folder = out.string();
    Extractor x(options, [&](const ExtractEvent& e) {
      if (e.what != ExtractEvent::Kind::kProgress)
        events.push_back({e.what, std::string(e.target)});
      return answer ? answer(e) : Decision::kExtract;
    });
    TMemoryStream stream(archive);
    x.open(stream);
    try {
      summary = x.run();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  int Count(ExtractEvent::Kind what) const {
    int n = 0;
    for (const Seen& s : events) n += s.what == what;
    return n;
  }
};

TEST(Extractor, TheCallersDecisionsAndTheRefusalsEndOnlyTheirEntry) {
  test::ScratchDir dir;
  std::vector<test::RawEntry> entries = {
      test::StoredEntry("a.txt", "aaa"),  test::StoredEntry("..\\up.txt", "x"),
      test::StoredEntry("skip.txt", "s"), test::StoredEntry("sub\\b.txt", "bb"),
      test::StoredEntry("stop.txt", "t"), test::StoredEntry("never.txt", "n")};
  Extraction r(test::BuildArchive(entries, test::TotalOf(entries)), dir / "out", {},
               [](const ExtractEvent& e) {
                 if (e.what != ExtractEvent::Kind::kStart) return Decision::kExtract;
                 if (e.target == "skip.txt") return Decision::kSkip;
                 if (e.target == "stop.txt") return Decision::kStop;
                 return Decision::kExtract;
               });
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.summary.written, 2);
  EXPECT_EQ(r.summary.refused, 1);
  EXPECT_TRUE(r.summary.matched);
  EXPECT_EQ(test::ReadFile(dir / "out" / "a.txt"), test::ToBytes("aaa"));
  EXPECT_EQ(test::ReadFile(dir / "out" / "sub" / "b.txt"), test::ToBytes("bb"));
  EXPECT_FALSE(fs::exists(dir / "out" / "skip.txt"));
  EXPECT_FALSE(fs::exists(dir / "out" / "stop.txt"));
  EXPECT_FALSE(fs::exists(dir / "out" / "never.txt"));
  EXPECT_FALSE(fs::exists(dir / "up.txt"));
  ASSERT_GE(r.events.size(), 2u);
  EXPECT_EQ(r.events[1].what, ExtractEvent::Kind::kWritten);
  EXPECT_EQ(r.events[2].what, ExtractEvent::Kind::kRefused);
  EXPECT_EQ(r.events[2].target, "../up.txt");
}

TEST(Extractor, SelectedNamesIgnoreAsciiCase) {
  test::ScratchDir dir;
  std::vector<test::RawEntry> entries = {test::StoredEntry("A.TXT", "a"),
                                         test::StoredEntry("b.txt", "b")};
  ExtractOptions o;
  o.names = {"a.txt"};
  Extraction r(test::BuildArchive(entries, test::TotalOf(entries)), dir / "out", o);
  EXPECT_EQ(r.summary.written, 1);
  EXPECT_TRUE(fs::exists(dir / "out" / "A.TXT"));
  EXPECT_FALSE(fs::exists(dir / "out" / "b.txt"));
  o.names = {"missing"};
  Extraction none(test::BuildArchive(entries, test::TotalOf(entries)), dir / "out2", o);
  EXPECT_FALSE(none.summary.matched);
  o.names = {"\xE2\x82\xAC\xE2\x98\x83"};  // a snowman has no 1252 byte
  EXPECT_THROW(Extractor{o}, EInvalidOptions);
}

// Patterns, names and both: what is written, what open() counts and which
// include patterns it finds unmatched; a choice that takes nothing makes
// no target folder.
TEST(Extractor, ASelectionTakesWhatItsPatternsSay) {
  std::vector<test::RawEntry> entries = {
      test::StoredEntry("a.txt", "a"), test::StoredEntry("\xC4.TXT", "A"),
      test::StoredEntry("docs\\x.txt", "x"), test::StoredEntry("docs\\y.log", "y"),
      test::StoredEntry("b.bin", "b")};
  const Bytes archive = test::BuildArchive(entries, test::TotalOf(entries));
  struct Case {
    std::vector<std::string> includes, excludes, names;
    std::vector<std::string> written;  // below the target folder, UTF-8, "/"
    std::vector<std::string> unmatched;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {"a.txt", "\xC3\x84.TXT", "docs/x.txt", "docs/y.log", "b.bin"}, {}},
      {{"*.txt", "nothing*"}, {"docs"}, {}, {"a.txt", "\xC3\x84.TXT"}, {"nothing*"}},
      {{"DOCS"}, {"*.log"}, {}, {"docs/x.txt"}, {}},
      {{}, {"*"}, {}, {}, {}},
      {{"missing"}, {}, {}, {}, {"missing"}},
      // Names fold as one file does: the 1252 letters in either case.
      {{}, {}, {"\xC3\xA4.txt"}, {"\xC3\x84.TXT"}, {}},
      {{"*.txt"}, {}, {"a.txt", "b.bin"}, {"a.txt"}, {}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    test::ScratchDir dir;
    const fs::path out = dir / "out";
    ExtractOptions o;
    o.target_folder = out.string();
    for (const std::string& p : c.includes) o.selection.include(p);
    for (const std::string& p : c.excludes) o.selection.exclude(p);
    o.names = c.names;
    Extractor x(o);
    TMemoryStream stream(archive);
    const ExtractPlan& plan = x.open(stream);
    EXPECT_EQ(plan.entries, static_cast<std::int64_t>(c.written.size())) << "case " << k;
    EXPECT_EQ(plan.unmatched, c.unmatched) << "case " << k;
    EXPECT_EQ(fs::exists(out), !c.written.empty()) << "case " << k;
    const ExtractSummary summary = x.run();
    EXPECT_EQ(summary.written, static_cast<int>(c.written.size())) << "case " << k;
    EXPECT_EQ(summary.matched, !c.written.empty() || (c.includes.empty() && c.names.empty()))
        << "case " << k;
    for (const std::string& name : c.written) {
      EXPECT_TRUE(fs::exists(out / FsPath(name))) << "case " << k << ": " << name;
    }
  }
}

// The walk's damage comes with its kind, which callers act on instead of
// its text.
TEST(Extractor, OpenTellsTheKindOfDamage) {
  const std::vector<test::RawEntry> two = {test::StoredEntry("a.txt", "aaaa"),
                                           test::StoredEntry("b.txt", "bbbbbbbb")};
  const Bytes whole = test::BuildArchive(two, test::TotalOf(two));
  auto cut = [&](std::size_t less) { return Bytes(whole.begin(), whole.end() - less); };
  auto with = [&](const Bytes& more) {
    Bytes b = whole;
    b.insert(b.end(), more.begin(), more.end());
    return b;
  };
  std::vector<test::RawEntry> negative = two;
  negative[1].header.OriginalSize = -8;
  const std::size_t b_header = kEntryHeaderSize + 5 + 8;  // b.txt's header, name and data
  struct Case {
    const char* what;
    Bytes archive;
    WalkDamage kind;
  };
  const std::vector<Case> cases = {
      {"whole", whole, WalkDamage::kNone},
      {"data cut short", cut(3), WalkDamage::kCutShort},
      {"header cut short", cut(b_header - 4), WalkDamage::kCutShort},
      {"negative size", test::BuildArchive(negative, 100), WalkDamage::kDamagedHeader},
      {"bytes after the end", with({1, 2, 3}), WalkDamage::kBytesAfterEnd},
      {"TotalSize too small", test::BuildArchive(two, 4), WalkDamage::kTotalSizeMismatch},
      {"TotalSize too large", test::BuildArchive(two, 40), WalkDamage::kTotalSizeMismatch},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    ExtractOptions o;
    o.target_folder = (dir / "out").string();
    Extractor x(o);
    TMemoryStream stream(c.archive);
    const WalkVerdict& walk = x.open(stream).walk;
    EXPECT_EQ(walk.kind, c.kind) << c.what << ": " << walk.damage;
    EXPECT_EQ(walk.damage.empty(), c.kind == WalkDamage::kNone) << c.what;
  }
}

// A stored entry whose data is shorter than its header says is damage:
// the run fails there, as kolt test does, and leaves no file of it.
TEST(Extractor, AFileShorterThanItsHeaderIsRemoved) {
  test::ScratchDir dir;
  test::RawEntry short_entry = test::StoredEntry("short.txt", "hello!");
  short_entry.header.OriginalSize = 50;
  std::vector<test::RawEntry> entries = {test::StoredEntry("first.txt", "1"), short_entry};
  FileFate fate = FileFate::kNone;
  Extraction r(test::BuildArchive(entries, test::TotalOf(entries)), dir / "out", {},
               [&](const ExtractEvent& e) {
                 if (e.what == ExtractEvent::Kind::kFailed) fate = e.fate;
                 return Decision::kExtract;
               });
  EXPECT_NE(r.error.find("Entry data ends before its original size"), std::string::npos) << r.error;
  EXPECT_EQ(fate, FileFate::kRemoved);
  EXPECT_TRUE(fs::exists(dir / "out" / "first.txt"));
  EXPECT_FALSE(fs::exists(dir / "out" / "short.txt"));
}

// Whole but wrong (one coded byte changed, the archive complete): the file
// stays, as the component leaves it. Cut short: it goes.
TEST(Extractor, ABadChecksumStaysAndACutShortFileGoes) {
  const Bytes data = test::TextBytes(40000, 3);
  const Bytes good = test::WriteArchive({{"f.txt", data}}, {.method = WriteMethod::kLh5});
  struct Case {
    bool cut;           // cut the archive short instead of changing a byte
    FileFate expected;  // of f.txt
  } cases[] = {{false, FileFate::kLeft}, {true, FileFate::kRemoved}};
  for (const Case& c : cases) {
    test::ScratchDir dir;
    Bytes archive = good;
    if (c.cut) {
      archive.resize(archive.size() - 200);
    } else {
      archive[archive.size() - 200] ^= 0x33;
    }
    FileFate fate = FileFate::kNone;
    Extraction r(archive, dir / "out", {}, [&](const ExtractEvent& e) {
      if (e.what == ExtractEvent::Kind::kFailed) fate = e.fate;
      return Decision::kExtract;
    });
    EXPECT_NE(r.error, "") << c.cut;
    EXPECT_EQ(fate, c.expected) << c.cut;
    EXPECT_EQ(fs::exists(dir / "out" / "f.txt"), c.expected == FileFate::kLeft) << c.cut;
    if (c.expected == FileFate::kLeft) {
      // Failed or not, it has its own time, as the sound archive gives it.
      Extraction sound(good, dir / "sound");
      ASSERT_EQ(sound.error, "");
      EXPECT_EQ(test::ModifiedTime(dir / "out" / "f.txt"),
                test::ModifiedTime(dir / "sound" / "f.txt"));
    }
  }
}

// cancel(), here from the progress of the entry it cancels: the unfinished
// file goes and nothing more is written.
TEST(Extractor, CancelRemovesTheUnfinishedFileAndStops) {
  test::ScratchDir dir;
  const Bytes big = test::TextBytes(400000, 4);
  Bytes archive = test::WriteArchive({{"big.bin", big}, {"after.txt", test::ToBytes("x")}},
                                     {.method = WriteMethod::kLh5});
  ExtractOptions o;
  o.target_folder = (dir / "out").string();
  std::string removed;
  Extractor* self = nullptr;
  Extractor x(o, [&](const ExtractEvent& e) {
    if (e.what == ExtractEvent::Kind::kProgress && removed.empty()) removed = self->cancel();
    return Decision::kExtract;
  });
  self = &x;
  TMemoryStream stream(archive);
  x.open(stream);
  EXPECT_THROW(x.run(), EExtractCancelled);
  EXPECT_EQ(removed, "big.bin");
  EXPECT_FALSE(fs::exists(dir / "out" / "big.bin"));
  EXPECT_FALSE(fs::exists(dir / "out" / "after.txt"));
}

}  // namespace
}  // namespace kolt::api
