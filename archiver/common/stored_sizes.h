// SPDX-License-Identifier: MIT
// The verdict on a stored entry's two sizes, known from its header alone: a
// stored entry's data is its file, so the sizes must agree. The component's
// expansion raises it after its copy; the library's readers judge every
// entry by it before a byte moves (api/stored_size.h adds the archive's end).
#pragma once

#include <cstdint>

#include "../../platform/exceptions.h"
#include "codec_errors.h"

namespace kolt {

enum class SizeFault : std::uint8_t {
  kNone,
  kOverrun,   // more stored bytes than the original size: EDataOverrun
  kUnderrun,  // fewer stored bytes than the original size: EDataUnderrun
  kCutShort,  // the data runs past the archive's end: EReadError
};

// A stored entry's two sizes as the component judges them; a size of 0 is
// never an overrun.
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

}  // namespace kolt
