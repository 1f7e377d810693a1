// SPDX-License-Identifier: MIT
#include "archiver/api/stored_size.h"

#include "archiver/api/archive_walk.h"

namespace kolt::api {

// Finds what is wrong with a stored entry's sizes, alone or against the archive's end, and words
// it.
SizeFault size_fault(const ArchiveEntry& entry) {
  if (entry.method != Method::kStored) return SizeFault::kNone;
  return stored_sizes_fault(entry.packed_size, entry.original_size);
}

SizeFault size_fault(const ArchiveEntry& entry, const ArchiveInfo& archive) {
  // The archive's end is compared only once the entry's own sizes pass.
  if (SizeFault fault = size_fault(entry); fault != SizeFault::kNone) return fault;
  if (entry.method == Method::kStored &&
      entry.data_offset + entry.packed_size > archive.start + archive.size) {
    return SizeFault::kCutShort;
  }
  return SizeFault::kNone;
}

std::string size_fault_text(SizeFault fault) {
  // The text is the thrown exception's own message, so the two cannot differ.
  try {
    raise_size_fault(fault);
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

}  // namespace kolt::api
