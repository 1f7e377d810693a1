// SPDX-License-Identifier: MIT
// Faults on every side of an expansion: a source that delivers less than
// asked or fails, a destination that fills up, handlers that throw, keys
// that do not fit. Each case ends with the exception it must raise and the
// files it must leave: earlier files whole and stamped, the failing file
// closed with its attributes and no time stamp (deleted for a key failure),
// later files absent, the caller's list unchanged, no descriptor left open.
// Buffers and working blocks left behind show up under LeakSanitizer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "archiver/archiver.h"
#include "platform/dos_services.h"
#include "tests/faults/fault_streams.h"
#include "tests/support/coded_entry.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RawEntry;

constexpr std::uint32_t kDosTime = 0x20216000;  // 1996-01-01 12:00:00
constexpr std::uint16_t kReadOnlyArchive = 0x21;

struct Member {
  std::string name;
  std::uint8_t method;
  Bytes plain;
};

// One entry of each method, big enough to cross the frame's 8192-byte
// blocks.
std::vector<Member> FourMembers(std::size_t size = 30000) {
  return {{"one.txt", kMethodStored, test::TextBytes(size / 4, 1)},
          {"two.rle", kMethodRle, test::RunBytes(size, 2)},
          {"three.lzh", kMethodLzh, test::TextBytes(size, 3)},
          {"four.lh5", kMethodLh5, test::BinaryBytes(size, 4)}};
}

struct Built {
  Bytes archive;
  std::vector<std::size_t> header_start;  // offset of each entry header
  std::vector<std::size_t> data_start;    // offset of each entry's data
  std::vector<std::size_t> data_size;     // its stored size
};

// Read-only entries, so that their attributes are visible afterwards.
Built BuildMembers(const std::vector<Member>& members, const std::string& id = "NON") {
  std::vector<RawEntry> entries;
  Built b;
  std::size_t at = kArchiveHeaderSize;
  for (const Member& m : members) {
    RawEntry e = test::CodedEntry(m.name, m.method, m.plain);
    if (m.method == kMethodCustom) e.data = m.plain;
    e.header.Attributes = kReadOnlyArchive;
    b.header_start.push_back(at);
    b.data_start.push_back(at + kEntryHeaderSize + e.name.size());
    b.data_size.push_back(e.data.size());
    at = b.data_start.back() + e.data.size();
    entries.push_back(std::move(e));
  }
  b.archive = test::BuildArchive(entries, 0x7FFFFFFF, id);
  return b;
}

// A file written whole: content, time stamp and read-only attribute.
void ExpectWhole(const fs::path& folder, const Member& m) {
  SCOPED_TRACE(m.name + " should be whole");
  ASSERT_TRUE(fs::exists(folder / m.name));
  EXPECT_EQ(test::ReadFile(folder / m.name), m.plain);
  EXPECT_EQ(test::ModifiedTime(folder / m.name), UnixFromDosDateTime(kDosTime));
  EXPECT_TRUE(test::IsReadOnly(folder / m.name));
}

// The file of the entry that failed: closed with its attributes, no time
// stamp, holding at most a prefix of its data when the failure stopped the
// output (a decoder fed zeros after a failed read writes other bytes).
void ExpectFailed(const fs::path& folder, const Member& m, bool prefix) {
  SCOPED_TRACE(m.name + " should be the failed file");
  ASSERT_TRUE(fs::exists(folder / m.name));
  if (prefix) {
    Bytes got = test::ReadFile(folder / m.name);
    ASSERT_LE(got.size(), m.plain.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), m.plain.begin()));
  }
  EXPECT_NE(test::ModifiedTime(folder / m.name), UnixFromDosDateTime(kDosTime));
  EXPECT_TRUE(test::IsReadOnly(folder / m.name));
}

// Entry k failed as `failed` says (file left, file deleted, or never made).
enum class Failed { kKept, kGone };
void ExpectState(const fs::path& folder, const std::vector<Member>& members, std::size_t k,
                 Failed failed, bool prefix = true) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i < k) {
      ExpectWhole(folder, members[i]);
    } else if (i == k && failed == Failed::kKept) {
      ExpectFailed(folder, members[i], prefix);
    } else {
      EXPECT_FALSE(fs::exists(folder / members[i].name)) << members[i].name;
    }
  }
}

