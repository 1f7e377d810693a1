#include "archiver/archive_format.h"
#include "archiver/codecs.h"

namespace kolt {

bool RunDecoder(CodecFrame& frame, std::uint8_t method, std::int32_t expected_size) {
  switch (method) {
    case kMethodRle:
      RleDecode(frame);
      return true;
    case kMethodLzh:
      LzhDecode(frame, expected_size);
      return true;
    case kMethodLh5:
      Lh5Decode(frame, expected_size);
      return true;
    default:
      return false;
  }
}

}  // namespace kolt
