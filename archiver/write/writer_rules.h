// SPDX-License-Identifier: MIT
// What both archive writers share, so that one thread and many write the
// same bytes: their errors, methods and results, and the rules (which
// methods an entry tries and in what order, which result wins, how names
// and sizes are checked, and how the archive and entry headers read).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../platform/exceptions.h"
#include "../../platform/host_file.h"
#include "../../platform/short_string.h"
#include "../../platform/streams.h"
#include "../api/write_method.h"
#include "../common/archive_format.h"

namespace kolt {

namespace writer_rules {

constexpr std::int64_t kMaxLongint = 2147483647;

// Methods tried for an entry, in the order that settles ties (auto tries
// a subset for each entry: auto_choice.h).
std::vector<std::uint8_t> CandidateMethods(WriteMethod method);
// Progress units per entry byte: every entry's candidates share them
// alike (1, 2 or 3 candidates; none counts the stored copy).
constexpr std::int64_t kProgressShares = 6;
inline std::int64_t ProgressWeight(std::size_t candidates) {
  return candidates == 0 ? kProgressShares
                         : kProgressShares / static_cast<std::int64_t>(candidates);
}
// Method number the archive header names.
std::size_t HeaderMethodOf(WriteMethod method);
// A host file whose data an entry takes, opened for reading: a regular file
// only (EFOpenError otherwise, a FIFO not waited on), shared with other
// readers, so that two runs over one tree, or a reader of an archive in it,
// do not lock each other out. EFOpenError when it cannot be opened.
std::unique_ptr<HostFile> OpenSource(const std::string& host_path);
// The name as stored ("/" becomes "\"); WriterError when over 255 bytes.
ShortString StoredName(std::string_view entry_name);
// WriterError when adding size to total would pass what Finish can write.
void CheckTotal(std::int64_t total, std::int64_t size, std::string_view entry_name);
// A coded result replaces the best so far only when strictly smaller, so
// the earliest of equal results wins; no result at all is as large as the
// data (stored).
inline bool Beats(std::int64_t coded, std::int64_t best) {
  return coded < best;
}
// Fills the header of a finished entry; method kMethodStored is never
// locked, the others carry the key in LockMode and the checksum.
TEntryHeader EntryHeader(const ShortString& name, std::uint32_t dos_date_time,
                         std::uint16_t attributes, std::int64_t size, std::uint8_t method,
                         std::int64_t coded_size, std::uint32_t sum, std::int32_t key);
// The shrink error for a source that gave `got` of `size` bytes.
[[noreturn]] void ThrowShrank(const std::string& subject, std::int64_t got, std::int64_t size);
// TotalSize for Finish (see archive_writer.cpp).
std::int32_t FinalTotal(std::int64_t total, const std::vector<WrittenEntry>& entries);
// Copies an entry from another archive as it is: its header, its name and
// header.CompressedSize bytes of data from source's position, never
// decoded (a locked entry stays locked under its own key). EReadError when
// source ends first; WriterError when total_so_far plus its original size
// passes what Finish can write, or a size is negative.
void CopyRawEntry(TStream& out, TStream& source, const TEntryHeader& header,
                  const ShortString& name, std::int64_t total_so_far);
// Writes the archive header of an archive not yet finished at out's
// position (TotalSize 0, patched by WriteFinalHeader) and returns that
// position.
std::int64_t WriteStartHeader(TStream& out, WriteMethod method, std::int32_t key);
// Writes the finished archive header at start and returns to the end of out.
void WriteFinalHeader(TStream& out, std::int64_t start, WriteMethod method, std::int32_t key,
                      std::int64_t total, const std::vector<WrittenEntry>& entries);
// The same with the header's lock mark given, not taken from a key (a
// rewrite that codes nothing keeps an old archive's mark), and its
// TotalSize as FinalTotal made it.
void WriteFinalHeader(TStream& out, std::int64_t start, WriteMethod method, bool locked,
                      std::int32_t total_size);

}  // namespace writer_rules
}  // namespace kolt
