// Placeholder until the lh5 encoder lands.
#include "archiver/codecs.h"

namespace kolt {
void Lh5Encode(CodecFrame&) {}
}  // namespace kolt
