// SPDX-License-Identifier: MIT
// The shared LZH model and offset code: initial codes, the update's
// exchange (checked against a plain position-by-position scan), rebuilds
// and the invariants every coder relies on.
#include "archiver/codecs/lzh/lzh_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace kolt {
namespace {

// The code of a symbol as a string of '0'/'1', root choice first.
std::string CodeOf(const LzhModel& m, unsigned symbol) {
  std::string code;
  unsigned k = m.parent[symbol + kLzhLeafMark];
  while (k != kLzhRoot) {
    code.insert(code.begin(), (k & 1u) ? '1' : '0');
    k = m.parent[k];
  }
  return code;
}

// The rebuild as an insertion of one node at a time, shifting the nodes of
// higher frequency up, for comparison with the model's merge.
void InsertionRebuild(LzhModel& m) {
  unsigned j = 0;
  for (unsigned i = 0; i < kLzhNodes; ++i) {
    if (m.child[i] >= kLzhLeafMark) {
      m.freq[j] = static_cast<std::uint16_t>((m.freq[i] + 1u) / 2u);
      m.child[j] = m.child[i];
      ++j;
    }
  }
  for (unsigned i = 0, n = kLzhSymbols; n < kLzhNodes; ++n, i += 2) {
    const auto f = static_cast<std::uint16_t>(m.freq[i] + m.freq[i + 1]);
    unsigned k = n;
    while (k > 0 && m.freq[k - 1] > f) {
      m.freq[k] = m.freq[k - 1];
      m.child[k] = m.child[k - 1];
      --k;
    }
    m.freq[k] = f;
    m.child[k] = static_cast<std::uint16_t>(i);
  }
  for (unsigned i = 0; i < kLzhNodes; ++i) {
    const unsigned k = m.child[i];
    m.parent[k] = static_cast<std::uint16_t>(i);
    if (k < kLzhLeafMark) m.parent[k + 1] = static_cast<std::uint16_t>(i);
  }
}

// The update as a plain upward scan, for comparison with the model's search.
void ScanUpdate(LzhModel& m, unsigned symbol) {
  if (m.freq[kLzhRoot] == kLzhFreqLimit) InsertionRebuild(m);
  unsigned c = m.parent[symbol + kLzhLeafMark];
  do {
    unsigned k = ++m.freq[c];
    if (k > m.freq[c + 1]) {
      unsigned l = c + 1;
      while (k > m.freq[l + 1]) ++l;
      m.freq[c] = m.freq[l];
      m.freq[l] = static_cast<std::uint16_t>(k);
      unsigned i = m.child[c];
      m.parent[i] = static_cast<std::uint16_t>(l);
      if (i < kLzhLeafMark) m.parent[i + 1] = static_cast<std::uint16_t>(l);
      unsigned j = m.child[l];
      m.child[l] = static_cast<std::uint16_t>(i);
      m.parent[j] = static_cast<std::uint16_t>(c);
      if (j < kLzhLeafMark) m.parent[j + 1] = static_cast<std::uint16_t>(c);
      m.child[c] = static_cast<std::uint16_t>(j);
      c = l;
    }
    c = m.parent[c];
  } while (c != 0);
}

// Every invariant of a consistent model; returns the first one broken.
std::string CheckModel(const LzhModel& m) {
  if (m.freq[kLzhNodes] != 0xFFFF) return "sentinel";
  if (m.parent[kLzhRoot] != 0) return "root parent";
  if (m.child[0] < kLzhLeafMark) return "position 0 is internal";
  unsigned leaves = 0;
  for (unsigned p = 0; p < kLzhNodes; ++p) {
    if (p + 1 < kLzhNodes && m.freq[p] > m.freq[p + 1]) return "order at " + std::to_string(p);
    unsigned c = m.child[p];
    if (c >= kLzhLeafMark) {
      ++leaves;
      if (c - kLzhLeafMark >= kLzhSymbols) return "symbol range at " + std::to_string(p);
      if (m.parent[c] != p) return "leaf map at " + std::to_string(p);
      if (m.freq[p] == 0) return "zero leaf at " + std::to_string(p);
    } else {
      if (c % 2 != 0 || c + 1 >= p) return "children at " + std::to_string(p);
      if (m.parent[c] != p || m.parent[c + 1] != p) return "parents at " + std::to_string(p);
      if (m.freq[p] != m.freq[c] + m.freq[c + 1]) return "sum at " + std::to_string(p);
    }
  }
  return leaves == kLzhSymbols ? "" : "leaf count";
}

TEST(LzhModel, InitialTreeHasTheKnownCodes) {
  auto m = std::make_unique<LzhModel>();
  LzhInitModel(*m);
  EXPECT_EQ(CheckModel(*m), "");
  EXPECT_EQ(m->freq[kLzhRoot], 314);
  EXPECT_EQ(CodeOf(*m, 0x61), "111101101");
  EXPECT_EQ(CodeOf(*m, 263), "10010011");
  EXPECT_EQ(CodeOf(*m, 0x78), "00000100");
  unsigned eight = 0, nine = 0;
  for (unsigned s = 0; s < kLzhSymbols; ++s) {
    std::size_t n = CodeOf(*m, s).size();
    eight += n == 8;
    nine += n == 9;
  }
  EXPECT_EQ(eight, 198u);
  EXPECT_EQ(nine, 116u);
}

TEST(LzhModel, FirstUpdateMovesTheCountedLeafUp) {
  // After one 0x78 the length-60 symbol sits where 0x78 was.
  auto m = std::make_unique<LzhModel>();
  LzhInitModel(*m);
  std::string before = CodeOf(*m, 0x78);
  LzhUpdateModel(*m, 0x78);
  EXPECT_EQ(CodeOf(*m, 313), before);
  EXPECT_EQ(m->freq[kLzhRoot], 315);
  EXPECT_EQ(CheckModel(*m), "");
}

// Equal in every entry that means something; the spare parent entry takes
// the writes a leaf's missing second child would get.
bool SameModel(const LzhModel& a, const LzhModel& b) {
  return std::memcmp(a.freq, b.freq, sizeof a.freq) == 0 &&
         std::memcmp(a.child, b.child, sizeof a.child) == 0 &&
         std::memcmp(a.parent, b.parent, kLzhSpareParent * sizeof a.parent[0]) == 0;
}

// Symbol streams of different shapes; the model's search must end where the
// plain scan ends after every symbol, through many rebuilds.
TEST(LzhModel, UpdateEqualsPlainScanThroughRebuilds) {
  struct Shape {
    const char* name;
    unsigned (*pick)(std::uint32_t r);
  };
  const Shape shapes[] = {
      {"uniform", [](std::uint32_t r) { return r % kLzhSymbols; }},
      {"skewed",
       [](std::uint32_t r) { return static_cast<unsigned>(std::countr_zero(r | 1u << 30)); }},
      {"few", [](std::uint32_t r) { return (r >> 8) % 4 * 80; }},
      {"lengths", [](std::uint32_t r) { return 256 + r % 58; }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto fast = std::make_unique<LzhModel>();
    auto plain = std::make_unique<LzhModel>();
    LzhInitModel(*fast);
    LzhInitModel(*plain);
    std::uint32_t r = 12345;
    int rebuilds = 0;
    for (int i = 0; i < 150000; ++i) {
      r = r * 1664525u + 1013904223u;
      unsigned s = shape.pick(r);
      if (fast->freq[kLzhRoot] == kLzhFreqLimit) ++rebuilds;
      LzhUpdateModel(*fast, s);
      ScanUpdate(*plain, s);
      if (i % 997 == 0 || fast->freq[kLzhRoot] < 400) {
        ASSERT_TRUE(SameModel(*fast, *plain)) << "after " << i;
        ASSERT_EQ(CheckModel(*fast), "") << "after " << i;
      }
    }
    EXPECT_TRUE(SameModel(*fast, *plain));
    EXPECT_GE(rebuilds, 2);
  }
}

TEST(LzhModel, RebuildComesAtTheLimitAndHalvesUpward) {
  auto m = std::make_unique<LzhModel>();
  LzhInitModel(*m);
  // 32454 symbols take a fresh root from 314 to 0x8000; no rebuild yet.
  for (unsigned i = 0; i < 32454; ++i) LzhUpdateModel(*m, i % 3 == 0 ? 7 : 300);
  ASSERT_EQ(m->freq[kLzhRoot], kLzhFreqLimit);
  unsigned halved = 0;
  for (unsigned p = 0; p < kLzhNodes; ++p) {
    if (m->child[p] >= kLzhLeafMark) halved += (m->freq[p] + 1u) / 2u;
  }
  LzhUpdateModel(*m, 7);
  EXPECT_EQ(m->freq[kLzhRoot], halved + 1);
  EXPECT_EQ(CheckModel(*m), "");
  // A symbol never seen keeps a frequency of 1 (halved upward from 1).
  EXPECT_EQ(m->freq[m->parent[100 + kLzhLeafMark]], 1);
}

TEST(LzhOffsetCode, TablesFollowTheCanonicalRule) {
  const LzhOffsetTables& t = kLzhOffsetTables;
  EXPECT_EQ(t.code[0], 0x00);
  EXPECT_EQ(t.code_length[0], 3);
  EXPECT_EQ(t.code[11], 0x88);
  EXPECT_EQ(t.code_length[11], 5);
  EXPECT_EQ(t.code[23], 0xBC);
  EXPECT_EQ(t.code_length[23], 6);
  EXPECT_EQ(t.code[47], 0xEE);
  EXPECT_EQ(t.code_length[47], 7);
  EXPECT_EQ(t.code[63], 0xFF);
  EXPECT_EQ(t.code_length[63], 8);
  for (unsigned v = 0; v < 256; ++v) {
    unsigned u = t.decode_high[v];
    unsigned len = t.decode_length[v];
    ASSERT_EQ(len, t.code_length[u]) << v;
    unsigned mask = (0xFFu << (8 - len)) & 0xFFu;
    ASSERT_EQ(v & mask, t.code[u]) << v;
  }
}

}  // namespace
}  // namespace kolt
