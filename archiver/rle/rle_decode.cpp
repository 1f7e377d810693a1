// Run-length decoder: marker 0x94, then 0 for a literal marker or n for
// n - 1 more copies of the previous item's first byte.
//
// When the input is not scrambled, whole items that lie inside the frame's
// input buffer are decoded straight into its output buffer: plain stretches
// are copied 16 bytes at a time while no marker is among them, summed as
// they go, and runs are set with memset. Items that straddle a buffer boundary, and everything
// after a cancelled refill, go through GetByte/PutByte one byte at a time. Both paths produce the
// same bytes, sums, reads and writes.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archiver/codecs.h"

namespace kolt {
namespace {

constexpr std::uint8_t kRleMarker = 0x94;

// Copies plain bytes from in to out while no marker comes, in blocks of 16
// (with SSE2) and then of 8, as long as both sides have a whole block left.
// Returns the count copied and adds their byte sum to sum.
inline std::size_t CopyPlainBlocks(const std::uint8_t* in, std::size_t in_left, std::uint8_t* out,
                                   std::size_t out_left, std::uint64_t& sum) {
  std::size_t done = 0;
  const std::size_t left = std::min(in_left, out_left);
#if defined(__SSE2__)
  if (left >= 16) {
    const __m128i marker = _mm_set1_epi8(static_cast<char>(kRleMarker));
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;  // two 64-bit lanes of byte sums
    while (done + 16 <= left) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, marker)) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), v);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
      done += 16;
    }
    sum += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  while (done + 8 <= left) {
    std::uint64_t word;
    std::memcpy(&word, in + done, 8);
    std::uint64_t t = word ^ (kOnes * kRleMarker);
    if (((t - kOnes) & ~t & (kOnes << 7)) != 0) break;
    std::memcpy(out + done, &word, 8);
    std::uint64_t pairs = (word & kLowBytes) + ((word >> 8) & kLowBytes);
    pairs += pairs >> 16;
    sum += (pairs + (pairs >> 32)) & 0xFFFF;
    done += 8;
  }
  return done;
}

// Decodes the complete items of the pending input into the output buffer.
// Returns false when nothing could be done (so the byte path must step in).
bool DecodeInPlace(CodecFrame& frame, std::uint8_t& prev) {
  std::size_t avail = frame.PendingInputCount();
  if (avail == 0) return false;
  const std::uint8_t* in = frame.PendingInput();
  std::size_t room;
  std::uint8_t* out = frame.OutputSpace(room);
  std::size_t i = 0, o = 0;
  std::uint64_t sum = 0;  // byte sum of out[0..o)
  while (i < avail && o < room) {
    if (in[i] == kRleMarker) {
      if (i + 1 == avail) break;  // the count byte lies in the next chunk
      std::uint8_t n = in[i + 1];
      std::size_t copies = n == 0 ? 1 : n - 1u;
      if (o + copies > room) break;
      std::uint8_t value = n == 0 ? kRleMarker : prev;
      std::memset(out + o, value, copies);
      sum += static_cast<std::uint64_t>(value) * copies;
      o += copies;
      prev = kRleMarker;
      i += 2;
      continue;
    }
    // A lone plain byte before a marker (the head of a run) needs no block.
    std::size_t plain = i + 1 < avail && in[i + 1] == kRleMarker
                            ? 0
                            : CopyPlainBlocks(in + i, avail - i, out + o, room - o, sum);
    if (plain == 0) {
      prev = out[o++] = in[i++];
      sum += prev;
      continue;
    }
    i += plain;
    o += plain;
    prev = in[i - 1];
  }
  frame.CommitOutput(o, static_cast<std::uint32_t>(sum));
  frame.SkipPendingInput(i);
  return i > 0;
}

}  // namespace

void RleDecode(CodecFrame& frame) {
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