// Expands source into folder with a List naming every member, expecting a
// failure: the List must come back unchanged and no descriptor stay open.
// Returns what was raised.
std::exception_ptr ExpandFailing(TArchiver& archiver, const fs::path& folder, TStream& source,
                                 const std::vector<Member>& members) {
  archiver.SetTargetPath(ShortString(folder.string()));
  TStringList list;
  for (const Member& m : members) list.Add(ShortString(m.name));
  const int fds = test::OpenDescriptors();
  std::exception_ptr raised;
  try {
    archiver.ExpandArchiveStream(source, &list);
  } catch (...) {
    raised = std::current_exception();
  }
  EXPECT_TRUE(raised) << "the expansion ended normally";
  EXPECT_EQ(test::OpenDescriptors(), fds) << "a descriptor was left open";
  EXPECT_EQ(list.Count(), static_cast<int>(members.size()));
  for (int i = 0; i < list.Count() && i < static_cast<int>(members.size()); ++i) {
    EXPECT_EQ(list[i].str(), members[static_cast<std::size_t>(i)].name) << "the list changed";
  }
  return raised;
}

template <class E>
bool Is(const std::exception_ptr& raised) {
  try {
    if (raised) std::rethrow_exception(raised);
  } catch (const E&) {
    return true;
  } catch (...) {
  }
  return false;
}

