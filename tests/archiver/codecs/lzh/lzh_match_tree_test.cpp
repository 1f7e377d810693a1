// SPDX-License-Identifier: MIT
// The match trees with cached link lengths, driven as the encoder drives
// them, against a plain tree that compares whole strings at every step:
// same shape, same matches, links equal to the true common prefixes, and
// match lengths equal to the longest prefix anywhere in the window.
#include "archiver/codecs/lzh/lzh_match_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "archiver/codecs/lzh/lzh_model.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace {

constexpr unsigned kNil = LzhMatchTree::kNil;
constexpr unsigned kRoots = LzhMatchTree::kRootBase;

unsigned Lcp(const std::uint8_t* text, unsigned a, unsigned b) {
  unsigned i = 0;
  while (i < 60 && text[a + i] == text[b + i]) ++i;
  return i;
}

int Order(const std::uint8_t* text, unsigned a, unsigned b) {
  return std::memcmp(text + a, text + b, 60);
}

unsigned TreeOfPos(const std::uint8_t* text, unsigned p) {
  unsigned x = text[p + 1] ^ text[p + 2];
  return ((x ^ (x >> 4)) & 0x0Fu) * 256u + text[p];
}

// The same trees without links: every step compares the strings whole.
struct PlainTrees {
  std::uint16_t left[4097];
  std::uint16_t right[8194];  // [4097 + h]: first node of tree h
  std::uint16_t up[4098];
  unsigned match_offset = 0;
  unsigned match_length = 0;

  void Init() {
    for (unsigned i = kRoots; i < kRoots + 4096; ++i) right[i] = kNil;
    for (unsigned i = 0; i < 4096; ++i) up[i] = kNil;
  }

  void Insert(const std::uint8_t* text, unsigned r) {
    right[r] = left[r] = kNil;
    unsigned p = kRoots + TreeOfPos(text, r);
    bool greater = true;
    unsigned best = 0, best_offset = match_offset;
    for (;;) {
      std::uint16_t& slot = greater ? right[p] : left[p];
      if (slot == kNil) {
        slot = static_cast<std::uint16_t>(r);
        up[r] = static_cast<std::uint16_t>(p);
        break;
      }
      p = slot;
      unsigned l = Lcp(text, r, p);
      if (l < 60) greater = text[r + l] > text[p + l];
      unsigned d = ((r - p) & 0xFFFu) - 1u;
      if (l <= 2 || l < best) continue;
      if (l == best) {
        if (d < best_offset) best_offset = d;
        continue;
      }
      best = l;
      best_offset = d;
      if (l < 60) continue;
      up[r] = up[p];
      left[r] = left[p];
      right[r] = right[p];
      up[left[p]] = static_cast<std::uint16_t>(r);
      up[right[p]] = static_cast<std::uint16_t>(r);
      if (right[up[p]] == p) {
        right[up[p]] = static_cast<std::uint16_t>(r);
      } else {
        left[up[p]] = static_cast<std::uint16_t>(r);
      }
      up[p] = kNil;
      break;
    }
    match_offset = best_offset;
    match_length = best;
  }

  void Delete(unsigned p) {
    if (up[p] == kNil) return;
    unsigned q;
    if (right[p] == kNil) {
      q = left[p];
    } else if (left[p] == kNil) {
      q = right[p];
    } else {
      q = left[p];
      if (right[q] != kNil) {
        while (right[q] != kNil) q = right[q];
        right[up[q]] = left[q];
        up[left[q]] = up[q];
        left[q] = left[p];
        up[left[p]] = static_cast<std::uint16_t>(q);
      }
      right[q] = right[p];
      up[right[p]] = static_cast<std::uint16_t>(q);
    }
    up[q] = up[p];
    if (right[up[p]] == p) {
      right[up[p]] = static_cast<std::uint16_t>(q);
    } else {
      left[up[p]] = static_cast<std::uint16_t>(q);
    }
    up[p] = kNil;
  }
};

// Shape, links, order and tree membership; "" when all hold.
std::string CheckTrees(const LzhMatchTree& t, const PlainTrees& plain) {
  const std::uint8_t* text = t.text;
  for (unsigned h = 0; h < 4096; ++h) {
    if (t.root[h] != plain.right[kRoots + h]) return "root of tree " + std::to_string(h);
  }
  for (unsigned p = 0; p < 4096; ++p) {
    const LzhMatchTree::Node& n = t.node[p];
    if (n.up != plain.up[p]) return "parent of " + std::to_string(p);
    if (n.up == kNil) continue;
    if (n.kid[0] != plain.left[p] || n.kid[1] != plain.right[p])
      return "children of " + std::to_string(p);
    unsigned want = n.up >= kRoots ? 1 : Lcp(text, p, n.up);
    if (n.link != want) return "link of " + std::to_string(p);
    if (n.up >= kRoots && n.up - kRoots != TreeOfPos(text, p))
      return "tree of " + std::to_string(p);
    if (n.up < kRoots && TreeOfPos(text, n.up) != TreeOfPos(text, p))
      return "tree of " + std::to_string(p);
    for (int side = 0; side < 2; ++side) {
      unsigned c = n.kid[side];
      if (c == kNil) continue;
      if (t.node[c].up != p) return "back link of " + std::to_string(c);
      if ((Order(text, c, p) > 0) != (side == 1) || Order(text, c, p) == 0) {
        return "order under " + std::to_string(p);
      }
    }
  }
  return "";
}

