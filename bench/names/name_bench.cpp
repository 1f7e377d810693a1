// SPDX-License-Identifier: MIT
// EntrySelection over 3,000 names of one depth, for depths 30, 120 and
// 240 folders: an include pattern, --exclude patterns (tried at every
// folder of a name) and a folder name as --exclude. Each row is the median
// of interleaved rounds (the depths take turns, so a change in the
// machine's load falls on all alike), in milliseconds per 3,000 names,
// with the ratio of each depth's time to the one before it scaled by the
// lengths: about 1 when the time is linear in the name's length.
//
// Usage: name_bench [--quick | --once]   (3 rounds or 1 in place of 9)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archiver/api/name_pattern.h"

namespace {

using kolt::api::EntrySelection;

// 3,000 names depth folders deep (one letter each, as the format's 255
// bytes hold up to 120); one in ten is a ".tmp" file.
std::vector<std::string> Names(int depth) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    for (int d = 0; d < depth; ++d) {
      name += static_cast<char>('a' + (i + d) % 26);
      name += '\\';
    }
    name += "file" + std::to_string(i) + (i % 10 == 0 ? ".tmp" : ".txt");
    names.push_back(std::move(name));
  }
  return names;
}

struct Row {
  const char* what;
  std::vector<const char*> includes;
  std::vector<const char*> excludes;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* option = argc > 1 ? argv[1] : "";
  const int rounds = std::strcmp(option, "--quick") == 0  ? 3
                     : std::strcmp(option, "--once") == 0 ? 1
                                                          : 9;
  const int depths[] = {30, 120, 240};
  const Row rows[] = {
      {"include *.tmp", {"*.tmp"}, {}},
      {"--exclude *.tmp", {}, {"*.tmp"}},
      {"--exclude build (a folder)", {}, {"build"}},
      {"--exclude *.o, b?x*, [xy]*q", {}, {"*.o", "b?x*", "[xy]*q"}},
      {"include *\\file1*, --exclude *.tmp", {"*\\file1*"}, {"*.tmp"}},
  };
  std::vector<std::vector<std::string>> names;
  std::vector<double> lengths;
  for (int depth : depths) {
    names.push_back(Names(depth));
    double sum = 0;
    for (const std::string& n : names.back()) sum += static_cast<double>(n.size());
    lengths.push_back(sum / static_cast<double>(names.back().size()));
  }
  std::printf("%-36s", "ms per 3,000 names (mean length)");
  for (std::size_t d = 0; d < std::size(depths); ++d) {
    std::printf("  depth %3d (%4.0f)", depths[d], lengths[d]);
  }
  std::printf("  240/120 time, per byte\n");
  std::fflush(stdout);
  long taken = 0;  // keeps the calls from being optimised away
  for (const Row& row : rows) {
    std::vector<std::vector<double>> times(std::size(depths));
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t d = 0; d < std::size(depths); ++d) {
        EntrySelection selection;
        for (const char* p : row.includes) selection.include(p);
        for (const char* x : row.excludes) selection.exclude(x);
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& n : names[d]) taken += selection.selects(n);
        times[d].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
    }
    std::printf("%-36s", row.what);
    std::vector<double> medians;
    for (std::size_t d = 0; d < std::size(depths); ++d) {
      medians.push_back(Median(times[d]) * 1000);
      std::printf("  %17.3f", medians.back());
    }
    const double ratio = medians[2] / medians[1];
    std::printf("  %5.2fx %5.2f\n", ratio, ratio / (lengths[2] / lengths[1]));
    std::fflush(stdout);
  }
  std::printf("(%ld names taken)\n", taken);
  return 0;
}
