// SPDX-License-Identifier: MIT
// Wildcard matching over UTF-8 names: the classic loop that remembers only
// the last "*" (any later mismatch retries from one character further
// along it), which is exact for these wildcards since "*" matches anything.
#include "archiver/api/name_pattern.h"

#include <cstdint>

#include "platform/cp1252.h"

namespace kolt::api {
namespace {

struct Char {
  char32_t code;    // code point, or the byte itself when not valid UTF-8
  std::size_t len;  // bytes it takes
};

// The character at text[i] (i < size), leniently decoded.
Char CharAt(std::string_view text, std::size_t i) {
  auto c = static_cast<std::uint8_t>(text[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len <= 1 || i + len > text.size()) return {c, 1};
  char32_t code = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<std::uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {c, 1};
    code = (code << 6) | (b & 0x3F);
  }
  return {code, len};
}

// The form two characters are compared in: one separator, and letters in
// the lower case of code page 1252 (ASCII and the 1252 letters), the fold
// every comparison of names takes. ASCII stays inline: names are mostly it.
inline char32_t Folded(char32_t c) {
  if (c >= 0x80) [[unlikely]]
    return LowerLetter(c);
  if (c == '\\') return '/';
  return c - 'A' < 26u ? c + ('a' - 'A') : c;
}

// The other case of a folded letter, for the ranges of a set.
char32_t Unfolded(char32_t folded) {
  if (folded >= 0x80) return UpperLetter(folded);
  return folded - 'a' < 26u ? folded - ('a' - 'A') : folded;
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// The set "[...]" that begins at pattern[p]: whether it holds c, and where
// the pattern goes on after it. False from Parse when there is no closing
// "]": the "[" is then a plain character.
struct CharSet {
  bool Parse(std::string_view pattern, std::size_t p, char32_t c) {
    std::size_t q = p + 1;
    bool negate = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
    if (negate) ++q;
    bool hit = false;
    const char32_t fc = Folded(c);
    for (bool first = true;; first = false) {
      if (q >= pattern.size()) return false;
      if (pattern[q] == ']' && !first) break;
      Char lo = CharAt(pattern, q);
      q += lo.len;
      char32_t hi = lo.code;
      if (q + 1 < pattern.size() && pattern[q] == '-' && pattern[q + 1] != ']') {
        Char h = CharAt(pattern, q + 1);
        hi = h.code;
        q += 1 + h.len;
      }
      // Either case of a letter, as everywhere else.
      const char32_t upper = Unfolded(fc);
      if ((fc >= lo.code && fc <= hi) || (upper >= lo.code && upper <= hi) ||
          (Folded(lo.code) == fc && lo.code == hi)) {
        hit = true;
      }
    }
    holds = hit != negate;
    next = q + 1;
    return true;
  }
  bool holds = false;    // the set holds the character
  std::size_t next = 0;  // pattern position after the "]"
};

}  // namespace

NamePattern::NamePattern(std::string_view pattern) : text_(pattern) {
  while (!pattern.empty() && IsSeparator(pattern.back()) && pattern.size() > 1) {
    pattern.remove_suffix(1);
  }
  pattern_ = std::string(pattern);
  wildcards_ = pattern_.find_first_of("*?[") != std::string::npos;
  // "/" is a separator to the matcher, "*" anything; no "]" is added, so
  // every set of the pattern stays as it was.
  if (!pattern_.empty()) {
    below_ = pattern_ + "/*";
    tail_ = "*/" + pattern_;
    tail_below_ = tail_ + "/*";
  }
}

bool NamePattern::matches_whole(std::string_view pat, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pat.size()) {
      const Char nc = CharAt(name, n);
      if (pat[p] == '*') {
        star_p = ++p;
        star_n = n;
        continue;
      }
      if (pat[p] == '?') {
        ++p;
        n += nc.len;
        continue;
      }
      CharSet set;
      if (pat[p] == '[' && set.Parse(pat, p, nc.code)) {
        if (set.holds) {
          p = set.next;
          n += nc.len;
          continue;
        }
      } else {
        const Char pc = CharAt(pat, p);
        if (Folded(pc.code) == Folded(nc.code)) {
          p += pc.len;
          n += nc.len;
          continue;
        }
      }
    }
    if (star_p == std::string_view::npos) return false;
    // The last "*" takes one more character and the rest is tried again.
    star_n += CharAt(name, star_n).len;
    p = star_p;
    n = star_n;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// The name itself, or a folder it lies below: one pass each, where trying
// the pattern against every leading folder cost a pass per separator.
bool NamePattern::matches(std::string_view name) const {
  return matches_whole(pattern_, name) || (!below_.empty() && matches_whole(below_, name));
}

bool NamePattern::matches_anywhere(std::string_view name) const {
  return matches(name) ||
         (!tail_.empty() && (matches_whole(tail_, name) || matches_whole(tail_below_, name)));
}

void EntrySelection::include(std::string_view pattern) {
  includes_.emplace_back(pattern);
  matched_.push_back(false);
}

void EntrySelection::exclude(std::string_view pattern) {
  excludes_.emplace_back(pattern);
}

bool EntrySelection::excluded(std::string_view name) const {
  for (const NamePattern& x : excludes_) {
    if (x.matches_anywhere(name)) return true;
  }
  return false;
}

bool EntrySelection::would_select(std::string_view name) const {
  if (excluded(name)) return false;
  if (includes_.empty()) return true;
  for (const NamePattern& p : includes_) {
    if (p.matches(name)) return true;
  }
  return false;
}

bool EntrySelection::selects(std::string_view name) {
  if (excluded(name)) return false;
  if (includes_.empty()) return true;
  bool taken = false;
  for (std::size_t i = 0; i < includes_.size(); ++i) {
    if (includes_[i].matches(name)) {
      matched_[i] = true;
      taken = true;
    }
  }
  return taken;
}

std::vector<std::string> EntrySelection::unmatched() const {
  std::vector<std::string> left;
  for (std::size_t i = 0; i < includes_.size(); ++i) {
    if (!matched_[i]) left.push_back(includes_[i].text());
  }
  return left;
}

}  // namespace kolt::api
