// SPDX-License-Identifier: MIT
// The cores this process may use: the CPU quota texts of both cgroup
// versions, and the count itself within the machine's.
#include "platform/core_count.h"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>

namespace kolt {
namespace {

TEST(CoreCount, CpuMaxTexts) {
  const struct {
    std::string_view text;
    unsigned cores;  // 0: no limit
  } cases[] = {
      {"max 100000\n", 0},
      {"max", 0},
      {"200000 100000\n", 2},
      {"50000 100000", 1},   // half a core still needs a thread
      {"150001 100000", 2},  // rounded up
      {"100000 100000", 1},
      {"1 100000", 1},
      {"  400000\t100000  \n", 4},
      {"", 0},
      {"\n", 0},
      {"100000", 0},  // no period
      {"junk 100000", 0},
      {"200000 junk", 0},
      {"200000 100000 7", 0},
      {"-1 100000", 0},
      {"0 100000", 0},
      {"100000 0", 0},
      {"100000 -100000", 0},
      {"+200000 100000", 0},
      {"99999999999999999999999 100000", 0},  // out of range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CoresOfCpuMax(c.text), c.cores) << '"' << c.text << '"';
  }
}

TEST(CoreCount, CfsQuotas) {
  const struct {
    std::string_view quota, period;
    unsigned cores;
  } cases[] = {
      {"-1\n", "100000\n", 0}, {"250000\n", "100000\n", 3}, {"50000", "100000", 1},
      {"300000", "100000", 3}, {"100000", "0", 0},          {"100000", "", 0},
      {"", "100000", 0},       {"junk", "100000", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CoresOfCfsQuota(c.quota, c.period), c.cores) << c.quota << " / " << c.period;
  }
}

TEST(CoreCount, WithinTheMachine) {
  const unsigned cores = UsableCores();
  EXPECT_GE(cores, 1u);
  if (std::thread::hardware_concurrency() != 0) {
    EXPECT_LE(cores, std::thread::hardware_concurrency());
  }
}

}  // namespace
}  // namespace kolt
