// SPDX-License-Identifier: MIT
// ShortString cuts at 255 characters on assignment and concatenation; an
// exception's text is UTF-8.
#include "platform/short_string.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/exceptions.h"

namespace kolt {
namespace {

TEST(ShortString, CutsAt255) {
  std::string long_text(300, 'x');
  ShortString s(long_text);
  EXPECT_EQ(s.size(), 255u);
  ShortString t(std::string(250, 'a'));
  t += "bcdefghij";
  EXPECT_EQ(t.size(), 255u);
  EXPECT_EQ(t.view().substr(250), "bcdef");
  EXPECT_EQ((ShortString("ab") + "cd").view(), "abcd");
}

}  // namespace
}  // namespace kolt

namespace kolt {
namespace {

// An exception's what() is UTF-8 whatever its message was built from: a
// byte that is not UTF-8 (a POSIX path in Latin-1) shows as its 1252
// character; UTF-8 text stays as it is; Message() keeps the bytes.
TEST(ExceptionText, WhatIsAlwaysUtf8) {
  struct Case {
    std::string message;
    std::string expected;
  } cases[] = {
      {"Cannot open file \"r\xE9sum\xE9.kolt\"", "Cannot open file \"r\xC3\xA9sum\xC3\xA9.kolt\""},
      {"Cannot open file \"Gr\xC3\xB6\xC3\x9F"
       "e\"",
       "Cannot open file \"Gr\xC3\xB6\xC3\x9F"
       "e\""},
      {"cut \xC3", "cut \xC3\x83"},
      {"\x80 euro", "\xE2\x82\xAC euro"},
  };
  for (const Case& c : cases) {
    EFOpenError e(c.message);
    EXPECT_EQ(std::string(e.what()), c.expected);
    EXPECT_EQ(e.Message(), c.message);
  }
}

}  // namespace
}  // namespace kolt
