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
#include "../common/stored_sizes.h"

namespace kolt::api {

struct ArchiveEntry;
struct ArchiveInfo;

// The verdict itself is the component's (common/stored_sizes.h).
using kolt::raise_size_fault;
using kolt::SizeFault;
using kolt::stored_sizes_fault;
using kolt::stored_sum_fault;
using kolt::stored_sum_tested;
using kolt::StoredByteSum;

// The fault of a stored entry's sizes (kNone for a coded entry).
KOLT_API SizeFault size_fault(const ArchiveEntry& entry);
// The same, and a stored entry whose data runs past the end of archive.
KOLT_API SizeFault size_fault(const ArchiveEntry& entry, const ArchiveInfo& archive);
// The text of the exception raise_size_fault raises; empty for kNone.
KOLT_API std::string size_fault_text(SizeFault fault);

}  // namespace kolt::api