std::string WhatOf(const std::exception_ptr& raised) {
  try {
    if (raised) std::rethrow_exception(raised);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "(nothing)";
}

// --- The source -------------------------------------------------------------

TEST(SourceFaults, ShortReadsInsideCodedDataChangeNothing) {
  // The frame asks again after a short read; only the store, which copies
  // whole buffers, takes one for a read error.
  TArchiver archiver;
  for (const Member& m : FourMembers(3000)) {
    SCOPED_TRACE(m.name);
    RawEntry e = test::CodedEntry(m.name, m.method, m.plain);
    const auto coded = static_cast<std::int32_t>(e.data.size());
    auto expand = [&](test::FaultySource& source, TMemoryStream& dest) {
      archiver.ExpandEntry(dest, source, coded, e.header.OriginalSize, e.header.Checksum, m.method,
                           "NON", 0);
    };
    for (std::int64_t p = 1; p < coded; ++p) {
      test::FaultySource source(e.data);
      source.short_at = p;
      TMemoryStream dest;
      if (m.method == kMethodStored) {
        EXPECT_THROW(expand(source, dest), EReadError) << p;
        continue;
      }
      ASSERT_NO_THROW(expand(source, dest)) << "short at " << p;
      ASSERT_EQ(dest.Bytes(), m.plain) << "short at " << p;
    }
    if (m.method == kMethodStored) continue;
    for (std::size_t max_read : {1, 7, 4095, 8191}) {
      test::FaultySource source(e.data);
      source.max_read = max_read;
      TMemoryStream dest;
      expand(source, dest);
      EXPECT_EQ(dest.Bytes(), m.plain) << "reads of at most " << max_read;
    }
  }
}

TEST(SourceFaults, ReadFailureInsideEntryDataIsReported) {
  const std::vector<Member> members = FourMembers();
  const Built built = BuildMembers(members);
  for (std::size_t k = 0; k < members.size(); ++k) {
    for (std::size_t offset : {std::size_t{0}, built.data_size[k] / 2, built.data_size[k] - 1}) {
      SCOPED_TRACE(members[k].name + " fails at data offset " + std::to_string(offset));
      test::ScratchDir dir;
      TArchiver archiver;
      test::FaultySource source(built.archive);
      source.fail_from = static_cast<std::int64_t>(built.data_start[k] + offset);
      std::exception_ptr raised = ExpandFailing(archiver, dir.path(), source, members);
      if (members[k].method == kMethodStored) {
        EXPECT_TRUE(Is<EReadError>(raised)) << WhatOf(raised);
      } else if (members[k].method == kMethodLh5) {
        // Zero bits after the failure may also form a table that does not add up.
        EXPECT_TRUE(Is<EBadChecksum>(raised) || Is<ELZHBadDecodeTable>(raised)) << WhatOf(raised);
      } else {
        EXPECT_TRUE(Is<EBadChecksum>(raised)) << WhatOf(raised);
      }
      ExpectState(dir.path(), members, k, Failed::kKept, members[k].method == kMethodStored);
    }
  }
}

TEST(SourceFaults, AShortReadInsideEntryDataOnlyFailsTheStore) {
  const std::vector<Member> members = FourMembers();
  const Built built = BuildMembers(members);
  for (std::size_t k = 0; k < members.size(); ++k) {
    for (std::size_t offset : {std::size_t{1}, built.data_size[k] / 2, built.data_size[k] - 1}) {
      SCOPED_TRACE(members[k].name + " short at data offset " + std::to_string(offset));
      test::ScratchDir dir;
      TArchiver archiver;
      test::FaultySource source(built.archive);
      source.short_at = static_cast<std::int64_t>(built.data_start[k] + offset);
      if (members[k].method == kMethodStored) {
        std::exception_ptr raised = ExpandFailing(archiver, dir.path(), source, members);
        EXPECT_TRUE(Is<EReadError>(raised)) << WhatOf(raised);
        ExpectState(dir.path(), members, k, Failed::kKept);
        continue;
      }
      archiver.SetTargetPath(ShortString(dir.path().string()));
      TStringList list;
      for (const Member& m : members) list.Add(ShortString(m.name));
      ASSERT_NO_THROW(archiver.ExpandArchiveStream(source, &list));
      EXPECT_EQ(list.Count(), static_cast<int>(members.size()));
      for (const Member& m : members) ExpectWhole(dir.path(), m);
    }
  }
}

// A header or name read that comes up short is read on, and one that gets
// nothing before the stream's end is a read error: neither may pass for
// the end of the archive, which would end the expansion normally with
// entries missing.
TEST(SourceFaults, AFaultInAHeaderIsNotTheEndOfTheArchive) {
  const std::vector<Member> members = FourMembers(3000);
  const Built built = BuildMembers(members);
  for (std::size_t k = 0; k < members.size(); ++k) {
    for (std::size_t p = k == 0 ? 0 : built.header_start[k]; p < built.data_start[k]; ++p) {
      SCOPED_TRACE(members[k].name + " header fault at " + std::to_string(p));
      {
        test::ScratchDir dir;
        TArchiver archiver;
        test::FaultySource source(built.archive);
        source.fail_from = static_cast<std::int64_t>(p);
        std::exception_ptr raised = ExpandFailing(archiver, dir.path(), source, members);
        EXPECT_TRUE(Is<EReadError>(raised)) << WhatOf(raised);
        ExpectState(dir.path(), members, k, Failed::kGone);
      }
      test::ScratchDir dir;
      TArchiver archiver;
      archiver.SetTargetPath(ShortString(dir.path().string()));
      test::FaultySource source(built.archive);
      source.short_at = static_cast<std::int64_t>(p);
      TStringList list;
      for (const Member& m : members) list.Add(ShortString(m.name));
      ASSERT_NO_THROW(archiver.ExpandArchiveStream(source, &list));
      EXPECT_EQ(list.Count(), static_cast<int>(members.size()));
      for (const Member& m : members) ExpectWhole(dir.path(), m);
    }
  }
}

// --- The destination ---------------------------------------------------------

TEST(DestinationFaults, AFullDestinationRaisesWriteErrorAndKeepsWhatFitted) {
  TArchiver archiver;
  for (const Member& m : FourMembers()) {
    RawEntry e = test::CodedEntry(m.name, m.method, m.plain);
    const auto size = static_cast<std::int64_t>(m.plain.size());
    for (std::int64_t room :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{8191}, std::int64_t{8192},
          std::int64_t{8193}, std::int64_t{12345}, size - 1, size}) {
      SCOPED_TRACE(m.name + " with room for " + std::to_string(room));
      TMemoryStream source(e.data);
      test::FullDestination dest(room);
      auto expand = [&] {
        archiver.ExpandEntry(dest, source, static_cast<std::int32_t>(e.data.size()),
                             e.header.OriginalSize, e.header.Checksum, m.method, "NON", 0);
      };
      if (room >= size) {
        EXPECT_NO_THROW(expand());
        EXPECT_EQ(dest.Bytes(), m.plain);
        continue;
      }
      EXPECT_THROW(expand(), EWriteError);
      const Bytes& got = dest.Bytes();
      EXPECT_LE(static_cast<std::int64_t>(got.size()), room);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), m.plain.begin()));
    }
  }
}

