// SPDX-License-Identifier: MIT
#include "archiver/write/archive_copy.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kolt {
namespace {

// Many entries of a large archive are a few dozen bytes: one write per
// buffer, not three per entry.
constexpr std::size_t kBufferSize = 256 * 1024;

}  // namespace

ArchiveCopy::ArchiveCopy(TStream& out) : out_(out) {}

// The checks come before anything is buffered or counted, so a refused entry leaves the copies and
// the totals as they were.
void ArchiveCopy::Copy(TStream& source, const TEntryHeader& header, std::string_view stored_name,
                       std::int64_t data_offset) {
  if (header.OriginalSize < 0 || header.CompressedSize < 0) {
    throw WriterError("Damaged entry header: negative size for \"" + std::string(stored_name) +
                      "\"");
  }
  if (stored_name.size() > ShortString::kCapacity) {
    throw WriterError("Entry name longer than 255 bytes: \"" + std::string(stored_name) + "\"");
  }
  CheckRoom(header.OriginalSize, stored_name);
  // A writer that never copies needs no buffer.
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  // The name given may differ in length from the one the header was stored with, so NameLength
  // follows the bytes written here.
  TEntryHeader h = header;
  h.NameLength = static_cast<std::uint16_t>(stored_name.size());
  const std::size_t head = kEntryHeaderSize + stored_name.size();
  // Header and name go in as one piece; with a name of at most 255 bytes, both fit once the buffer
  // has been flushed.
  if (used_ + head > buffer_.size()) Flush();
  EncodeEntryHeader(h, buffer_.data() + used_);
  std::memcpy(buffer_.data() + used_ + kEntryHeaderSize, stored_name.data(), stored_name.size());
  used_ += head;
  if (h.CompressedSize > 0) source.SetPosition(data_offset);
  // Coded data may straddle a flush: with 262,100 of the 262,144 bytes used, an entry of 100 coded
  // bytes puts 44 in the buffer, flushes, then puts the other 56 at its start.
  for (std::int64_t left = h.CompressedSize; left > 0;) {
    if (used_ == buffer_.size()) Flush();
    const std::int64_t n =
        std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer_.size() - used_));
    source.ReadBuffer(buffer_.data() + used_, n);
    used_ += static_cast<std::size_t>(n);
    left -= n;
  }
  // Counted only after the last byte is read: an EReadError above leaves the totals without this
  // entry.
  Add(h);
  ++copied_;
}

void ArchiveCopy::CheckRoom(std::int64_t size, std::string_view entry_name) const {
  writer_rules::CheckTotal(original_, size, entry_name);
}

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

void ArchiveCopy::Finish(std::int64_t start, WriteMethod method, bool locked) {
  // Copies still buffered belong at the output's present position, so they go out before the
  // header is written at start.
  Flush();
  // The final TotalSize looks at the last entry alone (an empty one adds one).
  std::vector<WrittenEntry> last;
  if (entries_ > 0) last.push_back(WrittenEntry{ShortString(), last_});
  writer_rules::WriteFinalHeader(out_, start, method, locked,
                                 writer_rules::FinalTotal(original_, last));
}

}  // namespace kolt
