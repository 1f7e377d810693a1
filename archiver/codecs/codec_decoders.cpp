// SPDX-License-Identifier: MIT
#include <new>

#include "archiver/codecs/codecs.h"
#include "archiver/codecs/lh5/lh5_state.h"
#include "archiver/common/archive_format.h"
#include "platform/exceptions.h"

namespace kolt {

// Dispatches a run to its method's decoder, then checks the output size; LH5 runs borrow a state
// that outlives the call, or use the overload without one when none is free.
DecoderWorkspace::DecoderWorkspace() noexcept = default;
// Defined here because deleting the state needs the complete Lh5State, which the header only
// declares.
DecoderWorkspace::~DecoderWorkspace() = default;

DecoderWorkspace::Lh5Lease::Lh5Lease(DecoderWorkspace& workspace) : workspace_(workspace) {
  // Nested run: state_ stays null, so the destructor leaves the outer run's flag set.
  if (workspace.lh5_leased_) return;
  if (!workspace.lh5_) {
    try {
      workspace.lh5_ = std::make_unique<Lh5State>();
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("Out of memory for the LH5 working blocks");
    }
  }
  // Set after the allocation, so a throw leaves the workspace unleased.
  workspace.lh5_leased_ = true;
  state_ = workspace.lh5_.get();
}

DecoderWorkspace::Lh5Lease::~Lh5Lease() {
  if (state_ != nullptr) workspace_.lh5_leased_ = false;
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
        // Scoped to this block, so the state is given back even when Lh5Decode throws.
        const DecoderWorkspace::Lh5Lease lease(*workspace);
        if (lease.get() != nullptr) {
          Lh5Decode(frame, expected_size, *lease.get());
          break;
        }
      }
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
