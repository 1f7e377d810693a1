// SPDX-License-Identifier: MIT
// Decoder and round-trip targets. Everything runs through a CodecFrame over
// memory streams, as RunCodec would, so the frame's split reads, scrambling,
// progress and budget are fuzzed along with each codec.
#include <algorithm>
#include <optional>
#include <string>

#include "archiver/archiver_errors.h"
#include "archiver/codecs/codecs.h"
#include "archiver/common/archive_format.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "tests/support/coded_entry.h"

namespace kolt::fuzz {
namespace {

constexpr std::int32_t kExpectedCap = 64 * 1024;  // decoders: largest expected size
constexpr std::size_t kPlainCap = 64 * 1024;      // round trips: largest plain data
constexpr std::int32_t kFuzzKey = 0x5A3C9617;     // any key with four distinct bytes
constexpr std::uint8_t kModeChunkMask = 0x1F;
constexpr std::uint8_t kModeKey = 0x20;
constexpr std::uint8_t kModeCancel = 0x40;  // decoders
constexpr std::uint8_t kModeBudget = 0x40;  // round trips
constexpr std::uint8_t kModeLevels = 0x80;  // LH5 round trip: the fast and best encoders too

// Bytes a last match may add beyond the expected size.
std::int32_t Overshoot(std::uint8_t method) {
  return method == kMethodLzh ? 59 : method == kMethodLh5 ? 255 : 0;
}

struct Decoded {
  Bytes out;                   // what the decoder wrote
  std::uint32_t checksum = 0;  // the frame's sum of it
  bool bad_table = false;      // ELZHBadDecodeTable was raised
  bool underrun = false;       // EDataUnderrun: the input ended first
  bool operator==(const Decoded&) const = default;
};

Bytes Scrambled(std::span<const std::uint8_t> bytes, std::int32_t key) {
  Bytes out(bytes.begin(), bytes.end());
  auto k = static_cast<std::uint32_t>(key);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(out[i] ^ (k >> (8 * (i % 4))));
  }
  return out;
}

// Decodes with the given source behaviour. Every method may raise
// EDataUnderrun, LH5 also ELZHBadDecodeTable. Anything else escapes as a
// finding.
Decoded Decode(std::uint8_t method, std::span<const std::uint8_t> coded, std::int32_t expected,
               std::size_t max_read, std::int32_t key, bool cancel) {
  test::FaultySource source(Bytes(coded.begin(), coded.end()));
  source.max_read = max_read;
  TMemoryStream dest;
  CodecFrame::Options options{.expanding = true, .locked = key != 0, .key = key};
  if (cancel) options.progress = [](std::int32_t& p) { p = -1; };
  Decoded d;
  {
    CodecFrame frame(source, dest, static_cast<std::int32_t>(coded.size()), std::move(options));
    try {
      KOLT_FUZZ_CHECK(RunDecoder(frame, method, expected));
      frame.Flush();
      d.checksum = frame.Checksum();
    } catch (const ELZHBadDecodeTable&) {
      KOLT_FUZZ_CHECK(method == kMethodLh5);
      d.bad_table = true;
    } catch (const EDataUnderrun&) {
      // A stopped input is not damage (an empty one is never stopped).
      KOLT_FUZZ_CHECK(!cancel || coded.empty());
      d.underrun = true;
    }
  }
  if (!d.bad_table && !d.underrun) d.out = std::move(dest.Bytes());
  return d;
}

void CheckDecodedSize(std::uint8_t method, const Decoded& d, std::int32_t expected) {
  if (d.bad_table || d.underrun || method == kMethodRle) return;
  if (expected <= 0) {
    KOLT_FUZZ_CHECK(d.out.empty());
  } else {
    KOLT_FUZZ_CHECK(d.out.size() >= static_cast<std::size_t>(expected));
    KOLT_FUZZ_CHECK(d.out.size() <= static_cast<std::size_t>(expected) +
                                        static_cast<std::size_t>(Overshoot(method)));
  }
}

void FuzzDecoder(std::uint8_t method, const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  auto expected = static_cast<std::int32_t>(in.Le32());
  if (expected > kExpectedCap) expected %= kExpectedCap + 1;
  std::uint8_t mode = in.Byte();
  std::span<const std::uint8_t> coded = in.Rest();

  Decoded plain = Decode(method, coded, expected, 0, 0, false);
  CheckDecodedSize(method, plain, expected);
  if (!plain.bad_table && !plain.underrun) {
    KOLT_FUZZ_CHECK(plain.checksum == test::ByteSumOf(plain.out));
    // Run-length output short of the size is an underrun.
    if (method == kMethodRle) {
      KOLT_FUZZ_CHECK(plain.out.size() >= static_cast<std::size_t>(std::max(expected, 0)));
    }
  }

  if (std::size_t chunk = mode & kModeChunkMask; chunk != 0) {
    KOLT_FUZZ_CHECK(Decode(method, coded, expected, chunk, 0, false) == plain);
  }
  if (mode & kModeKey) {
    Bytes locked = Scrambled(coded, kFuzzKey);
    KOLT_FUZZ_CHECK(Decode(method, locked, expected, 0, kFuzzKey, false) == plain);
  }
  if (mode & kModeCancel) {
    // Stopped input reads as nothing (RLE) or as zero bits (LZH, LH5).
    Decoded stopped = Decode(method, coded, expected, mode & kModeChunkMask, 0, true);
    CheckDecodedSize(method, stopped, expected);
    if (method == kMethodRle && !coded.empty()) KOLT_FUZZ_CHECK(stopped.out.empty());
  }
}

struct Encoded {
  Bytes code;                  // the encoder's output
  std::uint32_t checksum = 0;  // the frame's sum of the input
  bool unable = false;         // EUnableToCompress was raised
};

Encoded Encode(std::uint8_t method, const Bytes& plain, std::size_t max_read, std::int32_t key,
               std::int32_t margin, Lh5Level level = Lh5Level::kExact) {
  test::FaultySource source(plain);
  source.max_read = max_read;
  TMemoryStream dest;
  Encoded e;
  {
    CodecFrame frame(source, dest, static_cast<std::int32_t>(plain.size()),
                     {.expanding = false, .key = key, .output_margin = margin});
    try {
      KOLT_FUZZ_CHECK(RunEncoder(frame, method, level));
      frame.Flush();
      e.checksum = frame.Checksum();
    } catch (const EUnableToCompress&) {
      e.unable = true;
    }
  }
  if (!e.unable) e.code = std::move(dest.Bytes());
  return e;
}

// An LH5 encoder other than the exact one: its own code, under the same
// rules as the exact one's.
void CheckLevel(Lh5Level level, const Bytes& plain, std::uint8_t mode) {
  const auto n = static_cast<std::int32_t>(plain.size());
  const std::int32_t roomy = -(2 * n + 4096);
  Encoded code = Encode(kMethodLh5, plain, 0, 0, roomy, level);
  KOLT_FUZZ_CHECK(!code.unable);
  KOLT_FUZZ_CHECK(code.checksum == test::ByteSumOf(plain));
  Decoded back = Decode(kMethodLh5, code.code, n, 0, 0, false);
  KOLT_FUZZ_CHECK(!back.bad_table && !back.underrun);
  KOLT_FUZZ_CHECK(back.out == plain);
  if (std::size_t chunk = mode & kModeChunkMask; chunk != 0) {
    Encoded split = Encode(kMethodLh5, plain, chunk, 0, roomy, level);
    KOLT_FUZZ_CHECK(!split.unable && split.code == code.code);
  }
  if (mode & kModeBudget) {
    Encoded tight = Encode(kMethodLh5, plain, 0, 0, 0, level);
    KOLT_FUZZ_CHECK(tight.unable == (code.code.size() > plain.size()));
    if (!tight.unable) KOLT_FUZZ_CHECK(tight.code == code.code);
  }
}

void FuzzRoundTrip(std::uint8_t method, const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  std::uint8_t mode = in.Byte();
  std::size_t repeat = 1 + in.Byte() % 32;
  std::span<const std::uint8_t> payload = in.Rest();
  Bytes plain;
  for (std::size_t i = 0; i < repeat && plain.size() < kPlainCap; ++i) {
    plain.insert(plain.end(), payload.begin(), payload.end());
  }
  if (plain.size() > kPlainCap) plain.resize(kPlainCap);
  const auto n = static_cast<std::int32_t>(plain.size());
  const std::uint32_t sum = test::ByteSumOf(plain);

  // A margin that lets any of the methods grow the data.
  const std::int32_t roomy = -(2 * n + 4096);
  Encoded code = Encode(method, plain, 0, 0, roomy);
  KOLT_FUZZ_CHECK(!code.unable);
  KOLT_FUZZ_CHECK(code.checksum == sum);

  Decoded back = Decode(method, code.code, n, 0, 0, false);
  KOLT_FUZZ_CHECK(!back.bad_table);
  KOLT_FUZZ_CHECK(back.out == plain);
  KOLT_FUZZ_CHECK(back.checksum == sum);

  if (std::size_t chunk = mode & kModeChunkMask; chunk != 0) {
    Encoded split = Encode(method, plain, chunk, 0, roomy);
    KOLT_FUZZ_CHECK(!split.unable && split.code == code.code);
  }
  if (mode & kModeKey) {
    Encoded locked = Encode(method, plain, 0, kFuzzKey, roomy);
    KOLT_FUZZ_CHECK(!locked.unable && locked.checksum == sum);
    KOLT_FUZZ_CHECK(Scrambled(locked.code, kFuzzKey) == code.code);
    Decoded unlocked = Decode(method, locked.code, n, 0, kFuzzKey, false);
    KOLT_FUZZ_CHECK(unlocked.out == plain);
  }
  if (mode & kModeBudget) {
    // The budget of the archive writer: output up to the input's size.
    Encoded tight = Encode(method, plain, 0, 0, 0);
    KOLT_FUZZ_CHECK(tight.unable == (code.code.size() > plain.size()));
    if (!tight.unable) KOLT_FUZZ_CHECK(tight.code == code.code);
  }
  if (method == kMethodLh5 && (mode & kModeLevels)) {
    for (Lh5Level level : {Lh5Level::kFast, Lh5Level::kBest}) CheckLevel(level, plain, mode);
  }
}

}  // namespace

void FuzzRleDecode(const std::uint8_t* data, std::size_t size) {
  FuzzDecoder(kMethodRle, data, size);
}
void FuzzLzhDecode(const std::uint8_t* data, std::size_t size) {
  FuzzDecoder(kMethodLzh, data, size);
}
void FuzzLh5Decode(const std::uint8_t* data, std::size_t size) {
  FuzzDecoder(kMethodLh5, data, size);
}
void FuzzRleRoundTrip(const std::uint8_t* data, std::size_t size) {
  FuzzRoundTrip(kMethodRle, data, size);
}
void FuzzLzhRoundTrip(const std::uint8_t* data, std::size_t size) {
  FuzzRoundTrip(kMethodLzh, data, size);
}
void FuzzLh5RoundTrip(const std::uint8_t* data, std::size_t size) {
  FuzzRoundTrip(kMethodLh5, data, size);
}

}  // namespace kolt::fuzz
