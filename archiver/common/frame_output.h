// SPDX-License-Identifier: MIT
// Bulk output into the codec frame for decoders that keep their own window:
// the bytes are copied into the frame's output buffer and summed in the same
// pass (SSE2 where there is one), then committed with that sum. Equal to
// PutByte of each byte in turn: the same budget checks, the same 8192-byte
// writes at the same moments, the same sum. Falls back to PutBytes when the
// frame scrambles its output (never when expanding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec_frame.h"

namespace kolt {

// Copies n bytes from src to dst and returns their byte sum.
inline std::uint32_t CopyAndSum(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  std::size_t i = 0;
  std::uint64_t sum = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;  // two 64-bit lanes of byte sums
  for (; i + 32 <= n; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    lanes = _mm_add_epi64(lanes, _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
  }
  sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lanes)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
#endif
  for (; i < n; ++i) {
    dst[i] = src[i];
    sum += src[i];
  }
  return static_cast<std::uint32_t>(sum);
}

inline void PutPlainBytes(CodecFrame& frame, const std::uint8_t* bytes, std::size_t n) {
  if (frame.ScramblesOutput()) {
    frame.PutBytes(bytes, n);
    return;
  }
  while (n > 0) {
    std::size_t room;
    std::uint8_t* out = frame.OutputSpace(room);
    const std::size_t take = n < room ? n : room;
    frame.CommitOutput(take, CopyAndSum(out, bytes, take));
    bytes += take;
    n -= take;
  }
}

}  // namespace kolt
