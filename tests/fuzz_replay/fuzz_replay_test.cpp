// SPDX-License-Identifier: MIT
// Every file of fuzz/corpus/<target>/ through that target's entry function.
// A finding aborts the test program, after it has printed the input's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "fuzz/fuzz_targets.h"
#include "tests/support/test_support.h"

namespace kolt {
namespace fuzz {
// Names the target in test output.
inline void PrintTo(const Target& t, std::ostream* os) {
  *os << t.name;
}
}  // namespace fuzz
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(KOLT_SOURCE_DIR) / "fuzz" / "corpus";

class CorpusReplay : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(CorpusReplay, EveryFileRunsWithoutAFinding) {
  const fuzz::Target& target = GetParam();
  fs::path folder = kCorpus / std::string(target.name);
  ASSERT_TRUE(fs::is_directory(folder)) << "no seed corpus at " << folder;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty()) << folder;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    test::Bytes bytes = test::ReadFile(file);
    // Named before it runs: an abort below leaves this as the last line.
    std::fprintf(stderr, "%s\n", file.filename().string().c_str());
    target.run(bytes.data(), bytes.size());
  }
}

std::string NameOf(const ::testing::TestParamInfo<fuzz::Target>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay,
                         ::testing::ValuesIn(fuzz::AllTargets().begin(), fuzz::AllTargets().end()),
                         NameOf);

}  // namespace
}  // namespace kolt