// --- Handlers ------------------------------------------------------------------

// What a failing handler makes the expansion raise.
enum class Raised {
  kHandlers,     // the handler's own EInOutError
  kForeign,      // the handler's exception that is no Exception
  kBadChecksum,  // a stopped input leaves the entry short of its checksum
};

struct HandlerCase {
  const char* what;
  // Arms the handler; `current` names the entry OnCheckFile saw last.
  std::function<void(TArchiver&, const std::string& current)> arm;
  std::size_t failing;  // index of the entry that fails
  Failed failed;        // what becomes of its file
  Raised raised;        // what the expansion raises
};

TEST(HandlerFaults, AThrowingHandlerEndsTheExpansionThere) {
  std::vector<Member> members = FourMembers();
  members.insert(members.begin() + 2, {"custom.app", kMethodCustom, test::TextBytes(10000, 5)});
  const Built built = BuildMembers(members, "APP");
  auto throw_kolt = [] { throw EInOutError("handler failed"); };
  auto throw_foreign = [] { throw std::runtime_error("handler failed"); };

  const HandlerCase cases[] = {
      {"OnCheckFile throws",
       [&](TArchiver& a, const std::string&) {
         a.OnCheckFile = [&](ShortString& path, TProcessMode) {
           if (path.view().ends_with("two.rle")) throw_kolt();
         };
       },
       1, Failed::kGone, Raised::kHandlers},
      {"OnCheckFile throws a foreign exception",
       [&](TArchiver& a, const std::string&) {
         a.OnCheckFile = [&](ShortString& path, TProcessMode) {
           if (path.view().ends_with("three.lzh")) throw_foreign();
         };
       },
       3, Failed::kGone, Raised::kForeign},
      {"OnShowProgress throws at the first chunk",
       [&](TArchiver& a, const std::string& current) {
         a.OnShowProgress = [&](std::int32_t&) {
           if (current == "two.rle") throw_kolt();
         };
       },
       1, Failed::kKept, Raised::kHandlers},
      {"OnShowProgress throws at the last chunk",
       [&](TArchiver& a, const std::string& current) {
         a.OnShowProgress = [&](std::int32_t& p) {
           if (current == "four.lh5" && p == 100) throw_foreign();
         };
       },
       4, Failed::kKept, Raised::kForeign},
      {"OnShowProgress stops the input",
       [&](TArchiver& a, const std::string& current) {
         a.OnShowProgress = [&](std::int32_t& p) {
           if (current == "two.rle") p = -1;
         };
       },
       1, Failed::kKept, Raised::kBadChecksum},
      {"OnExpand throws after half the data",
       [&](TArchiver& a, const std::string&) {
         a.OnExpand = [&](TStream& dest, TStream& source, std::int32_t in, std::int32_t,
                          ShortString, std::int32_t&) {
           Bytes half(static_cast<std::size_t>(in / 2));
           source.ReadBuffer(half.data(), static_cast<std::int64_t>(half.size()));
           dest.WriteBuffer(half.data(), static_cast<std::int64_t>(half.size()));
           throw_kolt();
         };
       },
       2, Failed::kKept, Raised::kHandlers},
      {"OnRecognize throws",
       [&](TArchiver& a, const std::string&) {
         a.OnRecognize = [&](ShortString, bool&) { throw_foreign(); };
       },
       0, Failed::kGone, Raised::kForeign},
  };
  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    TArchiver archiver;
    archiver.OnRecognize = [](ShortString, bool& ok) { ok = true; };
    archiver.OnExpand = [](TStream& dest, TStream& source, std::int32_t in, std::int32_t,
                           ShortString, std::int32_t& checksum) {
      Bytes data(static_cast<std::size_t>(in));
      source.ReadBuffer(data.data(), in);
      dest.WriteBuffer(data.data(), in);
      checksum = static_cast<std::int32_t>(test::ByteSumOf(data));
    };
    std::string current;
    c.arm(archiver, current);
    TFilenameCheckEvent inner = archiver.OnCheckFile;
    archiver.OnCheckFile = [&](ShortString& path, TProcessMode mode) {
      current = path.str().substr(path.str().find_last_of("\\/") + 1);
      if (inner) inner(path, mode);
    };
    test::FaultySource source(built.archive);
    std::exception_ptr raised = ExpandFailing(archiver, dir.path(), source, members);
    switch (c.raised) {
      case Raised::kBadChecksum:
        EXPECT_TRUE(Is<EBadChecksum>(raised)) << WhatOf(raised);
        break;
      case Raised::kForeign:
        EXPECT_TRUE(Is<std::runtime_error>(raised) && !Is<Exception>(raised)) << WhatOf(raised);
        EXPECT_EQ(WhatOf(raised), "handler failed");
        break;
      case Raised::kHandlers:
        EXPECT_TRUE(Is<EInOutError>(raised)) << WhatOf(raised);
        EXPECT_EQ(WhatOf(raised), "handler failed");
        break;
    }
    ExpectState(dir.path(), members, c.failing, c.failed);
  }
}

