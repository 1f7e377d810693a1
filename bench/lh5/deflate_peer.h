// SPDX-License-Identifier: MIT
// The LH5 benchmarks' peer: zlib's deflate at level 6 (gzip's default), in
// process.
#pragma once

#include <zlib.h>

#include "tests/support/test_support.h"

namespace kolt::bench {

inline test::Bytes Deflate6(const test::Bytes& plain) {
  uLongf n = compressBound(static_cast<uLong>(plain.size()));
  test::Bytes out(n);
  if (compress2(out.data(), &n, plain.data(), static_cast<uLong>(plain.size()), 6) != Z_OK) {
    return {};
  }
  out.resize(n);
  return out;
}

}  // namespace kolt::bench
