// SPDX-License-Identifier: MIT
// Run-length decoder: marker 0x94, then 0 for a literal marker or n for
// n - 1 more copies of the previous item's first byte.
//
// When the input is not scrambled, whole items that lie inside the frame's
// input buffer are decoded straight into its output buffer (see
// DecodeInPlace). Items that straddle a buffer boundary, and everything
// after a cancelled refill, go through GetByte/PutByte one byte at a time.
// Both paths produce the same bytes, sums, reads and writes.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archiver/codecs/codecs.h"

namespace kolt {
namespace {

constexpr std::uint8_t kRleMarker = 0x94;

// Decodes the complete items of the pending input into the output buffer.
// Returns false when nothing could be done (so the byte path must step in).
//
// Plain stretches move as whole 16-byte blocks: a block is stored as it is,
// the first marker in it found with a bit scan, and only the bytes before
// the marker counted as done (the rest is written again later). Runs are
// filled with 16-byte stores. The sum is kept as the bytes are produced:
// blocks by SSE2 sums of absolute differences, runs by a product.
bool DecodeInPlace(CodecFrame& frame, std::uint8_t& prev_byte) {
  std::uint8_t prev = prev_byte;  // a local, so stores to out cannot force reloads
  const std::size_t avail = frame.PendingInputCount();
  if (avail == 0) return false;
  const std::uint8_t* in = frame.PendingInput();
  std::size_t room;
  std::uint8_t* out = frame.OutputSpace(room);
  std::size_t i = 0, o = 0;
  std::uint64_t sum = 0;  // byte sum of out[0..o), with the lanes below
#if defined(__SSE2__)
  const __m128i marker = _mm_set1_epi8(static_cast<char>(kRleMarker));
  const __m128i zero = _mm_setzero_si128();
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i lanes = zero;  // two 64-bit lanes of byte sums of the plain blocks
#endif
  while (i < avail && o < room) {
#if defined(__SSE2__)
    // A plain byte X followed by a repeat pair (X 0x94 n, n > 0) stands for
    // n bytes X: the usual shape of a run, handled as one item.
    if (i + 4 <= avail && o + 256 <= room) {
      std::uint32_t w;
      std::memcpy(&w, in + i, 4);
      const std::uint32_t x = w & 0xFF;
      const std::uint32_t n = (w >> 16) & 0xFF;
      if (((w >> 8) & 0xFF) == kRleMarker && x != kRleMarker && n != 0) {
        const __m128i fill = _mm_set1_epi8(static_cast<char>(x));
        std::uint8_t* dst = out + o;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), fill);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), fill);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), fill);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), fill);
        for (std::size_t k = 64; k < n; k += 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), fill);
        }
        o += n;
        sum += x * n;
        i += 3;
        prev = kRleMarker;
        continue;
      }
    }
    if (i + 32 <= avail && o + 32 <= room &&
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                         marker)) == 0) {
      // Two blocks per step: one test of both marker masks, so a stretch
      // between markers costs half the loop branches. Each pair is loaded
      // before the one ahead of it is stored: the frame's two buffers often
      // lie a multiple of 4096 bytes (plus a little) apart, and a load just
      // behind a store to the same low address bits would wait for it.
      const std::size_t blocks = std::min(avail - i, room - o) / 16;
      const std::uint8_t* src = in + i;
      std::uint8_t* dst = out + o;
      __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
      std::size_t k = 0;  // v0, v1 are blocks k, k + 1
      auto m = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, marker))) |
               static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, marker))) << 16;
      while (m == 0 && k + 4 <= blocks) {
        const __m128i n0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * k + 32));
        const __m128i n1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * k + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k + 16), v1);
        lanes = _mm_add_epi64(lanes, _mm_add_epi64(_mm_sad_epu8(v0, zero), _mm_sad_epu8(v1, zero)));
        v0 = n0;
        v1 = n1;
        m = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, marker))) |
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, marker))) << 16;
        k += 2;
      }
      // The bytes after a marker in the pair are written again later.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k), v0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k + 16), v1);
      const int tail = m == 0 ? 32 : std::countr_zero(m);
      // Only the bytes before the marker count.
      const __m128i limit = _mm_set1_epi8(static_cast<char>(tail));
      const __m128i counted0 = _mm_and_si128(v0, _mm_cmplt_epi8(index, limit));
      const __m128i counted1 =
          _mm_and_si128(v1, _mm_cmplt_epi8(_mm_add_epi8(index, _mm_set1_epi8(16)), limit));
      lanes = _mm_add_epi64(
          lanes, _mm_add_epi64(_mm_sad_epu8(counted0, zero), _mm_sad_epu8(counted1, zero)));
      const std::size_t plain = 16 * k + static_cast<std::size_t>(tail);
      if (plain > 0) {
        i += plain;
        o += plain;
        prev = in[i - 1];
      }
      if (m == 0) continue;
    } else if (i + 16 <= avail && o + 16 <= room) {
      // One block at a time near the ends of the buffers, and where a
      // marker comes soon, as in runs.
      const std::size_t blocks = std::min(avail - i, room - o) / 16;
      const std::uint8_t* src = in + i;
      std::uint8_t* dst = out + o;
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      std::size_t k = 1;
      auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, marker)));
      while (m == 0 && k < blocks) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * (k - 1)), v);
        lanes = _mm_add_epi64(lanes, _mm_sad_epu8(v, zero));
        v = next;
        m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, marker)));
        ++k;
      }
      // v is block k - 1; the bytes after a marker in it are written again later.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * (k - 1)), v);
      const auto tail = static_cast<int>(m == 0 ? 16 : std::countr_zero(m));
      const __m128i counted =
          _mm_and_si128(v, _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(tail))));
      lanes = _mm_add_epi64(lanes, _mm_sad_epu8(counted, zero));
      const std::size_t plain = 16 * (k - 1) + static_cast<std::size_t>(tail);
      if (plain > 0) {
        i += plain;
        o += plain;
        prev = in[i - 1];
      }
      if (m == 0) continue;
    }