// Longest common prefix of the string at r with any string in the trees.
unsigned LongestInWindow(const LzhMatchTree& t, unsigned r) {
  unsigned best = 0;
  for (unsigned p = 0; p < 4096; ++p) {
    if (t.node[p].up == kNil || p == r) continue;
    unsigned l = Lcp(t.text, r, p);
    if (l > best) best = l;
  }
  return best >= 3 ? best : 0;
}

struct Driver {
  std::unique_ptr<LzhMatchTree> t = std::make_unique<LzhMatchTree>();
  std::unique_ptr<PlainTrees> plain = std::make_unique<PlainTrees>();
  bool checked_length = true;  // every reported length matched the window's best

  Driver() {
    LzhInitTrees(*t);
    plain->Init();
    std::memset(t->text, 0x20, 4036);
  }
  void Insert(unsigned r, bool check_length) {
    // Measured first: a 60-byte match takes its equal's place in the tree.
    unsigned longest = check_length ? LongestInWindow(*t, r) : 0;
    LzhInsertString(*t, r);
    plain->Insert(t->text, r);
    ASSERT_EQ(t->match_length, plain->match_length) << "at " << r;
    if (t->match_length >= 3) {
      ASSERT_EQ(t->match_offset, plain->match_offset) << "at " << r;
    }
    if (check_length) {
      ASSERT_EQ(t->match_length, longest) << "at " << r;
    }
  }
  void Delete(unsigned p) {
    LzhDeleteString(*t, p);
    plain->Delete(p);
  }
};

TEST(LzhMatchTree, CachedLinksKeepThePlainTreesShapeAndMatches) {
  using test::Bytes;
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"text", test::TextBytes(30000, 1)},     {"runs", test::RunBytes(30000, 2)},
      {"binary", test::BinaryBytes(30000, 3)}, {"random", test::RandomBytes(12000, 4)},
      {"one byte value", Bytes(9000, 0x20)},   {"short", test::TextBytes(25, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    std::size_t pos = 0;
    unsigned s = 0, r = 4036;
    unsigned n = 0;
    while (n < 60 && pos < c.data.size()) d.t->text[4036 + n++] = c.data[pos++];
    for (unsigned i = 1; i <= 60; ++i) ASSERT_NO_FATAL_FAILURE(d.Insert(r - i, false));
    ASSERT_NO_FATAL_FAILURE(d.Insert(r, true));
    std::size_t step = 0;
    while (pos < c.data.size()) {
      d.Delete(s);
      d.t->text[s] = c.data[pos++];
      if (s < 59) d.t->text[s + 4096] = d.t->text[s];
      s = (s + 1) & 0xFFF;
      r = (r + 1) & 0xFFF;
      // The window search is slow; sample it.
      ASSERT_NO_FATAL_FAILURE(d.Insert(r, step % 7 == 0));
      if (++step % 1500 == 0) {
        ASSERT_EQ(CheckTrees(*d.t, *d.plain), "") << "step " << step;
      }
    }
    // The look-ahead drains past the end of the input.
    while (n > 0) {
      d.Delete(s);
      s = (s + 1) & 0xFFF;
      r = (r + 1) & 0xFFF;
      if (--n > 0) {
        ASSERT_NO_FATAL_FAILURE(d.Insert(r, false));
      }
    }
    EXPECT_EQ(CheckTrees(*d.t, *d.plain), "");
  }
}

TEST(LzhMatchTree, EqualStringReplacesTheOlderOne) {
  Driver d;
  // 4036 spaces before position 4036, and spaces ahead: every string is equal.
  std::memset(d.t->text + 4036, 0x20, 60);
  LzhInsertString(*d.t, 4000);
  LzhInsertString(*d.t, 4001);
  EXPECT_EQ(d.t->match_length, 60);
  EXPECT_EQ(d.t->match_offset, 0);  // the nearest, the one just replaced
  EXPECT_EQ(d.t->node[4000].up, kNil);
  EXPECT_EQ(d.t->node[4001].up, kRoots + TreeOfPos(d.t->text, 4001));
  LzhDeleteString(*d.t, 4000);  // already out: nothing happens
  EXPECT_EQ(d.t->root[TreeOfPos(d.t->text, 4001)], 4001);
}

TEST(LzhMatchTree, SetAndHoistLink) {
  Driver d;
  std::uint8_t* text = d.t->text;
  std::memcpy(text + 100, "abcdefgh", 8);
  std::memcpy(text + 200, "abcdxfgh", 8);
  std::memcpy(text + 300, "abcdefgy", 8);
  LzhSetLink(*d.t, 1, 200, 100);
  EXPECT_EQ(d.t->node[100].link, 4);
  LzhSetLink(*d.t, 1, kRoots + 5, 100);
  EXPECT_EQ(d.t->node[100].link, 1);
  // Node 300 under 100 (prefix 7) takes 100's place under 200 (prefix 4).
  d.t->node[100].link = 4;
  d.t->node[300].link = 7;
  LzhHoistLink(*d.t, 200, 100, 300);
  EXPECT_EQ(d.t->node[300].link, 4);
  // Equal links: the prefix with the new parent is measured from there on.
  text[304] = 'x';  // now "abcdxfgy": 4 with 100, 7 with 200
  d.t->node[300].link = 4;
  LzhHoistLink(*d.t, 200, 100, 300);
  EXPECT_EQ(d.t->node[300].link, 7);
  d.t->node[100].link = 7;
  d.t->node[300].link = 4;
  LzhHoistLink(*d.t, 200, 100, 300);  // a > b: unchanged
  EXPECT_EQ(d.t->node[300].link, 4);
}

}  // namespace
}  // namespace kolt