// --- Keys ------------------------------------------------------------------------

TEST(KeyFaults, AMissingOrWrongKeyDeletesTheEntrysFile) {
  const std::int32_t key = 0x0BADC0DE;
  for (std::uint8_t method : {kMethodRle, kMethodLzh, kMethodLh5}) {
    const std::vector<Member> members = {{"before.txt", kMethodStored, test::TextBytes(900, 6)},
                                         {"locked.dat", method, test::TextBytes(20000, 7)},
                                         {"after.txt", kMethodStored, test::TextBytes(900, 8)}};
    std::vector<RawEntry> entries;
    for (const Member& m : members) {
      entries.push_back(
          test::CodedEntry(m.name, m.method, m.plain, m.method == kMethodStored ? 0 : key));
      entries.back().header.Attributes = kReadOnlyArchive;
    }
    const Bytes archive = test::BuildArchive(entries, 0x7FFFFFFF);
    for (std::int32_t reader_key : {0, key + 1}) {
      SCOPED_TRACE(std::string(kMethodIdentifiers[method]) + " read with key " +
                   std::to_string(reader_key));
      test::ScratchDir dir;
      TArchiver archiver;
      archiver.Key = reader_key;
      TMemoryStream source(archive);
      std::exception_ptr raised = ExpandFailing(archiver, dir.path(), source, members);
      EXPECT_TRUE(Is<EInvalidKey>(raised)) << WhatOf(raised);
      ExpectState(dir.path(), members, 1, Failed::kGone);
    }
  }
}

TEST(KeyFaults, ADamagedTableIsABadKeyOnlyForALockedEntry) {
  // Count 16, then a length-code set of three codes of length 1: 98304.
  const Bytes bad_table = {0x00, 0x10, 0x19, 0x24};
  for (std::int32_t lock_mode : {0, 1}) {
    SCOPED_TRACE("lock mode " + std::to_string(lock_mode));
    const std::vector<Member> members = {{"before.txt", kMethodStored, test::TextBytes(900, 6)},
                                         {"table.lh5", kMethodLh5, Bytes(16, 'x')}};
    std::vector<RawEntry> entries = {
        test::CodedEntry("before.txt", kMethodStored, members[0].plain),
        test::CodedEntry("table.lh5", kMethodLh5, members[1].plain)};
    for (RawEntry& e : entries) e.header.Attributes = kReadOnlyArchive;
    entries[1].data = bad_table;
    entries[1].header.LockMode = lock_mode;  // 1: locked, not scrambled
    test::ScratchDir dir;
    TArchiver archiver;
    archiver.Key = 42;
    TMemoryStream source(test::BuildArchive(entries, 0x7FFFFFFF));
    std::exception_ptr raised = ExpandFailing(archiver, dir.path(), source, members);
    if (lock_mode == 0) {
      EXPECT_TRUE(Is<ELZHBadDecodeTable>(raised)) << WhatOf(raised);
      ExpectState(dir.path(), members, 1, Failed::kKept);
    } else {
      EXPECT_TRUE(Is<EInvalidKey>(raised)) << WhatOf(raised);
      ExpectState(dir.path(), members, 1, Failed::kGone);
    }
  }
}

}  // namespace
}  // namespace kolt
