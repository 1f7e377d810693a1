// SPDX-License-Identifier: MIT
// The cores this process may use, which is what "every core" means to a
// pool: on a machine shared by a CPU mask or a CPU quota, more threads
// than that only wait their turn and hold their buffers meanwhile.
#pragma once

#include <cstdint>
#include <string_view>

namespace kolt {

// The cores this process may run on (POSIX: its affinity mask, lowered to
// its cgroup's CPU quota where one is set; Windows: its affinity mask, or
// the active processors of its group); at least 1, at most
// std::thread::hardware_concurrency() where that is known.
unsigned UsableCores();

// A cgroup v2 cpu.max text, "QUOTA PERIOD" ("200000 100000": two cores):
// the cores the quota allows, rounded up and at least 1; 0 for no limit
// ("max ...") or a text that is none of these.
unsigned CoresOfCpuMax(std::string_view text);

// A cgroup v1 cpu.cfs_quota_us and cpu.cfs_period_us: as CoresOfCpuMax;
// a quota of -1 is no limit, and so is a quota or period that is no number.
unsigned CoresOfCfsQuota(std::string_view quota, std::string_view period);

}  // namespace kolt
