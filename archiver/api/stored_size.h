// SPDX-License-Identifier: MIT
// The one verdict on an entry's stored sizes, known from its header alone:
// a stored entry's data is its file, so its two sizes must agree, and the
// data must lie inside the archive. The component's expansion, the check,
// the listings and convert all judge an entry by it, with the same
// exceptions and texts. Coded entries are judged by their decoding.
#pragma once

#include <cstdint>
#include <string>

#include "../../platform/api_export.h"
#include "../archiver_errors.h"

namespace kolt::api {

struct ArchiveEntry;
struct ArchiveInfo;

enum class SizeFault : std::uint8_t {
  kNone,
  kOverrun,   // more stored bytes than the original size: EDataOverrun
  kUnderrun,  // fewer stored bytes than the original size: EDataUnderrun
  kCutShort,  // the data runs past the archive's end: EReadError
};

// A stored entry's two sizes as the component judges them. Header-only, so
// the component itself takes it; a size of 0 is never an overrun.
constexpr SizeFault stored_sizes_fault(std::int32_t packed, std::int32_t original) {
  if (packed > 0 && packed > original) return SizeFault::kOverrun;
  if (packed < original) return SizeFault::kUnderrun;
  return SizeFault::kNone;
}

// Raises the exception of a fault; nothing for kNone.
inline void raise_size_fault(SizeFault fault) {
  switch (fault) {
    case SizeFault::kOverrun:
      throw EDataOverrun();
    case SizeFault::kUnderrun:
      throw EDataUnderrun();
    case SizeFault::kCutShort:
      throw EReadError("Entry data is cut short by the end of the archive");
    case SizeFault::kNone:
      break;
  }
}

// The fault of a stored entry's sizes (kNone for a coded entry).
KOLT_API SizeFault size_fault(const ArchiveEntry& entry);
// The same, and a stored entry whose data runs past the end of archive.
KOLT_API SizeFault size_fault(const ArchiveEntry& entry, const ArchiveInfo& archive);
// The text of the exception raise_size_fault raises; empty for kNone.
KOLT_API std::string size_fault_text(SizeFault fault);

}  // namespace kolt::api
