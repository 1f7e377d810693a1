// SPDX-License-Identifier: MIT
// The tar and zip readers convert's outputs are checked with, each run
// directly (no shell) in UTF-8 and UTC: bsdtar, GNU tar, 7z and unzip.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kolt::test {

// The readers that unpack a file of this name: tar and tar.gz by bsdtar,
// GNU tar and 7z; zip by bsdtar, 7z and unzip.
inline std::vector<std::string> ReadersOf(const std::filesystem::path& archive) {
  if (archive.extension() == ".zip") return {"bsdtar", "7z", "unzip"};
  return {"bsdtar", "tar", "7z"};
}

// Unpacks archive into target (made already) with reader, found on PATH.
// 7z takes a tar.gz in two steps: the gzip layer, then the tar it held.
inline RunResult UnpackWith(const std::string& reader, const std::filesystem::path& archive,
                            const std::filesystem::path& target) {
  const std::vector<std::string> env = {"LC_ALL=C.UTF-8", "TZ=UTC"};
  const std::string program = FindProgram(reader);
  const std::string name = archive.filename().string();
  const bool gzip = name.size() > 3 && (name.ends_with(".gz") || name.ends_with(".tgz"));
  if (reader == "7z") {
    if (!gzip) {
      return RunProgram({program, "x", "-y", "-bd", "-o" + target.string(), archive.string()}, {},
                        env);
    }
    const std::filesystem::path inner = target.string() + "-gunzipped";
    RunResult r =
        RunProgram({program, "x", "-y", "-bd", "-o" + inner.string(), archive.string()}, {}, env);
    if (r.exit_code != 0) return r;
    std::filesystem::path tar = *std::filesystem::directory_iterator(inner);
    return RunProgram({program, "x", "-y", "-bd", "-ttar", "-o" + target.string(), tar.string()},
                      {}, env);
  }
  if (reader == "unzip") {
    return RunProgram({program, "-qq", "-o", archive.string(), "-d", target.string()}, {}, env);
  }
  return RunProgram({program, gzip ? "-xzf" : "-xf", archive.string(), "-C", target.string()}, {},
                    env);
}

}  // namespace kolt::test
