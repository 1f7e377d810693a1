// SPDX-License-Identifier: MIT
// ArchiveCopy: the entries of an old archive copied into a new one as
// they are stored, one at a time as a walk gives them, beside entries a
// writer codes into the same output. What it keeps does not grow with the
// archive: a write buffer and the totals the new archive's header and
// summary need, counted over copied and written entries alike.
//
// A writer's own header and TotalSize cover only what it wrote, so the
// archive header is written again by Finish over every entry. Copies are
// buffered: Flush before a writer writes to the output.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "../common/archive_format.h"
#include "writer_rules.h"

namespace kolt {

class ArchiveCopy {
 public:
  // Entries go to out from its position on.
  explicit ArchiveCopy(TStream& out);
  ArchiveCopy(const ArchiveCopy&) = delete;
  ArchiveCopy& operator=(const ArchiveCopy&) = delete;

  // Copies an entry (header as stored, stored name, header.CompressedSize
  // coded bytes read from source at data_offset), never decoded.
  // WriterError when the total would pass what the archive header can
  // hold, or a size is negative; EReadError when source ends first.
  void Copy(TStream& source, const TEntryHeader& header, std::string_view stored_name,
            std::int64_t data_offset);
  // WriterError (as a writer raises it) when an entry of size bytes named
  // entry_name would take the total past what the header can hold.
  void CheckRoom(std::int64_t size, std::string_view entry_name) const;
  // Counts an entry a writer wrote (CheckRoom first: a writer counts only
  // its own entries).
  void Count(const TEntryHeader& header, std::string_view entry_name);
  // Writes the buffered copies to out.
  void Flush();
  // Flushes, then writes the finished archive header at start (as
  // ArchiveWriter::Finish does for the entries it wrote itself), marked
  // locked or not.
  void Finish(std::int64_t start, WriteMethod method, bool locked);

  std::size_t entries() const { return entries_; }          // counted
  std::size_t copied() const { return copied_; }            // of them copied
  std::int64_t original_size() const { return original_; }  // their original sizes
  std::int64_t packed_size() const { return packed_; }      // their coded sizes

 private:
  void Add(const TEntryHeader& header);

  TStream& out_;                      // the new archive
  std::vector<std::uint8_t> buffer_;  // copies not yet written to out_; sized at the first
  std::size_t used_ = 0;              // bytes of buffer_ that hold copies
  std::size_t entries_ = 0;           // entries counted
  std::size_t copied_ = 0;            // of them copied
  std::int64_t original_ = 0;         // their original sizes
  std::int64_t packed_ = 0;           // their coded sizes
  TEntryHeader last_{};               // the last entry counted
};

}  // namespace kolt