#endif
    if (in[i] != kRleMarker) {
      prev = out[o++] = in[i++];
      sum += prev;
      continue;
    }
#if defined(__SSE2__)
    // A stretch of escaped markers (0x94 0x00 each) comes from a run of
    // 0x94, which the encoder never counts: eight at a time.
    if (i + 16 <= avail && o + 16 <= room) {
      const __m128i escaped = _mm_set1_epi16(static_cast<short>(kRleMarker));
      bool any = false;
      while (i + 16 <= avail && o + 16 <= room &&
             _mm_movemask_epi8(_mm_cmpeq_epi8(
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), escaped)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), marker);
        i += 16;
        o += 8;
        sum += 8 * kRleMarker;
        any = true;
      }
      if (any) {
        prev = kRleMarker;
        continue;
      }
    }
#endif
    if (i + 1 == avail) break;  // the count byte lies in the next chunk
    const std::uint8_t n = in[i + 1];
    if (n == 0) {
      out[o++] = kRleMarker;
      sum += kRleMarker;
    } else {
      const std::size_t copies = n - 1u;
      if (o + copies > room) break;
      const std::size_t wide = (copies + 15) & ~std::size_t{15};
#if defined(__SSE2__)
      const __m128i fill = _mm_set1_epi8(static_cast<char>(prev));
      if (o + 256 <= room) {
        // Most runs are short: four stores always, so their length costs no
        // branch; a longer one goes on in a loop.
        std::uint8_t* dst = out + o;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), fill);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), fill);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), fill);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), fill);
        for (std::size_t k = 64; k < copies; k += 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), fill);
        }
      } else if (o + wide <= room) {
        for (std::size_t k = 0; k < wide; k += 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + k), fill);
        }
      } else {
        std::memset(out + o, prev, copies);
      }
#else
      (void)wide;
      std::memset(out + o, prev, copies);
#endif
      o += copies;
      sum += std::uint64_t{prev} * copies;
    }
    prev = kRleMarker;
    i += 2;
  }
  prev_byte = prev;
#if defined(__SSE2__)
  sum += static_cast<std::uint64_t>(_mm_cvtsi128_si64(lanes)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
#endif
  frame.CommitOutput(o, static_cast<std::uint32_t>(sum));
  frame.SkipPendingInput(i);
  return i > 0;
}

}  // namespace

void RleDecode(CodecFrame& frame) {
  // Nothing is read ahead: the read that finds the end stops the run, and
  // a lone marker as the last byte reads its count (0) there first.
  frame.LimitReadsPastEnd(2);
  std::uint8_t prev = 0;  // first byte of the item decoded last
  std::uint8_t copies[255];
  for (;;) {
    // A cancelled refill leaves bytes pending with the input already ended.
    if (!frame.ScramblesInput() && !frame.InputExhausted() && DecodeInPlace(frame, prev)) {
      continue;
    }
    std::uint8_t a = frame.GetByte();
    if (frame.InputExhausted()) return;
    if (a != kRleMarker) {
      frame.PutByte(a);
    } else {
      std::uint8_t n = frame.GetByte();
      if (n == 0) {
        frame.PutByte(kRleMarker);
      } else if (n > 1) {
        std::memset(copies, prev, n - 1u);
        frame.PutBytes(copies, n - 1u);
      }
    }
    prev = a;
  }
}

}  // namespace kolt
