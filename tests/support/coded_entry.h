// SPDX-License-Identifier: MIT
// Coded archive entries for the tests and the fuzz seed corpora: the
// entries of tests/support/archive_builder.h, with data run through a method's
// encoder (and scrambled under a key) as the archive writer would, or with
// a code given as it stands.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "archiver/codecs/codecs.h"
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

// An entry whose data is code as given (a pinned or damaged stream), its
// header that of plain under method; locked (LockMode 2, checksum plus
// key) when key is not 0. Time 1996-01-01 12:00:00, archive attribute.
inline RawEntry EntryOfCode(const std::string& name, std::uint8_t method,
                            const std::vector<std::uint8_t>& plain, std::vector<std::uint8_t> code,
                            std::int32_t key = 0) {
  RawEntry e;
  e.name = name;
  e.header.DateTime = 0x20216000;
  e.header.Attributes = 0x20;
  e.header.OriginalSize = static_cast<std::int32_t>(plain.size());
  e.header.Method = method;
  e.header.Checksum = static_cast<std::int32_t>(ByteSumOf(plain) + static_cast<std::uint32_t>(key));
  e.header.LockMode = key != 0 ? 2 : 0;
  e.data = std::move(code);
  return e;
}

// An entry of plain coded with method, as EntryOfCode describes it.
inline RawEntry CodedEntry(const std::string& name, std::uint8_t method,
                           const std::vector<std::uint8_t>& plain, std::int32_t key = 0) {
  return EntryOfCode(name, method, plain,
                     method == kMethodStored ? plain : EncodeWith(method, plain, key), key);
}

// "hw", "hello, world" in the code LH5's or LZH's encoder gives it, pinned
// here so that an archive of it stays the same bytes whatever the encoders
// do later.
inline RawEntry HelloWorldEntry(std::uint8_t method) {
  static const std::vector<std::uint8_t> kLh5 = {0x00, 0x0c, 0x3a, 0x71, 0x89, 0x1e, 0x38, 0x19,
                                                 0x68, 0xb8, 0x46, 0xc0, 0xe0, 0xf0, 0x41, 0xc3,
                                                 0x00, 0x3e, 0x09, 0xb9, 0xf2, 0x88};
  static const std::vector<std::uint8_t> kLzh = {0xfa, 0x7c, 0x7f, 0x18, 0x7f, 0xbd, 0xc6,
                                                 0xb0, 0x0f, 0x0b, 0xfd, 0x7b, 0xe0};
  if (method != kMethodLh5 && method != kMethodLzh) throw std::invalid_argument("HelloWorldEntry");
  const std::string text = "hello, world";
  return EntryOfCode("hw", method, {text.begin(), text.end()}, method == kMethodLh5 ? kLh5 : kLzh);
}

}  // namespace kolt::test
