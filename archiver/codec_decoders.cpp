// SPDX-License-Identifier: MIT
#include <new>

#include "archiver/archive_format.h"
#include "archiver/codecs.h"
#include "archiver/lh5/lh5_state.h"
#include "platform/exceptions.h"

namespace kolt {

// Picks the decoder for a method number and lends LH5 decoding a state block that the workspace
// allocates on first use and keeps for later entries. A lease holds the block for its lifetime; a
// second lease taken meanwhile gets null, and that decode runs without the shared block.
DecoderWorkspace::DecoderWorkspace() noexcept = default;
DecoderWorkspace::~DecoderWorkspace() = default;

Lh5State& DecoderWorkspace::Lh5() {
  if (!lh5_) {
    try {
      lh5_ = std::make_unique<Lh5State>();
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("Out of memory for the LH5 working blocks");
    }
  }
  return *lh5_;
}

bool RunDecoder(CodecFrame& frame, std::uint8_t method, std::int32_t expected_size,
                DecoderWorkspace* workspace) {
  switch (method) {
    case kMethodRle:
      RleDecode(frame);
      break;
    case kMethodLzh:
      LzhDecode(frame, expected_size);
      break;
    case kMethodLh5:
      if (workspace != nullptr) {
        Lh5Decode(frame, expected_size, workspace->Lh5());
      } else {
        Lh5Decode(frame, expected_size);
      }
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
