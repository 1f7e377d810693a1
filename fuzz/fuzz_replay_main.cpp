// SPDX-License-Identifier: MIT
// Runs files through a fuzz target without libFuzzer, to reproduce a
// finding in any build:  kolt_fuzz_replay TARGET FILE-OR-FOLDER...
// Prints each file before running it, so a crash names its input.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace fs = std::filesystem;

namespace {

// Each argument after the target name becomes a list of files, whose bytes main hands one file at
// a time to the target's function, all in this one process. A folder gives its regular files but
// not those of its subfolders, sorted because directory_iterator promises no order. Any other path
// is passed on as it is, so a missing file is reported when main opens it. A broken check aborts,
// so the closing count is reached only when every input ran through.
std::vector<fs::path> InputsOf(const fs::path& p) {
  std::vector<fs::path> files;
  if (fs::is_directory(p)) {
    for (const auto& e : fs::directory_iterator(p)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(p);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TARGET FILE-OR-FOLDER...\ntargets:", argv[0]);
    for (const auto& t : kolt::fuzz::AllTargets()) {
      // A string_view need not end in a null, so its length goes along as the precision.
      std::fprintf(stderr, " %.*s", static_cast<int>(t.name.size()), t.name.data());
    }
    std::fprintf(stderr, "\n");
    return 2;
  }
  const kolt::fuzz::Target* target = kolt::fuzz::FindTarget(argv[1]);
  if (target == nullptr) {
    std::fprintf(stderr, "%s: no target %s\n", argv[0], argv[1]);
    return 2;
  }
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    for (const fs::path& file : InputsOf(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.string().c_str());
        return 1;
      }
      std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      std::fprintf(stderr, "%s\n", file.string().c_str());
      target->run(bytes.data(), bytes.size());
      ++count;
    }
  }
  std::fprintf(stderr, "%d inputs ran without a finding\n", count);
  return 0;
}
