// SPDX-License-Identifier: MIT
// One method's raw stream between buffers: the run-length, LZH and LH5
// codecs without an archive around them.
//
// Each call runs the component's codec frame once (TArchiver::RunCodec),
// so the streams are exactly the ones archives hold. Inputs are untrusted:
// a damaged stream decodes to wrong bytes or raises, it never reads or
// writes outside the spans. Failures are the component's exceptions:
// ELZHBadDecodeTable (a damaged LH5 table), EUnableToCompress (the
// caller's buffer is too small for the encoded stream), EDataOverrun (an
// EBadChecksum: the stream decodes to more than the original size, or than
// the caller's buffer holds), EDataUnderrun (an EBadChecksum: the stream
// ends before the original size), EOutOfMemory; and
// std::invalid_argument for a method without a raw stream or an input of
// 2^31 bytes or more, which the format cannot describe.
//
// Threads: every function here may be called from several threads at once.
// Each call runs a frame and a codec of its own (nothing is shared between
// runs, unlike the description's single module-wide state), and reads and
// writes only the caller's spans, which must not change during the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "../../platform/api_export.h"
#include "write_method.h"

namespace kolt::api {

// Method numbers as archive entries carry them.
enum class Method : std::uint8_t {
  kStored = 0,  // "NON"
  kRle = 1,     // "RLE"
  kLzh = 2,     // "LZH"
  kCustom = 3,  // "CUS", decoded by the application
  kLh5 = 4,     // "LH5"
};

// "NON", "RLE", "LZH", "CUS", "LH5"; "?" for a number outside the table.
KOLT_API std::string_view method_name(Method method);

// The encoded stream of data under method (kRle, kLzh or kLh5). The result
// may be larger than data: a raw stream is written even when it grows.
// lh5_level picks the LH5 encoder (write_method.h); the other methods
// have one each.
KOLT_API std::vector<std::uint8_t> encode(Method method, std::span<const std::uint8_t> data,
                                          Lh5Level lh5_level = Lh5Level::kExact);
// The same into out; returns the stream's length. EUnableToCompress when
// it does not fit; out then holds part of a stream.
KOLT_API std::size_t encode(Method method, std::span<const std::uint8_t> data,
                            std::span<std::uint8_t> out, Lh5Level lh5_level = Lh5Level::kExact);

// Decodes stream, which holds original_size bytes under method. A stream
// that ends before the size raises EDataUnderrun; one that would decode to
// more raises EDataOverrun, the output stopped at the size. Other damage
// decodes to other bytes (the stream carries no checksum).
KOLT_API std::vector<std::uint8_t> decode(Method method, std::span<const std::uint8_t> stream,
                                          std::size_t original_size);
// The same into out, whose size is the original size; returns the bytes
// written (out.size()). EDataOverrun when the stream decodes to more than
// fits, EDataUnderrun when it ends before filling it. On either error the
// bytes of out are unspecified (the decoder works in place there).
KOLT_API std::size_t decode(Method method, std::span<const std::uint8_t> stream,
                            std::span<std::uint8_t> out);

}  // namespace kolt::api
