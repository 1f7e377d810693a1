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
#include <string>
#include <string_view>
#include <vector>

#include "archiver/api/archive_walk.h"
#include "archiver/archive_format.h"
#include "archiver/writer/writer_rules.h"
#include "platform/streams.h"

namespace kolt::cli {

// e's header as the archive stores it.
TEntryHeader StoredHeader(const api::ArchiveEntry& e);

class ArchiveCopy {
 public:
  // Entries go to out from its position on.
  explicit ArchiveCopy(TStream& out);
  ArchiveCopy(const ArchiveCopy&) = delete;
  ArchiveCopy& operator=(const ArchiveCopy&) = delete;

  // Copies e (header, stored name, coded bytes read from source at
  // e.data_offset), never decoded. WriterError when the total would pass
  // what the archive header can hold; EReadError when source ends first.
  void Copy(TStream& source, const api::ArchiveEntry& e);
  // WriterError (as a writer raises it) when an entry of size bytes named
  // entry_name would take the total past what the header can hold.
  void CheckRoom(std::int64_t size, std::string_view entry_name) const;
  // Counts an entry a writer wrote (CheckRoom first: a writer counts only
  // its own entries).
  void Count(const TEntryHeader& header, std::string_view entry_name);
  // Writes the buffered copies to out.
  void Flush();
  // Flushes, then writes the finished archive header at start (as
  // ArchiveWriter::Finish does for the entries it wrote itself).
  void Finish(std::int64_t start, WriteMethod method, std::int32_t key);

  // "N files, X bytes -> Y bytes" of every entry counted (as WrittenSummary).
  std::string Summary() const;

 private:
  void Add(const TEntryHeader& header);

  TStream& out_;                      // the new archive
  std::vector<std::uint8_t> buffer_;  // copies not yet written to out_
  std::size_t used_ = 0;              // bytes of buffer_ that hold copies
  std::size_t entries_ = 0;           // entries counted
  std::int64_t original_ = 0;         // their original sizes
  std::int64_t packed_ = 0;           // their coded sizes
  TEntryHeader last_{};               // the last entry counted
};

}  // namespace kolt::cli
