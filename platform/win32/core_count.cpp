// SPDX-License-Identifier: MIT
#include "platform/core_count.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include "platform/win32/windows_api.h"

namespace kolt {

unsigned UsableCores() {
  const unsigned hardware = std::thread::hardware_concurrency();
  unsigned cores = 0;
  DWORD_PTR process = 0, system = 0;
  // Both masks are 0 when the process's threads span several groups.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    cores = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  } else {
    USHORT group = 0, count = 1;
    if (GetProcessGroupAffinity(GetCurrentProcess(), &count, &group)) {
      cores = static_cast<unsigned>(GetActiveProcessorCount(group));
    }
  }
  if (cores == 0) cores = hardware;
  if (hardware != 0) cores = std::min(cores, hardware);
  return std::max(cores, 1u);
}

}  // namespace kolt
