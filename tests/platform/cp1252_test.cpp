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

// The one case fold, in bytes and in code points: the same letters, each
// pair both ways, and every other character left as it is.
TEST(Cp1252, TheCaseFoldOfBytesAndOfCodePointsAgree) {
  int pairs = 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const std::string utf8 = AnsiToUtf8(std::string(1, static_cast<char>(byte)));
    const std::string lower = AnsiToUtf8(std::string(1, static_cast<char>(LowerOf1252(byte))));
    const std::string upper = AnsiToUtf8(std::string(1, static_cast<char>(UpperOf1252(byte))));
    // The code point of the byte, from its UTF-8 form (one to three bytes).
    auto code_of = [](const std::string& t) {
      char32_t c = static_cast<unsigned char>(t[0]);
      if (t.size() == 2) c = ((c & 0x1F) << 6) | (t[1] & 0x3F);
      if (t.size() == 3) c = ((c & 0x0F) << 12) | ((t[1] & 0x3F) << 6) | (t[2] & 0x3F);
      return c;
    };
    SCOPED_TRACE(b);
    EXPECT_EQ(LowerLetter(code_of(utf8)), code_of(lower));
    EXPECT_EQ(UpperLetter(code_of(utf8)), code_of(upper));
    if (LowerOf1252(byte) != byte) {
      ++pairs;
      EXPECT_EQ(UpperOf1252(LowerOf1252(byte)), byte);
    }
  }
  EXPECT_EQ(pairs, 26 + 30 + 4);  // ASCII, À-Þ but ×, Š Œ Ž Ÿ
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8Length(all), AnsiToUtf8(all).size());
  EXPECT_EQ(LowerLetter(U'\u0416'), U'\u0416');  // Ж: not a 1252 letter
  EXPECT_EQ(UpperLetter(U'\u00DF'), U'\u00DF');  // ß has no capital
}

}  // namespace
}  // namespace kolt
