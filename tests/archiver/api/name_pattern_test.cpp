// SPDX-License-Identifier: MIT
// Wildcard patterns match entry names as the commands promise: both
// separators alike, ASCII letters in either case and nothing else folded,
// a folder selecting what lies below it, "[" sets with ranges and
// negation; and a selection reports exactly the patterns that matched
// nothing.
#include "archiver/api/name_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace kolt::api {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool expected;           // matches()
  bool expected_anywhere;  // matches_anywhere()
};

TEST(NamePattern, TableOfCases) {
  const MatchCase cases[] = {
      // Exact names: ASCII case folded, separators alike, nothing more.
      {"readme.txt", "README.TXT", true, true},
      {"sub/a.txt", "sub\\a.txt", true, true},
      {"sub\\a.txt", "sub/a.txt", true, true},
      {"\xC3\xA4.txt", "\xC3\x84.txt", false, false},  // ä is not Ä
      {"\xC3\xA4.txt", "\xC3\xA4.txt", true, true},
      {"a.txt", "a.txt2", false, false},
      {"a.txt", "ba.txt", false, false},
      {"a.txt", "sub\\a.txt", false, true},
      // A folder selects what lies below it, not a longer name.
      {"sub", "sub\\a.txt", true, true},
      {"sub/", "sub\\deep\\a.txt", true, true},
      {"sub", "subway\\a.txt", false, false},
      {"deep", "sub\\deep\\a.txt", false, true},
      // "*" crosses separators; "?" is one character, a separator too.
      {"*.txt", "a.txt", true, true},
      {"*.txt", "sub\\deep\\a.TXT", true, true},
      {"*.txt", "a.txt.bak", false, false},
      {"s*/a.txt", "sub\\a.txt", true, true},
      {"*", "", true, true},
      {"a*b*c", "aXXbYYbZZc", true, true},
      {"a*b*c", "aXXbYYbZZ", false, false},
      {"?.txt", "\xC3\xA4.txt", true, true},  // one character, two bytes
      {"?.txt", "ab.txt", false, false},
      {"sub?a.txt", "sub\\a.txt", true, true},
      {"", "", true, true},
      {"", "a", false, false},
      // Sets: ranges, either case, negation, "]" first, unclosed "[".
      {"file[0-9].bin", "file7.bin", true, true},
      {"file[0-9].bin", "fileX.bin", false, false},
      {"[a-c]x", "Bx", true, true},
      {"[A-C]x", "bx", true, true},
      {"[!a-c]x", "dx", true, true},
      {"[^a-c]x", "Ax", false, false},
      {"[]]x", "]x", true, true},
      {"[\\]x", "/x", true, true},
      {"[abc", "[abc", true, true},
      {"[abc", "a", false, false},
      {"*[xy]", "sub\\deepy", true, true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" name \"" + c.name + "\"");
    NamePattern p(c.pattern);
    EXPECT_EQ(p.matches(c.name), c.expected);
    EXPECT_EQ(p.matches_anywhere(c.name), c.expected_anywhere);
  }
}

TEST(NamePattern, LongStarsStayFast) {
  // A "*" backtracks to one point only: hundreds of stars over a long
  // name that fails at its last character end at once.
  std::string pattern, name(5000, 'a');
  for (int i = 0; i < 500; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(NamePattern(pattern).matches(name));
  EXPECT_TRUE(NamePattern(pattern).matches(name + "b"));
}

TEST(EntrySelection, ReportsEachPatternThatMatchedNothing) {
  EntrySelection s;
  s.include("*.txt");
  s.include("docs");
  s.include("missing.bin");
  s.exclude("*.bak");
  s.exclude("tmp");
  struct Case {
    const char* name;
    bool expected;
  } cases[] = {
      {"a.txt", true},        {"docs\\x.pdf", true}, {"docs\\old.txt.bak", false},
      {"tmp\\b.txt", false},  {"sub\\tmp", false},   {"c.bin", false},
      {"sub\\tmp.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.would_select(c.name), c.expected);
    EXPECT_EQ(s.selects(c.name), c.expected);
  }
  EXPECT_EQ(s.unmatched(), std::vector<std::string>{"missing.bin"});
  EXPECT_FALSE(s.takes_all());

  // A name that is excluded counts for no include pattern.
  EntrySelection only_excluded;
  only_excluded.include("x.txt");
  only_excluded.exclude("x.txt");
  EXPECT_FALSE(only_excluded.selects("x.txt"));
  EXPECT_EQ(only_excluded.unmatched(), std::vector<std::string>{"x.txt"});

  EntrySelection all;
  EXPECT_TRUE(all.takes_all());
  EXPECT_TRUE(all.selects("anything"));
  EXPECT_TRUE(all.unmatched().empty());
}

}  // namespace
}  // namespace kolt::api
