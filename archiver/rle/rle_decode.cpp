// Run-length decoder: marker 0x94, then 0 for a literal marker or n for
// n - 1 more copies of the previous item's first byte.
//
// Plain stretches between markers are the common case, so when the input
// is not scrambled they are found with memchr and moved with one bulk put;
// the result (bytes, sums, key position, reads) equals the byte loop.
#include <cstring>

#include "archiver/codecs.h"

namespace kolt {
namespace {
constexpr std::uint8_t kRleMarker = 0x94;
}  // namespace

void RleDecode(CodecFrame& frame) {
  std::uint8_t prev = 0;  // first byte of the item decoded last
  std::uint8_t copies[255];
  for (;;) {
    // A cancelled refill leaves bytes pending with the input already ended.
    if (!frame.ScramblesInput() && !frame.InputExhausted()) {
      std::size_t pending = frame.PendingInputCount();
      if (pending > 1) {
        const std::uint8_t* p = frame.PendingInput();
        // Leave the last byte to GetByte so a refill happens where it would.
        const void* hit = std::memchr(p, kRleMarker, pending - 1);
        std::size_t plain = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p)
                                : pending - 1;
        if (plain > 0) {
          frame.PutBytes(p, plain);
          prev = p[plain - 1];
          frame.SkipPendingInput(plain);
        }
      }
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
