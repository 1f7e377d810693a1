// SPDX-License-Identifier: MIT
// libFuzzer entry of one target; KOLT_FUZZ_TARGET names it (see
// fuzz_target_list.cpp).
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_targets.h"

namespace {

kolt::fuzz::TargetFunction Entry() {
  static const kolt::fuzz::TargetFunction entry = [] {
    const kolt::fuzz::Target* t = kolt::fuzz::FindTarget(KOLT_FUZZ_TARGET);
    if (t == nullptr) {
      std::fprintf(stderr, "no fuzz target %s in this build\n", KOLT_FUZZ_TARGET);
      std::abort();
    }
    return t->run;
  }();
  return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Entry()(data, size);
  return 0;
}
