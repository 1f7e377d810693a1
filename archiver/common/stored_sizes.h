// SPDX-License-Identifier: MIT
// The verdict on a stored entry's two sizes, known from its header alone: a
// stored entry's data is its file, so the sizes must agree. The component's
// expansion raises it after its copy; the library's readers judge every
// entry by it before a byte moves (api/stored_size.h adds the archive's end).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The byte sum the writer puts in every header, stored entries' included,
// summed as the bytes are copied (SSE2 where there is one).
inline std::uint32_t StoredByteSum(std::uint32_t sum, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  std::uint64_t acc = sum;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    lanes = _mm_add_epi64(lanes, _mm_sad_epu8(v, zero));
  }
  acc += static_cast<std::uint64_t>(_mm_cvtsi128_si64(lanes)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
#endif
  for (; i < n; ++i) acc += b[i];
  return static_cast<std::uint32_t>(acc);
}

// The library's readers test a stored entry's sum where its header carries
// one: not for a locked entry (its sum is the key's business) nor for a sum
// of 0 (a writer that leaves it unset). The component's expansion never
// tests it, as the format has it.
constexpr bool stored_sum_tested(std::int32_t checksum, std::int32_t lock_mode) {
  return lock_mode <= 0 && checksum != 0;
}
constexpr bool stored_sum_fault(std::int32_t checksum, std::int32_t lock_mode, std::uint32_t sum) {
  return stored_sum_tested(checksum, lock_mode) && static_cast<std::uint32_t>(checksum) != sum;
}

}  // namespace kolt
