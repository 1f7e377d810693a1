// SPDX-License-Identifier: MIT
// Builds archives byte by byte for tests, including damaged ones.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "archiver/common/archive_format.h"

namespace kolt::test {

struct RawEntry {
  std::string name;
  std::vector<std::uint8_t> data;  // the stored (coded) bytes
  TEntryHeader header;             // NameLength and CompressedSize are filled in unless fixed
  bool fix_sizes = true;           // set NameLength/CompressedSize from name/data
};

inline std::vector<std::uint8_t> BuildArchive(const std::vector<RawEntry>& entries,
                                              std::int32_t total_size,
                                              std::string method_id = "NON",
                                              std::uint8_t archive_type = 1) {
  std::vector<std::uint8_t> out(kArchiveHeaderSize);
  TArchiveHeader h;
  h.Magic = kArchiveMagic;
  for (int i = 0; i < 3; ++i) h.MethodID[i] = method_id[i];
  h.TotalSize = total_size;
  h.ArchiveType = archive_type;
  EncodeArchiveHeader(h, out.data());
  for (const RawEntry& e : entries) {
    TEntryHeader eh = e.header;
    if (e.fix_sizes) {
      eh.NameLength = static_cast<std::uint16_t>(e.name.size());
      eh.CompressedSize = static_cast<std::int32_t>(e.data.size());
    }
    std::uint8_t raw[kEntryHeaderSize];
    EncodeEntryHeader(eh, raw);
    out.insert(out.end(), raw, raw + kEntryHeaderSize);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  return out;
}

// The TotalSize an archive of these entries should carry: the sum of their
// original sizes, one more when the last is empty (as ArchiveWriter writes
// it, so that the expansion reaches that entry).
inline std::int32_t TotalOf(const std::vector<RawEntry>& entries) {
  std::uint32_t sum = 0;
  for (const RawEntry& e : entries) sum += static_cast<std::uint32_t>(e.header.OriginalSize);
  if (entries.empty() || entries.back().header.OriginalSize == 0) ++sum;
  return static_cast<std::int32_t>(sum);
}

// An archive of entries under the TotalSize TotalOf gives them.
inline std::vector<std::uint8_t> BuildArchive(const std::vector<RawEntry>& entries) {
  return BuildArchive(entries, TotalOf(entries));
}

// Where each entry header of archive begins, stepped by the sizes the
// headers give, as the expansion steps.
inline std::vector<std::size_t> EntryOffsets(const std::vector<std::uint8_t>& archive) {
  std::vector<std::size_t> offsets;
  for (std::size_t p = kArchiveHeaderSize; p + kEntryHeaderSize <= archive.size();) {
    offsets.push_back(p);
    TEntryHeader h = DecodeEntryHeader(&archive[p]);
    p += kEntryHeaderSize + h.NameLength + static_cast<std::size_t>(h.CompressedSize);
  }
  return offsets;
}

// archive with the checksum of its entry k (counted from 0) off by one.
inline std::vector<std::uint8_t> BadChecksumAt(std::vector<std::uint8_t> archive, std::size_t k) {
  const std::vector<std::size_t> offsets = EntryOffsets(archive);
  if (k >= offsets.size()) throw std::out_of_range("BadChecksumAt: no entry " + std::to_string(k));
  TEntryHeader h = DecodeEntryHeader(&archive[offsets[k]]);
  h.Checksum += 1;
  EncodeEntryHeader(h, &archive[offsets[k]]);
  return archive;
}

// A stored entry of the given text with a correct checksum.
inline RawEntry StoredEntry(const std::string& name, const std::string& text) {
  RawEntry e;
  e.name = name;
  e.data.assign(text.begin(), text.end());
  e.header.DateTime = 0x20216000;  // 1996-01-01 12:00:00
  e.header.Attributes = 0x20;
  e.header.OriginalSize = static_cast<std::int32_t>(text.size());
  std::uint32_t sum = 0;
  for (unsigned char c : text) sum += c;
  e.header.Checksum = static_cast<std::int32_t>(sum);
  e.header.Method = kMethodStored;
  return e;
}

// The smallest archive with data, byte for byte as the format fixes it:
// "A.TXT" stored, "abc", 1996-01-01 12:00:00, the archive attribute.
inline const std::vector<std::uint8_t> kFiftyFourByteArchive = {
    0x4B, 0x4F, 0x4C, 0x54, 0x1A, 0x4E, 0x4F, 0x4E, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x60, 0x21, 0x20, 0x20,
    0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x26, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x41, 0x2E, 0x54, 0x58, 0x54, 0x61, 0x62, 0x63};

}  // namespace kolt::test
