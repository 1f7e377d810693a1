// SPDX-License-Identifier: MIT
// The raw codec calls: each wraps the caller's spans in streams and runs
// the frame once through the component, so no codec is called past it.
#include "archiver/api/raw_codec.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "archiver/api/span_stream.h"
#include "archiver/archiver.h"

namespace kolt::api {
namespace {

constexpr std::size_t kMaxLongint = 2147483647;

std::uint8_t CodecNumber(Method method) {
  if (method != Method::kRle && method != Method::kLzh && method != Method::kLh5) {
    throw std::invalid_argument("method " + std::string(method_name(method)) +
                                " has no raw stream (RLE, LZH or LH5)");
  }
  return static_cast<std::uint8_t>(method);
}

std::int32_t Longint(std::size_t size, const char* what) {
  if (size > kMaxLongint) {
    throw std::invalid_argument(std::string(what) + " is larger than 2,147,483,647 bytes");
  }
  return static_cast<std::int32_t>(size);
}

// Encodes into dest with room for budget bytes of stream.
void RunEncode(Method method, std::span<const std::uint8_t> data, TStream& dest, std::size_t budget,
               Lh5Level lh5_level) {
  std::uint8_t number = CodecNumber(method);
  std::int32_t count = Longint(data.size(), "input");
  TArchiver coder;
  // The frame allows input count minus margin bytes of output.
  coder.OutputMargin = static_cast<std::int32_t>(static_cast<std::int64_t>(count) -
                                                 static_cast<std::int64_t>(budget));
  SpanSource source(data);
  std::uint32_t checksum = 0;
  coder.RunCodec(dest, source, count, 0, number, checksum, false, false, lh5_level);
}

void RunDecode(Method method, std::span<const std::uint8_t> stream, std::size_t original_size,
               TStream& dest) {
  std::uint8_t number = CodecNumber(method);
  std::int32_t count = Longint(stream.size(), "stream");
  std::int32_t expected = Longint(original_size, "original size");
  TArchiver coder;
  SpanSource source(stream);
  std::uint32_t checksum = 0;
  coder.RunCodec(dest, source, count, expected, number, checksum, true, false);
}

}  // namespace

std::string_view method_name(Method method) {
  auto n = static_cast<std::size_t>(method);
  return n < kMethodIdentifiers.size() ? kMethodIdentifiers[n] : std::string_view("?");
}

std::vector<std::uint8_t> encode(Method method, std::span<const std::uint8_t> data,
                                 Lh5Level lh5_level) {
  // Room for a stream that doubles (every byte a run-length marker) and a
  // little more; the frame's budget is a Longint.
  std::size_t budget = std::min<std::size_t>(2 * data.size() + 64, kMaxLongint);
  TMemoryStream dest;
  RunEncode(method, data, dest, budget, lh5_level);
  return std::move(dest.Bytes());
}

std::size_t encode(Method method, std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                   Lh5Level lh5_level) {
  SpanSink dest(out);
  RunEncode(method, data, dest, std::min<std::size_t>(out.size(), kMaxLongint), lh5_level);
  return static_cast<std::size_t>(dest.Size());
}

std::vector<std::uint8_t> decode(Method method, std::span<const std::uint8_t> stream,
                                 std::size_t original_size) {
  TMemoryStream dest;
  // The size may come from an untrusted header: reserve a bounded guess.
  dest.Bytes().reserve(std::min<std::size_t>(original_size, std::size_t{1} << 26));
  RunDecode(method, stream, original_size, dest);
  return std::move(dest.Bytes());
}

std::size_t decode(Method method, std::span<const std::uint8_t> stream,
                   std::span<std::uint8_t> out) {
  SpanSink dest(out);
  RunDecode(method, stream, out.size(), dest);
  return static_cast<std::size_t>(dest.Size());
}

}  // namespace kolt::api
