// SPDX-License-Identifier: MIT
// The encoder's output is fixed bit for bit by its input. This table pins
// the size and a hash of the stream for inputs that reach the rules the
// small golden vectors do not: window slides, the content past the end of
// the input at the first fill and at a refill, 256-byte leaf replacement,
// periods around the window size, multi-block inputs. A change here is a
// change of the format's output, not an optimisation.
#include <gtest/gtest.h>

#include "tests/archiver/codecs/lh5/lh5_test_util.h"

namespace kolt::test {
namespace {

// Generators of its own, so the pins do not move with the shared ones.
std::uint32_t Next(std::uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

Bytes Random(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(Next(seed) >> 24);
  return out;
}

Bytes Words(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"lorem", "ipsum",  "dolor", "sit",  "amet",  "data",
                                       "entry", "window", "match", "tree", "block", "code"};
  std::string out;
  while (out.size() < n) {
    out += kWords[Next(seed) % 12];
    out += Next(seed) % 9 == 0 ? ".\n" : " ";
  }
  out.resize(n);
  return ToBytes(out);
}

Bytes Records(std::size_t n, std::uint32_t seed) {
  Bytes out;
  for (std::uint32_t id = 0; out.size() < n; id += 1 + Next(seed) % 3) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    out.push_back(static_cast<std::uint8_t>(Next(seed) % 16));
    out.push_back(0xFF);
  }
  out.resize(n);
  return out;
}

Bytes Runs(std::size_t n, std::uint32_t seed) {
  Bytes out;
  while (out.size() < n)
    out.insert(out.end(), 1 + Next(seed) % 700, static_cast<std::uint8_t>(Next(seed)));
  out.resize(n);
  return out;
}

Bytes Periodic(std::size_t period, std::size_t n, std::uint32_t seed) {
  const Bytes base = Random(period, seed);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = base[i % period];
  return out;
}

struct Pinned {
  const char* name;
  Bytes data;
  std::size_t size;
  std::uint64_t hash;
};

TEST(Lh5Regression, EncoderOutputIsPinned) {
  const Pinned table[] = {
      {"text 8192", Words(8192, 1), 1515, 0x51D4CCC720A92159},
      {"binary 7937", Records(7937, 2), 3338, 0x8474681036C11326},
      {"text 16385", Words(16385, 3), 2843, 0x9E0087886AB89D7D},
      {"runs 30000", Runs(30000, 4), 318, 0x6838821842D891CD},
      {"random 20000", Random(20000, 5), 20095, 0x34CB942166FF5811},
      {"text 200000", Words(200000, 6), 31466, 0xBC8EF00B72204644},
      {"binary 120000", Records(120000, 7), 49400, 0xA29B7B94F462D1C6},
      {"equal 20000", Bytes(20000, 0x20), 22, 0x6577BAB8D67A73FD},
      {"period 255", Periodic(255, 60000, 8), 576, 0x8E958A1CFA1E8ECD},
      {"period 8191", Periodic(8191, 60000, 9), 8714, 0xFEA10F9A35E1BFA8},
      {"period 8192", Periodic(8192, 60000, 10), 60215, 0xF91D0A7BFD43C07E},
      {"period 8193", Periodic(8193, 60000, 11), 60223, 0x57732BC4855E631D},
  };
  for (const Pinned& p : table) {
    const Bytes coded = Lh5EncodeBytes(p.data);
    EXPECT_EQ(coded.size(), p.size) << p.name;
    EXPECT_EQ(Fnv1a(coded), p.hash) << p.name << std::hex << " 0x" << Fnv1a(coded);
    EXPECT_EQ(Lh5DecodeBytes(coded, static_cast<std::int32_t>(p.data.size())), p.data) << p.name;
  }
}

}  // namespace
}  // namespace kolt::test
