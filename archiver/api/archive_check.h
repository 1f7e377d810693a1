// SPDX-License-Identifier: MIT
// check_archive: an archive tested as a whole, as kolt test tests it.
//
// One walk over the entries (ArchiveWalk: the component's header readers
// and stopping rules), each entry decoded into nothing with its checksum,
// its key and its decoded size checked (expand_entry), on the caller's
// thread or on a pool. An entry whose name names no file (NotAFileName,
// entry_name.h) is not decoded: it fails with ENotAFileName, as extract
// and convert refuse it. With a pool the headers are still walked on the
// caller's thread, each entry is decoded by a worker reading the archive at
// its own positions, and the results come back in archive order, at most a
// fixed number of entries in flight. The report is the same for every
// thread count: the same entries in the same order, each failure the same
// exception with the same text, the same verdict on the archive's end.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "../../platform/api_export.h"
#include "archive_walk.h"
#include "name_pattern.h"

namespace kolt::api {

// What became of one entry, in the classes of kolt's exit statuses and in
// their order: a later value is the more serious.
enum class EntryResult : std::uint8_t {
  kOk,       // decoded; checksum (or key) and decoded size agree with the header
  kFailed,   // anything not below (out of memory, ...)
  kIo,       // EReadError and the other stream and file errors (a cut-short archive)
  kDamaged,  // EBadChecksum (of every kind), ELZHBadDecodeTable, EDamagedEntryHeader
  kKey,      // EInvalidKey: locked, and the key is missing or wrong
};
KOLT_API EntryResult result_of(const std::exception& e);

// One entry's outcome, handed to the caller in archive order.
struct EntryCheck {
  const ArchiveEntry& entry;  // as the walk found it
  EntryResult result;         // kOk, or the class of error
  std::exception_ptr error;   // the failure itself, null when kOk
  std::string message;        // the failure's text (UTF-8), empty when kOk
  std::int64_t decoded_size;  // bytes the data decoded to, as far as it went
};

struct CheckOptions {
  std::int32_t key = 0;  // for locked entries; 0: none
  // Decoding threads: 1 decodes on the caller's thread, 0 takes the
  // cores this process may use. More than one needs an archive read from a
  // file (check_archive by path, or a TFileStream); otherwise the check
  // runs on the caller's thread.
  unsigned threads = 1;
  // On the caller's thread, before an entry's result is worked out (with a
  // pool: before it is handed over); for a display of the current entry.
  std::function<void(const ArchiveEntry&)> on_start = {};
  // On the caller's thread now and then, the current entry's share done
  // (0..100; on one thread only, from the codec frame).
  std::function<void(std::int32_t percent)> on_progress = {};
  // On the caller's thread, in archive order: false leaves the entry out
  // (not decoded, not reported, not counted as failed). Unset: every entry.
  std::function<bool(const ArchiveEntry&)> select = {};
  // The entries a command's patterns take, asked (selects(), so it records
  // which patterns matched) on the caller's thread, in archive order, for
  // each entry select takes; unset: every entry. Must outlive the check.
  EntrySelection* selection = nullptr;
};

struct CheckReport {
  ArchiveInfo info;                      // the archive header
  WalkVerdict walk;                      // how the archive ends; damage there is not an entry's
  int failed = 0;                        // entries whose result is not kOk
  EntryResult worst = EntryResult::kOk;  // the most serious entry result
  bool ok() const { return walk.damage.empty() && failed == 0; }
};

using EntryReport = std::function<void(const EntryCheck&)>;

// Checks the archive at host_path (UTF-8), opened by open_archive. Raises
// what open_archive and ArchiveWalk raise (the archive cannot be opened, or
// is not an archive); everything else is in the report and in on_entry's
// calls, which come on the caller's thread. An exception from on_entry
// ends the check and passes through (workers are stopped first).
KOLT_API CheckReport check_archive(const std::string& host_path, const CheckOptions& options,
                                   const EntryReport& on_entry = {});
// The same over an archive stream from its position; threads > 1 only for
// a TFileStream.
KOLT_API CheckReport check_archive(TStream& archive, const CheckOptions& options,
                                   const EntryReport& on_entry = {});

// Decodes one entry's data from source (positioned at entry.data_offset)
// into dest through archiver (its Key, OnExpand, OnShowProgress), as the
// expansion does, and checks that it decodes to the size its header says:
// EEntrySizeMismatch (an EBadChecksum) otherwise. A stored entry whose two
// sizes differ is refused before a byte is read or written (EDataOverrun,
// EDataUnderrun, as the component raises after its copy), so a caller
// streaming to an output never gives out part of it. Returns the decoded
// size. Raises what ExpandEntry raises (EBadChecksum, EInvalidKey,
// ELZHBadDecodeTable, EReadError for a cut-short archive, dest's errors).
KOLT_API std::int64_t expand_entry(TArchiver& archiver, const ArchiveInfo& archive,
                                   const ArchiveEntry& entry, TStream& source, TStream& dest);

}  // namespace kolt::api
