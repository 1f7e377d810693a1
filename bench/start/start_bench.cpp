// SPDX-License-Identifier: MIT
// How long kolt takes to start and end, as whole processes spawned without
// a shell, against the floor (`true`) and a small tool of the same kind
// (`gzip --version`), the commands run in turn round by round so that a
// change in the machine's load falls on all of them alike; medians.
//   - kolt --version: the start alone;
//   - kolt decode -m rle --size 1 of a one-byte file: the start, one
//     subcommand's parse, a file opened and a byte written.
// Each row is its median in microseconds and the median above `true`'s.
// With --baseline OTHER-KOLT (once or more) the kolt rows are measured for
// that kolt too, in the same rounds, so that a before and after come from one run.
// Every output goes to a file inside a temporary folder.
//
//   start_bench [--rounds R] [--kolt KOLT] [--baseline KOLT]
//
// Pin it (taskset -c 12 start_bench): the children run on its cores.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/bench_harness.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Command {
  std::string name;
  std::vector<std::string> argv;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 301;
  std::vector<std::string> kolts = {kolt::bench::KoltBeside(KOLT_BIN_DIR)};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--kolt" && i + 1 < argc) {
      kolts[0] = argv[++i];
    } else if (a == "--baseline" && i + 1 < argc) {
      kolts.push_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: start_bench [--rounds R] [--kolt KOLT] [--baseline KOLT]\n");
      return 2;
    }
  }
  if (rounds <= 0) rounds = 301;

  kolt::test::ScratchDir scratch;
  const std::string one = (scratch.path() / "one.rle").string();
  std::ofstream(one, std::ios::binary) << 'A';  // RLE passes a plain byte through
  const std::string out = (scratch.path() / "stdout.txt").string();

  std::vector<Command> commands = {{"true", {"true"}}, {"gzip --version", {"gzip", "--version"}}};
  for (std::size_t k = 0; k < kolts.size(); ++k) {
    const std::string tag =
        kolts.size() > 1 ? std::string(" (") + static_cast<char>('A' + k) + ")" : "";
    commands.push_back({"kolt --version" + tag, {kolts[k], "--version"}});
    commands.push_back(
        {"kolt decode, one byte" + tag, {kolts[k], "decode", "-m", "rle", "--size", "1", one}});
  }
  std::vector<std::function<void()>> runs;
  for (const Command& c : commands) {
    // Each must work before it is timed: a failing command starts fast.
    if (kolt::bench::Spawn(c.argv, out.c_str()) != 0) {
      std::fprintf(stderr, "start_bench: \"%s\" failed\n", c.name.c_str());
      return 1;
    }
    runs.push_back([&c, &out] { kolt::bench::Spawn(c.argv, out.c_str()); });
  }

  kolt::bench::PrintCores();
  for (std::size_t k = 0; k < kolts.size(); ++k) {
    std::printf("kolt %c: %s\n", static_cast<char>('A' + k), kolts[k].c_str());
  }
  std::printf("%d rounds, the commands in turn, medians\n\n", rounds);
  const std::vector<double> t = kolt::bench::InterleavedMedians(rounds, runs);
  std::printf("%-28s %10s %12s %10s\n", "command", "median us", "above true", "ratio");
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::printf("%-28s %10.0f %12.0f %10.2f\n", commands[i].name.c_str(), t[i] * 1e6,
                (t[i] - t[0]) * 1e6, t[i] / t[0]);
  }
  return 0;
}
