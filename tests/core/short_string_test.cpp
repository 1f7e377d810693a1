// ShortString cuts at 255 characters on assignment and concatenation.
#include "platform/short_string.h"

#include <gtest/gtest.h>

#include <string>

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
