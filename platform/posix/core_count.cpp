// SPDX-License-Identifier: MIT
#include "platform/core_count.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kolt {
namespace {

#if defined(__linux__)

// The bits of this process's affinity mask, or 0 when it cannot be read.
unsigned AffinityCores() {
  // A mask as wide as the kernel's: CPU_SETSIZE (1024) may be too narrow.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    auto free_set = [](cpu_set_t* set) { CPU_FREE(set); };
    std::unique_ptr<cpu_set_t, decltype(free_set)> set(CPU_ALLOC(cpus), free_set);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, bytes, set.get()) == 0) {
      return static_cast<unsigned>(CPU_COUNT_S(bytes, set.get()));
    }
    if (errno != EINVAL) return 0;
  }
  return 0;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

const std::string kRoot = "/sys/fs/cgroup";

// cgroup v2: PATH's cpu.max, under the unified mount of a hybrid host too.
unsigned V2Cores(const std::string& path) {
  for (const std::string& base : {kRoot + path, kRoot + "/unified" + path, kRoot}) {
    const std::string text = FileText(base + "/cpu.max");
    if (!text.empty()) return CoresOfCpuMax(text);
  }
  return 0;
}

// cgroup v1: the quota and period of PATH in the hierarchy of controllers.
unsigned V1Cores(const std::string& controllers, const std::string& path) {
  for (const std::string& mount : {kRoot + "/" + controllers, kRoot + "/cpu"}) {
    for (const std::string& base : {mount + path, mount}) {
      const std::string quota = FileText(base + "/cpu.cfs_quota_us");
      if (!quota.empty()) return CoresOfCfsQuota(quota, FileText(base + "/cpu.cfs_period_us"));
    }
  }
  return 0;
}

// The lowest CPU quota of this process's cgroup, in cores; 0 for none.
// /proc/self/cgroup names the cgroup once per hierarchy: "0::PATH" for v2,
// "N:cpu,cpuacct:PATH" for a v1 hierarchy with the cpu controller. Inside a
// container the path may be the host's, the container's cgroup mounted at
// the root: then the root's files are the ones.
unsigned QuotaCores() {
  unsigned lowest = 0;
  const std::string table = FileText("/proc/self/cgroup");
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(start, end - start);
    start = end + 1;
    const std::size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string path = line.substr(c2 + 1);
    if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) continue;
    unsigned cores = 0;
    if (line.compare(0, c2 + 1, "0::") == 0) {
      cores = V2Cores(path);
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      cores = V1Cores(controllers, path);
    }
    if (cores != 0 && (lowest == 0 || cores < lowest)) lowest = cores;
  }
  return lowest;
}

#endif

}  // namespace

unsigned UsableCores() {
  const unsigned hardware = std::thread::hardware_concurrency();
  unsigned cores = hardware;
#if defined(__linux__)
  if (const unsigned mask = AffinityCores(); mask != 0) cores = mask;
  if (const unsigned quota = QuotaCores(); quota != 0 && (cores == 0 || quota < cores)) {
    cores = quota;
  }
#endif
  if (hardware != 0) cores = std::min(cores, hardware);
  return std::max(cores, 1u);
}

}  // namespace kolt
