// SPDX-License-Identifier: MIT
// Running the built kolt from the tests of its promises.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kolt::test {

inline const std::string& KoltPath() {
  static const std::string path = std::string(KOLT_BIN_DIR) + "/kolt";
  return path;
}

inline RunResult Kolt(std::vector<std::string> args, const std::string& input = {},
                      const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), KoltPath());
  return RunProgram(args, input, env);
}

inline std::string ReadText(const std::filesystem::path& p) {
  Bytes b = ReadFile(p);
  return std::string(b.begin(), b.end());
}

}  // namespace kolt::test
