// SPDX-License-Identifier: MIT
// The expansion: header checks, the entry loop, the failure table and the
// path faults that are refused rather than written elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>

#include "archiver/archiver.h"
#include "archiver/codecs/codecs.h"
#include "platform/dos_services.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::BuildArchive;
using test::Bytes;
using test::RawEntry;
using test::StoredEntry;

// An archiver aimed at a scratch folder, expanding archives from memory.
class ExpandTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so no files or settings carry over. The setter appends
  // the backslash that Target() also puts before the name.
  void SetUp() override { archiver.SetTargetPath(ShortString(dir.path().string())); }

  // The list is both filter and result. Without one, the entries are not filtered; with one, only
  // the named entries are written, and after success it holds their output paths instead of the
  // names.
  void Expand(const Bytes& archive, TStringList* list = nullptr) {
    TMemoryStream stream(archive);
    archiver.ExpandArchiveStream(stream, list);
  }
  std::string Read(const std::string& name) {
    Bytes b = test::ReadFile(dir / name);
    return std::string(b.begin(), b.end());
  }
  bool Exists(const std::string& name) { return fs::exists(dir / name); }
  std::string Host(const std::string& name) { return (dir / name).string(); }
  // The output path as the component forms it: TargetPath, a backslash, the name.
  std::string Target(const std::string& name) { return dir.path().string() + "\\" + name; }

  // Declared before the archiver, so the folder is destroyed after it.
  test::ScratchDir dir;
  TArchiver archiver;
};

// A locked RLE entry of text written under key (RLE of plain text is the
// text itself, scrambled with the key bytes).
RawEntry LockedRleEntry(const std::string& name, const std::string& text, std::int32_t key,
                        std::int32_t checksum_key) {
  // StoredEntry computes the checksum from the plain text, so it has to run before the data is
  // scrambled below.
  RawEntry e = StoredEntry(name, text);
  e.header.Method = kMethodRle;
  e.header.LockMode = 2;
  // The key is used as four bytes, lowest first, repeating. With 0x11223344 the bytes are 44, 33,
  // 22, 11, so a leading 's' (0x73) becomes 0x37. The unsigned copy keeps the shift free of sign
  // bits.
  auto k = static_cast<std::uint32_t>(key);
  for (std::size_t i = 0; i < e.data.size(); ++i) {
    e.data[i] = static_cast<std::uint8_t>(e.data[i] ^ (k >> (8 * (i % 4))));
  }
  // The sum is formed in unsigned arithmetic because a large key may wrap, which would be
  // undefined for signed values. Its key is a separate argument so that a test can store a
  // checksum that does not fit the scrambled data.
  e.header.Checksum = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.header.Checksum) +
                                                static_cast<std::uint32_t>(checksum_key));
  return e;
}

