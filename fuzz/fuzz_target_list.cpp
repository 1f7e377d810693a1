// SPDX-License-Identifier: MIT
#include <array>

#include "fuzz/fuzz_targets.h"

namespace kolt::fuzz {

std::span<const Target> AllTargets() {
  // Static storage, since the returned span and the pointers FindTarget takes from it outlive the
  // call.
  static constexpr Target kTargets[] = {
      {"archive", FuzzArchive},
      {"rle_decode", FuzzRleDecode},
      {"lzh_decode", FuzzLzhDecode},
      {"lh5_decode", FuzzLh5Decode},
      {"rle_roundtrip", FuzzRleRoundTrip},
      {"lzh_roundtrip", FuzzLzhRoundTrip},
      {"lh5_roundtrip", FuzzLh5RoundTrip},
      {"scan", FuzzScan},
#ifdef KOLT_FUZZ_WRITER
      {"writer_roundtrip", FuzzWriterRoundTrip},
#endif
#ifdef KOLT_FUZZ_MESSAGE_TABLE
      {"message_table", FuzzMessageTable},
#endif
  };
  return kTargets;
}

const Target* FindTarget(std::string_view name) {
  for (const Target& t : AllTargets()) {
    // The loop variable has to be a reference, as the address of a copy would dangle after the
    // return.
    if (t.name == name) return &t;
  }
  // Also the result for a target compiled out, such as "writer_roundtrip" without
  // KOLT_FUZZ_WRITER.
  return nullptr;
}

}  // namespace kolt::fuzz
