// SPDX-License-Identifier: MIT
// Runs the built kolt from a test, the one way every test does. A test
// target gets KOLT_BIN_DIR and KOLT_EXE_SUFFIX from kolt_add_test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kolt::test {

// The built kolt (kolt.exe on Windows).
inline const std::string& KoltPath() {
  static const std::string path = std::string(KOLT_BIN_DIR) + "/kolt" KOLT_EXE_SUFFIX;
  return path;
}

// How kolt is run. The environment comes first, so that a lone list in
// braces can only be that and never turns into standard input.
struct KoltRun {
  std::vector<std::string> env{};               // "NAME=value" entries added to the environment
  std::string input{};                          // standard input
  std::filesystem::path cwd{};                  // the working folder; empty: see Kolt
  ChildOutput output = ChildOutput::kCaptured;  // standard output
};

// Runs kolt with `args` (without the program name) and waits for it. With
// no working folder given it runs in this process's, except on Windows: in
// the temporary folder, the scratch folders' drive, so that a name from the
// root of the current drive lands there.
inline RunResult Kolt(std::vector<std::string> args, const KoltRun& run = {}) {
  args.insert(args.begin(), KoltPath());
  std::filesystem::path cwd = run.cwd;
#ifdef _WIN32
  if (cwd.empty()) cwd = std::filesystem::temp_directory_path();
#endif
  return RunProgram(args, run.input, run.env, cwd, run.output);
}

}  // namespace kolt::test
