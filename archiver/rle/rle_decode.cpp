// Run-length decoder: marker 0x94, then 0 for a literal marker or n for
// n - 1 more copies of the previous item's first byte.
//
// When the input is not scrambled, whole items that lie inside the frame's
// input buffer are decoded straight into its output buffer: plain stretches
// are copied a word at a time while no marker is in the word, runs are set
// with memset. Items that straddle a buffer boundary, and everything after
// a cancelled refill, go through GetByte/PutByte one byte at a time. Both
// paths produce the same bytes, sums, reads and writes.
#include <cstring>

#include "archiver/codecs.h"

namespace kolt {
namespace {

constexpr std::uint8_t kRleMarker = 0x94;

// Eight bytes at a time: true when none of them is the marker.
inline bool NoMarkerIn(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::uint64_t t = word ^ (kOnes * kRleMarker);
  return ((t - kOnes) & ~t & (kOnes << 7)) == 0;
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
  while (i < avail && o < room) {
    // Plain stretches move a word at a time while no marker is in it.
    while (i + 8 <= avail && o + 8 <= room) {
      std::uint64_t word;
      std::memcpy(&word, in + i, 8);
      if (!NoMarkerIn(word)) break;
      std::memcpy(out + o, &word, 8);
      i += 8;
      o += 8;
      prev = in[i - 1];
    }
    if (i == avail || o == room) break;
    if (in[i] != kRleMarker) {
      prev = out[o++] = in[i++];
      continue;
    }
    if (i + 1 == avail) break;  // the count byte lies in the next chunk
    std::uint8_t n = in[i + 1];
    std::size_t copies = n == 0 ? 1 : n - 1u;
    if (o + copies > room) break;
    std::memset(out + o, n == 0 ? kRleMarker : prev, copies);
    o += copies;
    prev = kRleMarker;
    i += 2;
  }
  frame.CommitOutput(o);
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