TEST_F(ExpandTest, TheFiftyFourByteArchive) {
  const Bytes& golden = test::kFiftyFourByteArchive;
  ASSERT_EQ(golden.size(), 54u);
  EXPECT_EQ(BuildArchive({StoredEntry("A.TXT", "abc")}, 3), golden);
  TStringList list;
  list.Add("a.txt");
  Expand(golden, &list);
  EXPECT_EQ(Read("A.TXT"), "abc");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0].str(), Target("A.TXT"));
  struct stat st {};
  ASSERT_EQ(::stat(Host("A.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, UnixFromDosDateTime(0x20216000));
}

// All three lengths are below the 21 bytes of an archive header. Such a stream raises nothing, in
// contrast to a full header with wrong contents.
TEST_F(ExpandTest, ShortStreamsExpandNothing) {
  for (std::size_t n : {0, 1, 20}) {
    TStringList list;
    list.Add("X");
    Expand(Bytes(n, 0x4B), &list);
    EXPECT_EQ(list.Count(), 0) << n;  // a given List is emptied
  }
}

// Each case damages one byte of a valid archive: 0 and 4 lie in the magic, 5 is the first letter
// of the method name and 12 is the archive type. The header is checked before the list is cleared
// or a file is created.
TEST_F(ExpandTest, HeaderFailuresLeaveListAlone) {
  Bytes good = BuildArchive({StoredEntry("A", "x")}, 1);
  struct Case {
    std::size_t offset;
    std::uint8_t value;
    std::string message;
  } cases[] = {{0, 'k', "Can't recognize compressed file header"},
               {4, 0x1B, "Can't recognize compressed file header"},
               {12, 2, "Archive type must be caMulti"},
               {5, 'l', "Unrecognized compression method: \"lON\" in header"}};
  for (const auto& c : cases) {
    // Copied afresh so that the damage of one case does not reach the next.
    Bytes bad = good;
    bad[c.offset] = c.value;
    TStringList list;
    list.Add("keep");
    try {
      Expand(bad, &list);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no exception for offset " << c.offset;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(list.Count(), 1);
    EXPECT_FALSE(Exists("A"));
  }
}

// An unknown method name is refused unless the handler sets its flag. The entry itself is still a
// stored one, so accepting "lzh" is enough to expand it and no decoder takes part.
TEST_F(ExpandTest, RecognizeAcceptsOnlyWhatTheHandlerAccepts) {
  Bytes archive = BuildArchive({StoredEntry("A", "x")}, 1, "lzh");
  EXPECT_THROW(Expand(archive), EUnrecognizedCompressionMethod);
  archiver.OnRecognize = [](ShortString id, bool& ok) { ok = id == "lzh"; };
  Expand(archive);
  EXPECT_EQ(Read("A"), "x");
}

// The loop goes on while the bytes counted so far are below the total. Here A brings the count to
// 2, which equals the total, and the loop ends before B.
TEST_F(ExpandTest, TotalSizeStopsTheLoop) {
  // The last entry, empty, is not reached once the count equals the total.
  Expand(BuildArchive({StoredEntry("A", "ab"), StoredEntry("B", "")}, 2));
  EXPECT_TRUE(Exists("A"));
  EXPECT_FALSE(Exists("B"));
  // A total below the first size: the first is written, the second not.
  Expand(BuildArchive({StoredEntry("C", "abc"), StoredEntry("D", "d")}, 1));
  EXPECT_TRUE(Exists("C"));
  EXPECT_FALSE(Exists("D"));
}

// The total of 100 is far above the real data, so it is the end of the stream and not the count
// that stops the loop.
TEST_F(ExpandTest, CutShortEntriesEndNormally) {
  Bytes full = BuildArchive({StoredEntry("A", "a"), StoredEntry("BBBB", "b")}, 100);
  // Offset of the second entry: archive header 21, entry header 25, one name byte and one data
  // byte, which makes 48.
  std::size_t second = 21 + 25 + 1 + 1;
  // The cuts run from 48, where nothing of the second entry is left, to 76, where its header is
  // whole but only three of the four name bytes are. Each must end the expansion without an
  // exception.
  for (std::size_t cut = second; cut < second + 25 + 4; ++cut) {
    TStringList list;
    list.Add("A");
    list.Add("BBBB");
    Expand(Bytes(full.begin(), full.begin() + static_cast<long>(cut)), &list);
    // Only A is listed; the incomplete entry leaves no path behind.
    EXPECT_EQ(list.Count(), 1) << cut;
  }
}

TEST_F(ExpandTest, ListSelectsCaseInsensitiveAsciiOnly) {
  Bytes archive = BuildArchive(
      {StoredEntry("README.TXT", "r"), StoredEntry("other", "o"), StoredEntry("\xC4.TXT", "u")}, 3);
  TStringList list;
  list.Add("readme.txt");
  list.Add("\xE4.txt");  // a-umlaut does not fold onto A-umlaut
  Expand(archive, &list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0].str(), Target("README.TXT"));
  EXPECT_FALSE(Exists("other"));

  // An empty list selects nothing, whereas a null list selects everything. Callers must not treat
  // the two alike.
  TStringList empty;
  Expand(archive, &empty);
  EXPECT_EQ(empty.Count(), 0);
}

// The handler steers each entry through the path it gets by reference: an empty path skips the
// entry, "*" ends the expansion, and another path replaces the output file. Entries finished
// before the stop remain listed.
TEST_F(ExpandTest, CheckFileSkipsStopsAndRenames) {
  Bytes archive = BuildArchive(
      {StoredEntry("one", "1"), StoredEntry("two", "22"), StoredEntry("three", "3")}, 4);
  struct Case {
    std::string answer_for_two;
    std::vector<std::string> written;
  } cases[] = {{"", {"one", "three"}}, {"*", {"one"}}, {"renamed", {"one", "renamed", "three"}}};
  for (const auto& c : cases) {
    // A folder for each case keeps files of an earlier case from satisfying a later check.
    test::ScratchDir here;
    archiver.SetTargetPath(ShortString(here.path().string()));
    // The lambda refers to locals of this round, so it is set again in each one before Expand can
    // call it.
    archiver.OnCheckFile = [&](ShortString& path, TProcessMode mode) {
      EXPECT_EQ(mode, TProcessMode::pmExpand);
      // The handler receives the full output path rather than the entry name, so only the end is
      // compared.
      if (path.view().ends_with("two")) {
        path =
            c.answer_for_two == "renamed" ? (here.path() / "renamed").string() : c.answer_for_two;
      }
    };
    TStringList list;
    for (const char* n : {"one", "two", "three"}) list.Add(n);
    Expand(archive, &list);
    std::vector<std::string> got;
    // Cuts at either separator, because the renamed path is built by the host's file system
    // library while the others contain the backslash of the component. Without a separator, npos +
    // 1 wraps to 0 and the whole string is kept.
    for (const auto& s : list) got.push_back(s.str().substr(s.str().find_last_of("\\/") + 1));
    EXPECT_EQ(got, c.written) << c.answer_for_two;
    // Reading the contents shows that the two data bytes of the skipped entry were passed over;
    // otherwise the next header would be read from the wrong place.
    if (c.answer_for_two.empty()) {
      EXPECT_EQ(test::ReadFile(here / "three"), test::ToBytes("3"));
    }
  }
}

// The same archive fails and then succeeds, with only the flag changed. The backslashes in the
// entry name become real folders, which is why Read can use forward slashes.
TEST_F(ExpandTest, MakeDirectoriesFromTheTopDown) {
  Bytes archive = BuildArchive({StoredEntry("a\\b\\f.txt", "f")}, 1);
  EXPECT_THROW(Expand(archive), EFCreateError);  // folders are not made by default
  archiver.MakeDirectories = true;
  Expand(archive);
  EXPECT_EQ(Read("a/b/f.txt"), "f");
}

// A plain file stands where a folder is needed, so making the folder fails even with
// MakeDirectories on. The first entry is already on disk by then and stays there, but the list
// still holds the two requested names.
TEST_F(ExpandTest, FolderThatCannotBeMadeIsAnInOutError) {
  test::WriteFile(dir / "blocker", std::string("a file where a folder should be"));
  archiver.MakeDirectories = true;
  TStringList list;
  list.Add("first");
  list.Add("blocker\\x\\f.txt");
  EXPECT_THROW(
      Expand(BuildArchive({StoredEntry("first", "1"), StoredEntry("blocker\\x\\f.txt", "f")}, 2),
             &list),
      EInOutError);
  EXPECT_TRUE(Exists("first"));
  EXPECT_EQ(list.Count(), 2) << "the List is left as it was";
}

TEST_F(ExpandTest, RelativeTargetWithoutPrefixDoesNotMakeShortFolders) {
  // With no TargetPath, "ab\f.txt" stays relative; "ab" is too short to be made.
  archiver.SetTargetPath("");
  archiver.MakeDirectories = true;
  // The current folder belongs to the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_THROW(Expand(BuildArchive({StoredEntry("ab\\f.txt", "f")}, 1)), EFCreateError);
  EXPECT_FALSE(Exists("ab"));
  fs::current_path(old);
}

// The largest 32-bit value stands for "no limit": it is returned while checking is off, and it
// also caps the measured result.
TEST_F(ExpandTest, FreeSpaceIsCheckedOnlyWhenAsked) {
  EXPECT_EQ(archiver.FreeSpaceFor(ShortString(Target("x"))), 2147483647);
  archiver.CheckSpaceBeforeExpand = true;
  std::int32_t free = archiver.FreeSpaceFor(ShortString(Target("x")));
  test::WriteFile(dir / "x", Bytes(5000, 1));
  // Near the cap the 5000 added bytes could not show in the result, so the comparison is made only
  // well below it. The wide tolerance allows for other use of the disk between the two calls.
  if (free < 2147483647 - 10000) {
    // The bytes of a file to be replaced count as free.
    EXPECT_NEAR(archiver.FreeSpaceFor(ShortString(Target("x"))), free + 5000.0, 1e6);
  }
  EXPECT_GT(free, 0);
  // With the result at the cap, no 32-bit entry size could exceed it, so the refusal below cannot
  // be provoked.
  if (free == 2147483647) GTEST_SKIP() << "scratch file system has more than 2 GiB free";
  RawEntry big = StoredEntry("big", "");
  // Claims a million bytes more than are free although the entry holds no data; the check goes by
  // the size in the header.
  big.header.OriginalSize = free + 1000000;
  EXPECT_THROW(Expand(BuildArchive({StoredEntry("first", "1"), big}, 2147483647)),
               EInsufficientDiskSpace);
  // Space is checked entry by entry, so what came before the refused entry has been written.
  EXPECT_TRUE(Exists("first"));
  EXPECT_FALSE(Exists("big"));
}

// A digit is no drive letter. The query then reports the unlimited value, so the space check does
// not block the expansion.
TEST_F(ExpandTest, InvalidDriveCountsAsUnlimited) {
  archiver.CheckSpaceBeforeExpand = true;
  EXPECT_EQ(archiver.FreeSpaceFor("1:\\x"), 2147483647);
}

// Both entries have size zero, so the count stays at 0 and a total of 1 lets the loop reach the
// second.
TEST_F(ExpandTest, StoredAndCustomEdges) {
  RawEntry custom = StoredEntry("custom", "");
  custom.header.Method = kMethodCustom;
  custom.header.Checksum = 0;
  Expand(BuildArchive({StoredEntry("empty", ""), custom}, 1));
  EXPECT_EQ(Read("empty"), "");
  EXPECT_EQ(Read("custom"), "");  // no handler: an empty file

  // Without a handler the computed sum stays 0, so a stored 5 is a mismatch.
  custom.header.Checksum = 5;
  EXPECT_THROW(Expand(BuildArchive({custom}, 1)), EBadChecksum);
}

// The handler gets the compressed size, the original size, the method name and a checksum that
// starts at 0. It must add up the sum itself: 2 * (88 + 89 + 90) = 534, which matches the header.
TEST_F(ExpandTest, CustomHandlerGetsItsArguments) {
  RawEntry custom = StoredEntry("c", "XYZ");
  custom.header.Method = kMethodCustom;
  custom.header.OriginalSize = 6;
  custom.header.Checksum = 2 * ('X' + 'Y' + 'Z');
  // "APP" is accepted here; otherwise the archive header would be refused before the handler could
  // be called.
  archiver.OnRecognize = [](ShortString, bool& ok) { ok = true; };
  archiver.OnExpand = [](TStream& dest, TStream& source, std::int32_t in, std::int32_t out,
                         ShortString id, std::int32_t& checksum) {
    EXPECT_EQ(in, 3);
    EXPECT_EQ(out, 6);
    EXPECT_EQ(id, "APP");
    EXPECT_EQ(checksum, 0);
    std::uint8_t b[1];
    source.ReadBuffer(b, 1);  // reads less than it should
    dest.WriteBuffer("XXYYZZ", 6);
    checksum = static_cast<std::int32_t>(2 * ('X' + 'Y' + 'Z'));
  };
  Bytes archive = BuildArchive({custom, StoredEntry("next", "n")}, 100, "APP");
  Expand(archive);
  EXPECT_EQ(Read("c"), "XXYYZZ");
  EXPECT_EQ(Read("next"), "n");  // the next header is found after the whole entry
}

// The data is scrambled with the same key in each case, while the reader's key and the key in the
// checksum vary. With key + 1, only the lowest key byte differs (0x45 for 0x44), so characters 0,
// 4 and 8 of "secret text" each come out one lower. The sum is then 3 too small and matches
// neither accepted form.
TEST_F(ExpandTest, LockedEntries) {
  const std::int32_t key = 0x11223344;
  struct Case {
    std::int32_t reader_key;
    std::int32_t checksum_key;
    bool ok;
  } cases[] = {
      {key, key, true},           // sum plus key
      {key, 0, true},             // plain sum is accepted too
      {0, key, false},            // no key: refused before reading
      {key + 1, key + 1, false},  // wrong key: data wrong, checksum fails
      {key, 12345, false},        // stored value matches neither
  };
  for (const auto& c : cases) {
    archiver.Key = c.reader_key;
    Bytes archive = BuildArchive(
        {StoredEntry("before", "b"), LockedRleEntry("locked", "secret text", key, c.checksum_key)},
        100);
    if (c.ok) {
      Expand(archive);
      EXPECT_EQ(Read("locked"), "secret text");
    } else {
      // A failed checksum on a locked entry is reported as a key error, not as EBadChecksum, and
      // the output is removed. An unlocked entry keeps its file instead, as
      // BadChecksumKeepsTheFileUnlisted shows.
      EXPECT_THROW(Expand(archive), EInvalidKey) << c.reader_key;
      EXPECT_FALSE(Exists("locked")) << "the failed file is deleted";
      EXPECT_TRUE(Exists("before"));
    }
    // Keeps a file from a successful case from being taken for the output of a failing one.
    // Removing a file that does not exist is no error.
    fs::remove(dir / "locked");
  }
}

// The lock mode used here is 1. It demands a key, but the data is not unscrambled: with key 99 the
// text still comes out as "abc" and its plain checksum is accepted.
TEST_F(ExpandTest, LockModeAboveTwoNeedsKeyButIsNotUnscrambled) {
  RawEntry e = StoredEntry("plain", "abc");
  e.header.Method = kMethodRle;
  e.header.LockMode = 1;
  EXPECT_THROW(Expand(BuildArchive({e}, 3)), EInvalidKey);
  archiver.Key = 99;
  Expand(BuildArchive({e}, 3));
  EXPECT_EQ(Read("plain"), "abc");
}

// The component's expansion (and so the launcher) stops at the first
// damaged entry, whatever sound entries follow it.
TEST_F(ExpandTest, ADamagedEntryStopsTheExpansion) {
  RawEntry bad = StoredEntry("b.txt", "abc");
  bad.header.Method = kMethodRle;
  bad.header.Checksum = 1;
  EXPECT_THROW(Expand(BuildArchive({StoredEntry("a.txt", "x"), bad, StoredEntry("c.txt", "y")})),
               EBadChecksum);
  EXPECT_EQ(Read("a.txt"), "x");
  EXPECT_FALSE(Exists("c.txt"));
}

// The stored sum is 1 while "abc" adds up to 294. The error comes after the data is written, so
// the file remains for the caller, but its path is not added to the list.
TEST_F(ExpandTest, BadChecksumKeepsTheFileUnlisted) {
  RawEntry e = StoredEntry("bad", "abc");
  e.header.Method = kMethodRle;
  e.header.Checksum = 1;
  // Bit 0 is the DOS read-only attribute; it shows up below as a mode without write permission.
  e.header.Attributes = 0x21;
  TStringList list;
  list.Add("bad");
  EXPECT_THROW(Expand(BuildArchive({e}, 3), &list), EBadChecksum);
  EXPECT_EQ(list.Count(), 1);  // unchanged
  EXPECT_EQ(Read("bad"), "abc");
  struct stat st {};
  ASSERT_EQ(::stat(Host("bad").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "attributes are set even after a failure";
  EXPECT_NE(st.st_mtime, UnixFromDosDateTime(0x20216000)) << "no time stamp after a failure";
}

// The header promises six bytes and four are left. Missing data is an error, unlike an entry cut
// inside its header or name, which ends the expansion quietly. The file created for it stays.
TEST_F(ExpandTest, StoredDataCutShortIsAReadError) {
  RawEntry e = StoredEntry("short", "abcdef");
  Bytes archive = BuildArchive({e}, 6);
  archive.erase(archive.end() - 2, archive.end());
  EXPECT_THROW(Expand(archive), EReadError);
  EXPECT_TRUE(Exists("short"));
}

// The old contents must survive, so the refusal has to come before the file is truncated.
TEST_F(ExpandTest, ReadOnlyTargetCannotBeCreated) {
  test::WriteFile(dir / "ro", std::string("old"));
  ::chmod(Host("ro").c_str(), 0444);
  EXPECT_THROW(Expand(BuildArchive({StoredEntry("ro", "new")}, 3)), EFCreateError);
  EXPECT_EQ(Read("ro"), "old");
}

// With fix_sizes off, the values set here reach the archive. A name length of 256 is one more than
// a ShortString can hold.
TEST_F(ExpandTest, DamagedHeadersAreRejected) {
  RawEntry long_name = StoredEntry("n", "x");
  long_name.fix_sizes = false;
  long_name.header.NameLength = 256;
  long_name.header.CompressedSize = 1;
  EXPECT_THROW(Expand(BuildArchive({long_name}, 1)), EDamagedEntryHeader);

  // Goes through both size fields by member pointer. The other fields get valid values first, so
  // the single -1 is what causes the refusal, and no file may be created before it.
  for (auto field : {&TEntryHeader::OriginalSize, &TEntryHeader::CompressedSize}) {
    RawEntry neg = StoredEntry("neg", "x");
    neg.fix_sizes = false;
    neg.header.NameLength = 3;
    neg.header.CompressedSize = 1;
    neg.header.*field = -1;
    neg.header.Method = kMethodRle;
    EXPECT_THROW(Expand(BuildArchive({neg}, 100)), EDamagedEntryHeader);
    EXPECT_FALSE(Exists("neg"));
  }
}

// A ".." segment is refused with either separator and wherever it stands. This includes "a\..",
// which would resolve to the target folder itself: the segments are judged, not the resolved path.
TEST_F(ExpandTest, ParentSegmentsAreRefusedBeforeAnythingIsCreated) {
  for (std::string name : {"..\\evil", "a/../../evil", "a\\..", "..", "x\\..\\..\\evil"}) {
    TStringList list;
    EXPECT_THROW(Expand(BuildArchive({StoredEntry("ok", "1"), StoredEntry(name, "e")}, 100)),
                 EUnsafePath)
        << name;
    // Looks beside the scratch folder, where "..\evil" would have landed.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
  }
  // Dots inside names are fine (Windows drops trailing ones, so "..." is
  // refused there by name).
#ifdef _WIN32
  Expand(BuildArchive({StoredEntry("a..b", "1")}, 100));
#else
  Expand(BuildArchive({StoredEntry("a..b", "1"), StoredEntry("...", "2")}, 100));
#endif
  EXPECT_EQ(Read("a..b"), "1");
}

// A full path above 255 characters would be cut to a different file name, so it is refused
// instead.
TEST_F(ExpandTest, TargetsTheCutWouldMoveAreRefused) {
  std::string base = dir.path().string() + "/";
  // Padded to exactly 250 characters whatever the scratch folder is called. With the backslash
  // that is 251, so five more make 256 and are refused, while four make 255 and fit.
  std::string deep = base + std::string(250 - base.size(), 'd');
  // The folder exists, so the refusal cannot come from a missing one.
  fs::create_directories(deep);
  archiver.SetTargetPath(ShortString(deep));  // 251 characters with the backslash
  EXPECT_THROW(Expand(BuildArchive({StoredEntry("abcde", "x")}, 1)), EUnsafePath);
  Expand(BuildArchive({StoredEntry("abcd", "x")}, 1));  // exactly 255: fine
  EXPECT_TRUE(fs::exists(deep + "/abcd"));

  // At 255 characters the setter cannot add its backslash, so even an empty entry name has to be
  // refused.
  std::string full = base + std::string(255 - base.size(), 'f');
  archiver.SetTargetPath(ShortString(full));  // no room for the backslash
  EXPECT_THROW(Expand(BuildArchive({StoredEntry("", "x")}, 1)), EUnsafePath);
}

// A stamp is local time under the daylight-saving rule of its own date,
// not of today: in a zone with summer time a July and a January noon are
// an hour apart in UTC. Windows reads TZ at process start, so there the
// run must set it (.ci/run-windows-tests does); POSIX sets it here.
TEST_F(ExpandTest, StampsFollowTheSummerTimeOfTheirOwnDate) {
  constexpr char kZone[] = "Europe/Berlin";
  const char* zone = std::getenv("TZ");
  std::string old_zone = zone != nullptr ? zone : "";
#ifdef _WIN32
  if (old_zone != kZone) GTEST_SKIP() << "needs TZ=" << kZone << " from the start";
#else
  test::SetEnvironment("TZ", kZone);
  ::tzset();
#endif
  constexpr std::uint32_t kJulyNoon = ((44u << 9 | 7u << 5 | 15u) << 16) | (12u << 11);
  constexpr std::uint32_t kJanuaryNoon = ((44u << 9 | 1u << 5 | 15u) << 16) | (12u << 11);
  EXPECT_EQ(UnixFromDosDateTime(kJulyNoon), 1721037600);     // 2024-07-15 10:00 UTC
  EXPECT_EQ(UnixFromDosDateTime(kJanuaryNoon), 1705316400);  // 2024-01-15 11:00 UTC
  EXPECT_EQ(DosDateTimeFromUnix(1721037600), kJulyNoon);
  EXPECT_EQ(DosDateTimeFromUnix(1705316400), kJanuaryNoon);

  RawEntry july = StoredEntry("july.txt", "j");
  july.header.DateTime = kJulyNoon;
  Expand(BuildArchive({july}, 1));
  EXPECT_EQ(test::ModifiedTime(dir / "july.txt"), 1721037600);
#ifndef _WIN32
  if (zone != nullptr) {
    test::SetEnvironment("TZ", old_zone);
  } else {
    test::UnsetEnvironment("TZ");
  }
  ::tzset();
#endif
}

TEST_F(ExpandTest, ElapsedTimeIsMeasured) {
  // A negative starting value, so the check for zero or more proves that the expansion stored a
  // result.
  archiver.ElapsedTime = -12345;
  Expand(BuildArchive({StoredEntry("a", "abc")}, 3));
  EXPECT_GE(archiver.ElapsedTime, 0);
  EXPECT_LT(archiver.ElapsedTime, 60000);
}

// A missing archive and one that is already open give the same exception. The stream "held" has to
// live until the last call, since it is what makes that open fail.
TEST_F(ExpandTest, ExpandArchiveFileOpensExclusively) {
  test::WriteFile(dir / "a.kolt", BuildArchive({StoredEntry("A", "a")}, 1));
  EXPECT_THROW(archiver.ExpandArchiveFile(ShortString(Target("missing.kolt")), nullptr),
               EFOpenError);
  TFileStream held(Host("a.kolt"), TFileStream::Mode::kOpenRead, true);
  EXPECT_THROW(archiver.ExpandArchiveFile(ShortString(Target("a.kolt")), nullptr), EFOpenError);
}

#ifndef _WIN32  // FIFOs are POSIX
// A DOS open gives a file; a FIFO would give whatever a writer sends, or
// block the open until one comes. Here a writer holds it open, so an open
// that does not refuse it waits for data; once the writer goes, it reads
// an empty archive and reports success.
TEST_F(ExpandTest, AnArchiveThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(::mkfifo(Host("fifo.kolt").c_str(), 0600), 0);
  // Opened for reading and writing without blocking, so this call does not itself wait for a
  // partner on the FIFO.
  int writer = ::open(Host("fifo.kolt").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  TStringList list;
  list.Add("x");
  // Runs on another thread so that an open or read that blocks is seen as a timeout and does not
  // hang the test.
  auto run = std::async(std::launch::async, [&] {
    archiver.ExpandArchiveFile(ShortString(Target("fifo.kolt")), &list);
  });
  // The result is stored first and checked after the close. Destroying this future waits for the
  // thread, so the writer has to be closed before the test can end.
  bool ended = run.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  ::close(writer);  // lets a waiting read see the end
  EXPECT_TRUE(ended) << "the expansion waited for the FIFO";
  // get() throws the exception of the worker again on this thread.
  EXPECT_THROW(run.get(), EFOpenError);
  EXPECT_EQ(list.Count(), 1) << "nothing happened";
}
#endif

#ifndef _WIN32
// Windows drive letters are the system's own.
TEST_F(ExpandTest, DriveLettersMapToTheirFolders) {
  test::ScratchDir drive;
  ::setenv("KOLT_DRIVE_Q", drive.path().c_str(), 1);
  archiver.SetTargetPath("q:\\temp");
  archiver.MakeDirectories = true;
  TStringList list;
  // The literal is split because a hex escape takes in all the hex digits that follow, and the "E"
  // would become part of it. The name differs from the entry only in the case of its ASCII
  // letters, so it matches.
  list.Add(
      "gr\xF6\xDF"
      "E.TXT");
  Expand(BuildArchive({StoredEntry("Gr\xF6\xDF"
                                   "e.txt",
                                   "x")},
                      1),
         &list);
  ::unsetenv("KOLT_DRIVE_Q");
  // The list keeps the drive form and the single-byte characters; only the file on disk gets the
  // host's folder and a UTF-8 name.
  EXPECT_EQ(list[0].str(),
            "q:\\temp\\Gr\xF6\xDF"
            "e.txt");
  EXPECT_TRUE(fs::exists(drive.path() / "temp" / "Größe.txt"));
}
#endif

// The format leaves a stored entry's sum untested on expansion: a flipped
// data byte comes back as it is (the library's readers test it).
TEST_F(ExpandTest, AStoredEntryWithAWrongSumStillExpands) {
  RawEntry bad = StoredEntry("bad", "stored");
  bad.data[2] ^= 0x01;
  test::WriteFile(dir / "a.kolt", BuildArchive({bad, StoredEntry("next", "n")}));
  archiver.ExpandArchiveFile(ShortString(Target("a.kolt")), nullptr);
  EXPECT_EQ(Read("bad"), "stnred");
  EXPECT_EQ(Read("next"), "n");
}

}  // namespace
}  // namespace kolt
