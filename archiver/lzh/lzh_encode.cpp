// Placeholder until the lzh encoder lands.
#include "archiver/codecs.h"

namespace kolt {
void LzhEncode(CodecFrame&) {}
}  // namespace kolt
