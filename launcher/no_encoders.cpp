// SPDX-License-Identifier: MIT
// The launcher only expands: it links this in place of the encoders, so the
// codec frame's compress side finds none and the executable stays small.
#include "archiver/codecs/codecs.h"

namespace kolt {

bool RunEncoder(CodecFrame&, std::uint8_t, Lh5Level) {
  return false;
}

}  // namespace kolt
