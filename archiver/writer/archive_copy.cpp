// SPDX-License-Identifier: MIT
#include "tools/kolt/archive_copy.h"

#include <algorithm>
#include <cstring>

#include "tools/kolt/cli_support.h"

namespace kolt::cli {
namespace {

// Many entries of a large archive are a few dozen bytes: one write per
// buffer, not three per entry.
constexpr std::size_t kBufferSize = 256 * 1024;

}  // namespace

// NameLength comes from stored_name itself, so it agrees with the name bytes that Copy puts after
// this header.
TEntryHeader StoredHeader(const api::ArchiveEntry& e) {
  TEntryHeader h;
  h.NameLength = static_cast<std::uint16_t>(e.stored_name.size());
  h.DateTime = e.dos_date_time;
  h.Attributes = e.attributes;
  h.OriginalSize = e.original_size;
  h.CompressedSize = e.packed_size;
  h.Method = static_cast<std::uint8_t>(e.method);
  h.Checksum = e.checksum;
  h.LockMode = e.lock_mode;
  return h;
}

ArchiveCopy::ArchiveCopy(TStream& out) : out_(out), buffer_(kBufferSize) {}

// The checks throw before the buffer or the totals change. Add comes last, so an entry whose data
// could not be read in full is not counted, though its header may already be in the buffer or in
// out.
void ArchiveCopy::Copy(TStream& source, const api::ArchiveEntry& e) {
  const TEntryHeader h = StoredHeader(e);
  if (h.OriginalSize < 0 || h.CompressedSize < 0) {
    throw WriterError("Damaged entry header: negative size for \"" + e.stored_name + "\"");
  }
  CheckRoom(h.OriginalSize, e.stored_name);
  const std::size_t head = kEntryHeaderSize + e.stored_name.size();
  // Header and name go in as one piece and need room together; the data below may be split.
  if (used_ + head > buffer_.size()) Flush();
  EncodeEntryHeader(h, buffer_.data() + used_);
  std::memcpy(buffer_.data() + used_ + kEntryHeaderSize, e.stored_name.data(),
              e.stored_name.size());
  used_ += head;
  if (h.CompressedSize > 0) source.SetPosition(e.data_offset);
  for (std::int64_t left = h.CompressedSize; left > 0;) {
    if (used_ == buffer_.size()) Flush();
    // With 144 bytes free, 1,000 bytes of data go in as 144, then a flush, then 856.
    const std::int64_t n = std::min<std::int64_t>(left, buffer_.size() - used_);
    source.ReadBuffer(buffer_.data() + used_, n);
    used_ += static_cast<std::size_t>(n);
    left -= n;
  }
  Add(h);
}

void ArchiveCopy::CheckRoom(std::int64_t size, std::string_view entry_name) const {
  writer_rules::CheckTotal(original_, size, entry_name);
}

// The check comes before Add, so a refused entry leaves the totals and last_ unchanged.
void ArchiveCopy::Count(const TEntryHeader& header, std::string_view entry_name) {
  CheckRoom(header.OriginalSize, entry_name);
  Add(header);
}

void ArchiveCopy::Add(const TEntryHeader& header) {
  ++entries_;
  original_ += header.OriginalSize;
  packed_ += header.CompressedSize;
  last_ = header;
}

void ArchiveCopy::Flush() {
  if (used_ == 0) return;
  out_.WriteBuffer(buffer_.data(), static_cast<std::int64_t>(used_));
  used_ = 0;
}

void ArchiveCopy::Finish(std::int64_t start, WriteMethod method, std::int32_t key) {
  // The copies must be in out before the header that counts them is written, or the last of them
  // would stay behind in the buffer.
  Flush();
  // The final TotalSize looks at the last entry alone (an empty one adds one).
  std::vector<WrittenEntry> last;
  // FinalTotal reads just the header of the last entry, so the name can stay empty. With no
  // entries the list stays empty, which also adds one.
  if (entries_ > 0) last.push_back(WrittenEntry{ShortString(), last_});
  writer_rules::WriteFinalHeader(out_, start, method, key, original_, last);
}

std::string ArchiveCopy::Summary() const {
  return FileCount(entries_) + ", " + std::to_string(original_) + " bytes -> " +
         std::to_string(packed_) + " bytes";
}

}  // namespace kolt::cli
