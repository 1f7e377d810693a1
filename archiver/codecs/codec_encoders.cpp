// SPDX-License-Identifier: MIT
#include "archiver/codecs/codecs.h"
#include "archiver/common/archive_format.h"

namespace kolt {

bool RunEncoder(CodecFrame& frame, std::uint8_t method) {
  switch (method) {
    case kMethodRle:
      RleEncode(frame);
      return true;
    case kMethodLzh:
      LzhEncode(frame);
      return true;
    case kMethodLh5:
      Lh5Encode(frame);
      return true;
    default:
      return false;
  }
}

}  // namespace kolt
