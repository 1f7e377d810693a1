// SPDX-License-Identifier: MIT
// recover: the entries of a damaged archive found again and copied into a
// new one.
//
// The scan follows the chain of entries while it holds; where it breaks it
// looks at every following byte for a header the sound-header rule accepts
// (sound_header.h), never inside an entry already taken, so an archive
// stored as an entry's data stays one entry. Each candidate is decoded
// whole with its checksum and size (a locked one under the key) before it
// is taken; one that fails is skipped and the scan goes on at its next
// byte, or past its data when a sound header follows there. Entries taken
// are copied as stored, never decoded again or re-encoded, under the
// input's archive header when that is sound (else a new one) with its
// TotalSize made right. The input is only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../platform/api_export.h"
#include "archive_check.h"
#include "archive_walk.h"

namespace kolt::api {

struct RecoverOptions {
  std::int32_t key = 0;  // for locked entries; 0: none (they are named and skipped)
};

// A candidate header that did not decode whole.
struct SkippedCandidate {
  std::int64_t offset = 0;  // stream position of its header
  std::string stored_name;  // as stored (1252)
  EntryResult result;       // kKey: locked, the key missing or wrong
  std::string why;          // the failure's text (UTF-8)
};

// Bytes no entry taken covers (nor the archive header).
struct LostBytes {
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

// An entry whose packed size overran its data (the next header lay inside
// it), taken with the size at which the next header starts.
struct ResizedEntry {
  std::int64_t offset = 0;  // stream position of its header
  std::int32_t stored = 0;  // the packed size its header says
  std::int32_t size = 0;    // the one it is copied with
};

struct RecoverReport {
  ArchiveInfo info;                     // the input's header as read; a new one's when not sound
  bool header_sound = false;            // the input's archive header is kept
  std::string header_damage;            // why it is not, else empty
  std::vector<ArchiveEntry> recovered;  // in archive order, offsets in the input
  std::vector<SkippedCandidate> skipped;
  std::vector<LostBytes> lost;
  std::vector<ResizedEntry> resized;
  std::int32_t total_size = 0;  // the TotalSize the recovered entries make
  // Entries lost to damage, at least: each skipped candidate, and each run
  // of lost bytes that begins at none.
  std::size_t damaged_entries = 0;
  EntryResult worst = EntryResult::kOk;  // kKey when a skipped candidate needed the key
  // Anything was wrong: nothing skipped or lost, the header and its
  // TotalSize right, means the archive was whole.
  bool damaged() const {
    return !header_sound || !skipped.empty() || !lost.empty() || !resized.empty() ||
           info.total_size != total_size;
  }
};

// Scans the archive that source holds from its position and reports what
// a recovery would write, writing nothing. Raises what reading source
// raises; an input shorter than an archive header is ENotAnArchive.
KOLT_API RecoverReport scan_archive(TStream& source, const RecoverOptions& options);

// Scans source_path (UTF-8) and writes every entry that decoded whole to
// output_path, through a temporary beside it renamed once it is complete.
// EFCreateError when output_path names the input; otherwise what opening,
// reading and writing raise.
KOLT_API RecoverReport recover_archive(const std::string& source_path,
                                       const std::string& output_path,
                                       const RecoverOptions& options);

}  // namespace kolt::api
