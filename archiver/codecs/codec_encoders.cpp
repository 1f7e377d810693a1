// SPDX-License-Identifier: MIT
#include "archiver/codecs/codecs.h"
#include "archiver/common/archive_format.h"

namespace kolt {

// Picks the encoder by method and, for LH5 alone, by level; false means the method has none and
// the frame was left untouched.
bool RunEncoder(CodecFrame& frame, std::uint8_t method, Lh5Level lh5_level) {
  switch (method) {
    case kMethodRle:
      RleEncode(frame);
      return true;
    case kMethodLzh:
      LzhEncode(frame);
      return true;
    case kMethodLh5:
      switch (lh5_level) {
        case Lh5Level::kFast:
          Lh5EncodeFast(frame);
          break;
        case Lh5Level::kBest:
          Lh5EncodeBest(frame);
          break;
        // kExact lands here, as does a value outside the enumerators.
        default:
          Lh5Encode(frame);
          break;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace kolt
