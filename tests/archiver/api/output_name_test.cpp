// SPDX-License-Identifier: MIT
// What an entry may be called inside a tar or zip file (output_name), and
// the one verdict on a stored entry's sizes (stored_size.h) that the
// component, the check, the listings and convert share.
#include "archiver/api/output_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/api/archive_walk.h"
#include "archiver/api/stored_size.h"

namespace kolt::api {
namespace {

using namespace std::string_literals;

TEST(OutputName, RefusesWhatAnUnpackerCouldMisread) {
  struct Case {
    std::string stored;  // 1252 bytes
    const char* path;    // nullptr: refused
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"a.txt", "a.txt", ""},
      {"docs\\a.txt", "docs/a.txt", ""},
      {"docs/sub\\a.txt", "docs/sub/a.txt", ""},
      {"docs\\\\.\\a.txt", "docs/a.txt", ""},  // empty and "." segments dropped
      {".\\a.txt", "a.txt", ""},
      {"\xC4rger.txt", "\xC3\x84rger.txt", ""},  // 1252 to UTF-8
      {"a..b.txt", "a..b.txt", ""},              // ".." only as a whole segment
      {"", nullptr, "it is empty"},
      {"docs\\", nullptr, "it names a folder"},
      {"a\0b"s, nullptr, "it holds a NUL byte"},
      {"a\tb", nullptr, "it holds a control character"},
      {"a\x7F", nullptr, "it holds a control character"},
      {"a\x81", nullptr, "it holds a control character"},
      {"a\x9D", nullptr, "it holds a control character"},
      {"\\etc\\passwd", nullptr, "it is an absolute name"},
      {"/etc/passwd", nullptr, "it is an absolute name"},
      {"C:boot.ini", nullptr, "it begins with a drive letter"},
      {"..\\a.txt", nullptr, "it has a \"..\" segment"},
      {"docs/../../a.txt", nullptr, "it has a \"..\" segment"},
      {"docs\\..", nullptr, "it has a \"..\" segment"},
  };
  for (const Case& c : cases) {
    OutputName name = output_name(c.stored);
    EXPECT_EQ(name.path, c.path != nullptr ? c.path : "") << printable_name(c.stored);
    EXPECT_EQ(name.refusal, c.refusal) << printable_name(c.stored);
  }
}

TEST(StoredSize, OneVerdictOnAStoredEntrysSizes) {
  struct Case {
    Method method;
    std::int32_t packed;
    std::int32_t original;
    std::int64_t data_offset;  // the archive spans 0..100
    SizeFault fault;
    SizeFault within;  // with the archive's end
  };
  const std::vector<Case> cases = {
      {Method::kStored, 10, 10, 20, SizeFault::kNone, SizeFault::kNone},
      {Method::kStored, 0, 0, 100, SizeFault::kNone, SizeFault::kNone},
      {Method::kStored, 80, 80, 20, SizeFault::kNone, SizeFault::kNone},  // ends at the end
      {Method::kStored, 11, 10, 20, SizeFault::kOverrun, SizeFault::kOverrun},
      {Method::kStored, 9, 10, 20, SizeFault::kUnderrun, SizeFault::kUnderrun},
      {Method::kStored, 0, 10, 20, SizeFault::kUnderrun, SizeFault::kUnderrun},
      {Method::kStored, 81, 81, 20, SizeFault::kNone, SizeFault::kCutShort},
      {Method::kStored, 90, 10, 20, SizeFault::kOverrun, SizeFault::kOverrun},  // sizes first
      // Coded entries are judged by their decoding.
      {Method::kLzh, 5, 10, 20, SizeFault::kNone, SizeFault::kNone},
      {Method::kLh5, 500, 10, 20, SizeFault::kNone, SizeFault::kNone},
  };
  ArchiveInfo info;
  info.start = 0;
  info.size = 100;
  for (const Case& c : cases) {
    ArchiveEntry e;
    e.method = c.method;
    e.packed_size = c.packed;
    e.original_size = c.original;
    e.data_offset = c.data_offset;
    SCOPED_TRACE(std::to_string(c.packed) + " of " + std::to_string(c.original));
    EXPECT_EQ(size_fault(e), c.fault);
    EXPECT_EQ(size_fault(e, info), c.within);
  }
  // The component's own rule over raw header sizes: a size of 0 is never
  // an overrun, whatever the other.
  EXPECT_EQ(stored_sizes_fault(0, -1), SizeFault::kNone);
  EXPECT_EQ(stored_sizes_fault(1, 0), SizeFault::kOverrun);
}

TEST(StoredSize, EachFaultRaisesItsExceptionWithItsText) {
  EXPECT_EQ(size_fault_text(SizeFault::kNone), "");
  EXPECT_NO_THROW(raise_size_fault(SizeFault::kNone));
  EXPECT_THROW(raise_size_fault(SizeFault::kOverrun), EDataOverrun);
  EXPECT_THROW(raise_size_fault(SizeFault::kUnderrun), EDataUnderrun);
  EXPECT_THROW(raise_size_fault(SizeFault::kCutShort), EReadError);
  EXPECT_EQ(size_fault_text(SizeFault::kOverrun), EDataOverrun().Message());
  EXPECT_EQ(size_fault_text(SizeFault::kUnderrun), EDataUnderrun().Message());
  EXPECT_EQ(size_fault_text(SizeFault::kCutShort),
            "Entry data is cut short by the end of the archive");
}

}  // namespace
}  // namespace kolt::api
