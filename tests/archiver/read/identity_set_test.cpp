// SPDX-License-Identifier: MIT
// IdentitySet against std::set: inserts, repeats and erases in every order,
// through growth and the backward shifts of its deletions.
#include "archiver/read/identity_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>

namespace kolt::api {
namespace {

TEST(IdentitySet, AgreesWithAnOrderedSet) {
  std::mt19937_64 random(7);
  IdentitySet set;
  std::set<std::pair<std::uint64_t, std::uint64_t>> reference;
  // Few devices and dense file ids, as a file system gives them; enough
  // operations to grow the table many times.
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t device = random() % 3;
    const std::uint64_t file_id = random() % 60000;
    if (random() % 3 == 0) {
      ASSERT_EQ(set.erase(device, file_id), reference.erase({device, file_id}) > 0) << i;
    } else {
      ASSERT_EQ(set.insert(device, file_id), reference.insert({device, file_id}).second) << i;
    }
    ASSERT_EQ(set.size(), reference.size()) << i;
  }
  for (const auto& [device, file_id] : reference) EXPECT_TRUE(set.erase(device, file_id));
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.erase(0, 1));
}

}  // namespace
}  // namespace kolt::api
