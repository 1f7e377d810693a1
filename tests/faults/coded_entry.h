// SPDX-License-Identifier: MIT
// Coded archive entries for the fault tests and the fuzz seed corpora: the
// entries of tests/support/archive_builder.h, with data run through a method's
// encoder (and scrambled under a key) as the archive writer would.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archiver/codecs.h"
#include "tests/support/archive_builder.h"

namespace kolt::test {

// The code of plain under a method, scrambled when key is not 0. The budget
// lets the code grow, so this never raises EUnableToCompress.
inline std::vector<std::uint8_t> EncodeWith(std::uint8_t method,
                                            const std::vector<std::uint8_t>& plain,
                                            std::int32_t key = 0) {
  TMemoryStream src(plain), dst;
  CodecFrame frame(src, dst, static_cast<std::int32_t>(plain.size()),
                   {.expanding = false,
                    .key = key,
                    .output_margin = -static_cast<std::int32_t>(2 * plain.size() + 4096)});
  RunEncoder(frame, method);
  frame.Flush();
  return dst.Bytes();
}

// Byte sum modulo 2^32, as the frame forms it.
inline std::uint32_t ByteSumOf(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return sum;
}

// An entry of plain coded with method; locked (LockMode 2, checksum plus
// key) when key is not 0. Time 1996-01-01 12:00:00, archive attribute.
inline RawEntry CodedEntry(const std::string& name, std::uint8_t method,
                           const std::vector<std::uint8_t>& plain, std::int32_t key = 0) {
  RawEntry e;
  e.name = name;
  e.header.DateTime = 0x20216000;
  e.header.Attributes = 0x20;
  e.header.OriginalSize = static_cast<std::int32_t>(plain.size());
  e.header.Method = method;
  e.header.Checksum = static_cast<std::int32_t>(ByteSumOf(plain) + static_cast<std::uint32_t>(key));
  e.header.LockMode = key != 0 ? 2 : 0;
  e.data = method == kMethodStored ? plain : EncodeWith(method, plain, key);
  return e;
}

}  // namespace kolt::test
