// SPDX-License-Identifier: MIT
#include "archiver/api/sound_header.h"

#include <algorithm>
#include <string_view>

#include "archiver/api/entry_name.h"
#include "archiver/common/archive_format.h"
#include "archiver/common/stored_sizes.h"
#include "platform/cp1252.h"
#include "platform/dos_attributes.h"
#include "platform/dos_path.h"
#include "platform/short_string.h"

namespace kolt::api {
namespace {

// Judges whether the bytes at an archive position form an entry header a writer could have stored,
// and from that whether reading can go on after a damaged entry. sound_entry_header decodes the
// fixed fields, bounds the name, and fills an entry only when both SoundFields and SoundName pass.
// after_damaged_entry reads the bytes where the failed entry's data ends and puts them through
// that same test, leaving the stream where it was.
constexpr std::uint16_t kDosBits =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrFolder | kAttrArchive;

bool KnownMethod(std::uint8_t method) {
  return method == kMethodStored || method == kMethodRle || method == kMethodLzh ||
         method == kMethodLh5;
}

// A name the writer could have stored: a file's name (the extractor's and
// test's rule), every byte a character, every segment named.
bool SoundName(std::string_view name) {
  if (NotAFileName(name)) return false;
  for (char c : name) {
    if (IsControlIn1252(static_cast<std::uint8_t>(c))) return false;
  }
  bool named = true;
  ForEachSegment(name, [&named](std::string_view segment) {
    named = !segment.empty();
    return named;
  });
  return named;
}

bool SoundFields(const TEntryHeader& h, std::int64_t data, const SoundHeaderLimits& limits) {
  if (!KnownMethod(h.Method) || h.OriginalSize < 0 || h.CompressedSize < 0) return false;
  if (h.Method == kMethodStored &&
      stored_sizes_fault(h.CompressedSize, h.OriginalSize) != SizeFault::kNone) {
    return false;
  }
  // The data must end within the archive: data at 100 with 50 packed bytes needs an archive_end of
  // at least 150.
  if (data + h.CompressedSize > limits.archive_end) return false;
  if (h.LockMode != 0 && h.LockMode != 2) return false;
  // A zero date passes without being unpacked; other values must give a valid date and time.
  if (h.DateTime != 0 && !unpack_dos_date_time(h.DateTime).valid()) return false;
  if ((h.Attributes & ~kDosBits) != 0) return false;
  // A negative total_left means no limit; at 0 only an entry with no original bytes passes.
  return limits.total_left < 0 || h.OriginalSize <= limits.total_left;
}

}  // namespace

std::optional<ArchiveEntry> sound_entry_header(std::span<const std::uint8_t> bytes,
                                               std::int64_t position,
                                               const SoundHeaderLimits& limits) {
  if (position < 0 || bytes.size() < kEntryHeaderSize) return std::nullopt;
  const TEntryHeader h = DecodeEntryHeader(bytes.data());
  // NameLength comes from the bytes under test, so it is checked against what the span holds
  // before the name is viewed.
  if (h.NameLength < 1 || h.NameLength > ShortString::kCapacity ||
      bytes.size() < kEntryHeaderSize + h.NameLength) {
    return std::nullopt;
  }
  const std::string_view name(reinterpret_cast<const char*>(bytes.data()) + kEntryHeaderSize,
                              h.NameLength);
  const std::int64_t data = position + static_cast<std::int64_t>(kEntryHeaderSize) +
                            static_cast<std::int64_t>(h.NameLength);
  if (!SoundFields(h, data, limits) || !SoundName(name)) return std::nullopt;
  ArchiveEntry entry;
  fill_entry(entry, h, ShortString(name), position, data);
  return entry;
}

std::string past_damage_text(const ArchiveEntry& failed) {
  return "no entry header follows the damaged entry \"" + printable_name(failed.stored_name) +
         "\" (at offset " + std::to_string(failed.data_offset + failed.packed_size) +
         "); the rest of the archive is not read";
}

PastDamage after_damaged_entry(TStream& archive, const ArchiveInfo& info,
                               const ArchiveEntry& failed, std::int64_t total_left) {
  const std::int64_t end = info.start + info.size;
  const std::int64_t next = failed.data_offset + std::int64_t{failed.packed_size};
  // A negative total_left goes on from here, as it stands for no limit.
  if (next >= end || total_left == 0) return PastDamage::kEnd;
  std::uint8_t bytes[kEntryHeaderSize + ShortString::kCapacity];
  const std::int64_t kept = archive.Position();
  archive.SetPosition(next);
  std::int64_t got = 0;
  // Enough for the longest name, but cut at the archive's end so that bytes after it are not taken
  // for part of a header.
  const std::int64_t want = std::min<std::int64_t>(sizeof bytes, end - next);
  while (got < want) {
    const std::int64_t n = archive.Read(bytes + got, want - got);
    if (n <= 0) break;
    got += n;
  }
  // Restored after a short read too; the header test then refuses what is incomplete.
  archive.SetPosition(kept);
  const SoundHeaderLimits limits{.archive_end = end, .total_left = total_left};
  return sound_entry_header(std::span(bytes, static_cast<std::size_t>(got)), next, limits)
             ? PastDamage::kSound
             : PastDamage::kUnsound;
}

}  // namespace kolt::api
