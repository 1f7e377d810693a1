// SPDX-License-Identifier: MIT
#include "platform/cp1252.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kolt {
namespace {

// Compares Utf8ToAnsi with a table of exact results, then sends bytes through AnsiToUtf8 and back.
// A single bad sequence refuses the whole string: the "a" and "b" around an overlong slash do not
// come through alone.
TEST(Cp1252, Utf8ToAnsiTakesWellFormedTextOnly) {
  struct Case {
    const char* what;
    std::string utf8;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"ASCII", "readme.txt", "readme.txt"},
      {"Latin-1 letter", "\xC3\xA4", "\xE4"},
      {"1252 high range", "\xE2\x82\xAC", "\x80"},
      {"undefined byte as C1 control", "\xC2\x81", "\x81"},
      {"character 1252 lacks", "\xD0\x96", std::nullopt},
      {"overlong slash",
       "a\xC0\xAF"
       "b",
       std::nullopt},
      {"overlong backslash",
       "a\xC1\x9C"
       "b",
       std::nullopt},
      {"three-byte overlong slash", "\xE0\x80\xAF", std::nullopt},
      {"four-byte overlong", "\xF0\x80\x80\xAF", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
      {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"lone continuation", "\x80", std::nullopt},
      {"cut short", "\xC3", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.expected) << c.what;
  }
}

TEST(Cp1252, EveryByteSurvivesTheTripThroughUtf8) {
  std::string all;
  // Zero is left out. The range includes bytes that 1252 leaves undefined, such as 0x81, which has
  // to travel as the control U+0081, C2 81 in UTF-8, to come back.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

}  // namespace
}  // namespace kolt
