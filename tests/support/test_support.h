// SPDX-License-Identifier: MIT
// Helpers shared by the tests: scratch folders, files, subprocesses, data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kolt::test {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& s);
Bytes ReadFile(const std::filesystem::path& p);
std::string ReadText(const std::filesystem::path& p);  // the file's bytes as they are
void WriteFile(const std::filesystem::path& p, const Bytes& data);
void WriteFile(const std::filesystem::path& p, const std::string& text);

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Result of running a program directly (no shell).
struct RunResult {
  int exit_code = -1;  // -1 when it could not be started or was killed
  std::string out;     // standard output
  std::string err;     // standard error
};
// Where a child's standard output goes.
enum class ChildOutput {
  kCaptured,    // into RunResult::out
  kClosedPipe,  // a pipe whose reading end is closed before the child starts
};
// Runs argv[0] (searched on PATH) with the given arguments; stdin is input.
// env_overrides are "NAME=value" entries added to the environment. The
// child starts with SIGPIPE's default action, whatever this process does
// with it; a child that stops reading its input early costs this process
// nothing.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {},
                     const std::vector<std::string>& env_overrides = {},
                     const std::filesystem::path& cwd = {},
                     ChildOutput output = ChildOutput::kCaptured);
// Full path of a program on PATH, or empty.
std::string FindProgram(const std::string& name);

// prefix, the number, suffix: the names of many entries or files (built by
// appending: GCC 12 warns falsely about "x" + string).
std::string Numbered(std::string prefix, std::uint32_t n, const char* suffix = "");

// FNV-1a over the bytes, 64 bits: a short pin of a whole stream.
std::uint64_t Fnv1a(const Bytes& b);

// Deterministic test data of a few shapes.
Bytes RandomBytes(std::size_t n, std::uint32_t seed);  // incompressible
Bytes TextBytes(std::size_t n, std::uint32_t seed);    // English-like words
Bytes BinaryBytes(std::size_t n, std::uint32_t seed);  // structured binary (tables, small ints)
Bytes RunBytes(std::size_t n, std::uint32_t seed);     // long runs of few values

// File facts the same way on both hosts: the modification time in POSIX
// seconds, and whether a file is read-only (no write permission at all; the
// read-only attribute on Windows).
std::int64_t ModifiedTime(const std::filesystem::path& p);
void SetModifiedTime(const std::filesystem::path& p, std::int64_t unix_seconds);
bool IsReadOnly(const std::filesystem::path& p);
// Sets or removes an environment variable of this process.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

// True when running inside CI (CI env var set): peers must be present then.
bool InCi();

}  // namespace kolt::test
