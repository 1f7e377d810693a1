// Placeholder until the lh5 decoder lands.
#include "archiver/codecs.h"

namespace kolt {
void Lh5Decode(CodecFrame&, std::int32_t) {}
}  // namespace kolt
