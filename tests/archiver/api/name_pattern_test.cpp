// SPDX-License-Identifier: MIT
// Wildcard patterns match entry names as the commands promise: both
// separators alike, letters in either case as code page 1252 has them and
// nothing else folded,
// a folder selecting what lies below it, "[" sets with ranges and
// negation, the same at every depth of a name as by the rules' definition;
// and a selection reports exactly the patterns that matched nothing.
#include "archiver/api/name_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      // Exact names: letters folded as 1252 has them, separators alike.
      {"readme.txt", "README.TXT", true, true},
      {"sub/a.txt", "sub\\a.txt", true, true},
      {"sub\\a.txt", "sub/a.txt", true, true},
      {"\xC3\xA4.txt", "\xC3\x84.txt", true, true},  // ä is Ä
      {"\xC3\xBC"
       "bersicht/*",
       "\xC3\x9C"
       "bersicht\\a",
       true, true},                                     // übersicht\* takes Übersicht
      {"CAF\xC3\x89/*", "caf\xC3\xA9\\a", true, true},  // CAFÉ\* takes café
      {"\xC5\xA0\xC5\x92\xC5\xBD\xC5\xB8", "\xC5\xA1\xC5\x93\xC5\xBE\xC3\xBF", true,
       true},                                  // ŠŒŽŸ, šœžÿ
      {"\xC3\x9F", "SS", false, false},        // ß has no capital
      {"\xC3\x97", "\xC3\xB7", false, false},  // × is not ÷
      {"\xD0\x96", "\xD0\xB6", false, false},  // Ж: no 1252 letter, no fold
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
      {"[\xC3\x80-\xC3\x9E]x", "\xC3\xA4x", true, true},  // [À-Þ] takes ä
      {"[\xC3\xA0-\xC3\xBE]x", "\xC3\x84x", true, true},  // [à-þ] takes Ä
      {"[!a-c]x", "dx", true, true},
      {"[^a-c]x", "Ax", false, false},
      {"[]]x", "]x", true, true},
      {"[\\]x", "/x", true, true},
      {"[abc", "[abc", true, true},
      {"[abc", "a", false, false},
      {"*[xy]", "sub\\deepy", true, true},
      // A folder at any depth, and a pattern that describes a folder.
      {"b", "a\\b\\c", false, true},
      {"a/b", "x\\a\\b\\c", false, true},
      {"a/b", "x\\a\\bc", false, false},
      {"*.tmp", "a\\b.tmp\\c", true, true},
      {"?", "a\\b", true, true},
      {"b?", "a\\b", false, false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" name \"" + c.name + "\"");
    NamePattern p(c.pattern);
    EXPECT_EQ(p.matches(c.name), c.expected);
    EXPECT_EQ(p.matches_anywhere(c.name), c.expected_anywhere);
  }
}

// The rules by their definition, one name at a time and recursively: a
// pattern of tokens (a letter, a separator, "*", "?" or a set) describes
// all of a name; matches() also takes each leading folder, and
// matches_anywhere() each tail after a separator.
struct Reference {
  static char Fold(char c) {
    if (c == '\\') return '/';
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  static bool One(const std::string& token, char c) {
    if (token == "?") return true;
    if (token == "[ab]") return Fold(c) == 'A' || Fold(c) == 'B';
    if (token == "[!a]") return Fold(c) != 'A';
    if (token == "[/]") return Fold(c) == '/';
    return Fold(token[0]) == Fold(c);
  }
  static bool Whole(const std::vector<std::string>& p, std::size_t i, const std::string& n,
                    std::size_t j) {
    if (i == p.size()) return j == n.size();
    if (p[i] == "*") {
      for (std::size_t k = j; k <= n.size(); ++k) {
        if (Whole(p, i + 1, n, k)) return true;
      }
      return false;
    }
    return j < n.size() && One(p[i], n[j]) && Whole(p, i + 1, n, j + 1);
  }
  static bool Sep(char c) { return c == '/' || c == '\\'; }
  static bool Matches(const std::vector<std::string>& p, const std::string& n) {
    if (Whole(p, 0, n, 0)) return true;
    for (std::size_t i = 1; i < n.size(); ++i) {
      if (Sep(n[i]) && Whole(p, 0, n.substr(0, i), 0)) return true;
    }
    return false;
  }
  static bool Anywhere(const std::vector<std::string>& p, const std::string& n) {
    if (Matches(p, n)) return true;
    for (std::size_t i = 0; i + 1 < n.size(); ++i) {
      if (Sep(n[i]) && Matches(p, n.substr(i + 1))) return true;
    }
    return false;
  }
};

// Every pattern of up to three tokens against every name of up to four
// characters: the matcher's few passes agree with the definition, folders
// and tails included.
TEST(NamePattern, AgreesWithTheDefinitionOnEveryShortCase) {
  const std::vector<std::string> tokens = {"a", "B", "/", "\\", "*", "?", "[ab]", "[!a]", "[/]"};
  const std::string letters = "abA/\\";
  std::vector<std::vector<std::string>> patterns = {{}};
  for (std::size_t from = 0, len = 0; len < 3; ++len) {
    const std::size_t to = patterns.size();
    for (std::size_t k = from; k < to; ++k) {
      for (const std::string& t : tokens) {
        std::vector<std::string> longer = patterns[k];
        longer.push_back(t);
        patterns.push_back(longer);
      }
    }
    from = to;
  }
  std::vector<std::string> names = {""};
  for (std::size_t from = 0, len = 0; len < 4; ++len) {
    const std::size_t to = names.size();
    for (std::size_t k = from; k < to; ++k) {
      for (char c : letters) names.push_back(names[k] + c);
    }
    from = to;
  }
  int wrong = 0;
  for (const std::vector<std::string>& tokens_of : patterns) {
    std::string text;
    for (const std::string& t : tokens_of) text += t;
    // Trailing separators are dropped from a pattern, as the header says.
    if (!text.empty() && Reference::Sep(text.back())) continue;
    const NamePattern pattern(text);
    for (const std::string& name : names) {
      const bool m = Reference::Matches(tokens_of, name);
      const bool a = Reference::Anywhere(tokens_of, name);
      if (pattern.matches(name) != m || pattern.matches_anywhere(name) != a) {
        if (++wrong <= 10) {
          ADD_FAILURE() << "pattern \"" << text << "\" name \"" << name << "\": matches "
                        << pattern.matches(name) << " (want " << m << "), anywhere "
                        << pattern.matches_anywhere(name) << " (want " << a << ")";
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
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
