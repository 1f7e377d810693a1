// Placeholder until the lzh decoder lands.
#include "archiver/codecs.h"

namespace kolt {
void LzhDecode(CodecFrame&, std::int32_t) {}
}  // namespace kolt
