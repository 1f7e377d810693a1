// SPDX-License-Identifier: MIT
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kolt::fuzz {

// A failed check ends in abort, which skips static destructors, so the scratch folder of that run
// stays on disk. ProcessScratch makes the folder on its first call and returns the same path from
// then on.
void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

std::uint32_t InputReader::Le32() {
  std::uint32_t v = 0;
  // The first byte taken is the lowest: input 01 02 alone gives 0x0201 = 513, as Byte returns 0
  // past the end.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
  return v;
}

namespace {

// Owns the scratch folder; the folder goes when the process ends normally.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    path_ = base / ("kolt-fuzz-" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by an aborted run is cleared first. An error here
    // is overwritten by create_directories, whose own result decides.
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_, ec);
    if (ec) {
      std::fprintf(stderr, "cannot create %s: %s\n", path_.string().c_str(), ec.message().c_str());
      std::abort();
    }
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;  // <temp>/kolt-fuzz-<pid>
};

}  // namespace

const std::filesystem::path& ProcessScratch() {
  static const ScratchFolder folder;
  return folder.path();
}

}  // namespace kolt::fuzz
