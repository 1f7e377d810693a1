// SPDX-License-Identifier: MIT
#include "archiver/archive_format.h"
#include "archiver/codecs.h"

namespace kolt {

bool RunDecoder(CodecFrame& frame, std::uint8_t method, std::int32_t expected_size) {
  switch (method) {
    case kMethodRle:
      RleDecode(frame);
      break;
    case kMethodLzh:
      LzhDecode(frame, expected_size);
      break;
    case kMethodLh5:
      Lh5Decode(frame, expected_size);
      break;
    default:
      return false;
  }
  // Run-length data ends where its input ends, whatever the size expected;
  // the others stop at the size, or earlier where the input runs out.
  frame.CheckOutputComplete(expected_size);
  return true;
}

}  // namespace kolt
