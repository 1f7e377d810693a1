// SPDX-License-Identifier: MIT
// Peak memory of kolt on an archive of 1,000,000 entries: list, list
// --json, test (all cores and -j 1), test --json, convert to .tar and .zip,
// add of one file (all cores and -j 1), delete of one entry, and extract,
// each run as the built kolt in a process of its own,
// its peak resident set taken from wait4. Every one should stay under
// 64 MiB, however many entries the archive holds. Wall time is printed
// beside it, and convert to .zip as a ratio to convert to .tar.
//
// The archive is written straight into a temporary folder: mostly empty
// entries (so extract writes a million files but few data blocks), one in
// sixteen with a short run-length coded text, in 1,000 folders. add and
// delete change a copy of it, made afresh before each.
//
//   memory_bench [--entries N] [--kolt PATH] [--no-extract]
//
// --kolt measures another kolt (an older build, to compare); everything it
// writes stays in the temporary folder, removed at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/api/raw_codec.h"
#include "archiver/common/archive_format.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kolt::test::Bytes;

struct Outcome {
  double seconds = 0;  // wall time, fork to reaped
  long peak_kib = 0;   // the child's peak resident set
  int status = -1;     // exit status; -1 when it did not exit
};

// Runs argv (no shell), standard output and error into files of scratch.
Outcome Run(const std::vector<std::string>& argv, const fs::path& scratch) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string out = (scratch / "stdout.txt").string();
  const std::string err = (scratch / "stderr.txt").string();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Outcome r;
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  }
  return r;
}

// Writes the archive of n entries in pieces; returns its size.
std::int64_t WriteArchive(const fs::path& path, long n) {
  Bytes text;
  for (int i = 0; i < 64; ++i)
    text.push_back(static_cast<std::uint8_t>("aaaabbbbccccdddd"[i % 16]));
  const Bytes coded = kolt::api::encode(kolt::api::Method::kRle, text);
  std::uint32_t text_sum = 0;
  for (std::uint8_t b : text) text_sum += b;
  const long coded_entries = (n + 15) / 16;
  const std::uint32_t total = static_cast<std::uint32_t>(coded_entries * 64);

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  kolt::TArchiveHeader header;
  header.Magic = kolt::kArchiveMagic;
  for (int i = 0; i < 3; ++i) header.MethodID[i] = "RLE"[i];
  header.TotalSize = static_cast<std::int32_t>(total);
  header.ArchiveType = 1;
  std::uint8_t raw[kolt::kArchiveHeaderSize];
  kolt::EncodeArchiveHeader(header, raw);
  std::fwrite(raw, 1, sizeof raw, f);
  std::int64_t size = sizeof raw;
  Bytes chunk;
  for (long i = 0; i < n; ++i) {
    // The last entry is coded, so TotalSize is reached only after it.
    const bool has_data = i % 16 == 15 || i == n - 1;
    char name[40];
    std::snprintf(name, sizeof name, "d%03ld\\f%07ld.txt", i % 1000, i);
    kolt::TEntryHeader e;
    e.NameLength = static_cast<std::uint16_t>(std::strlen(name));
    e.DateTime = 0x20216000;
    e.Attributes = 0x20;
    e.OriginalSize = has_data ? 64 : 0;
    e.CompressedSize = has_data ? static_cast<std::int32_t>(coded.size()) : 0;
    e.Method = has_data ? 1 : 0;
    e.Checksum = has_data ? static_cast<std::int32_t>(text_sum) : 0;
    std::uint8_t entry[kolt::kEntryHeaderSize];
    kolt::EncodeEntryHeader(e, entry);
    chunk.insert(chunk.end(), entry, entry + sizeof entry);
    chunk.insert(chunk.end(), name, name + e.NameLength);
    if (has_data) chunk.insert(chunk.end(), coded.begin(), coded.end());
    if (chunk.size() > (1 << 20) || i == n - 1) {
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      size += static_cast<std::int64_t>(chunk.size());
      chunk.clear();
    }
  }
  std::fclose(f);
  return size;
}

std::string DefaultKolt() {
  std::error_code ec;
  fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / "kolt";
  return !ec && fs::exists(beside) ? beside.string() : std::string(KOLT_BIN_DIR) + "/kolt";
}

}  // namespace

int main(int argc, char** argv) {
  long entries = 1000000;
  std::string kolt = DefaultKolt();
  bool extract = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--entries" && i + 1 < argc) {
      entries = std::atol(argv[++i]);
    } else if (a == "--kolt" && i + 1 < argc) {
      kolt = argv[++i];
    } else if (a == "--no-extract") {
      extract = false;
    } else {
      std::fprintf(stderr, "usage: memory_bench [--entries N] [--kolt PATH] [--no-extract]\n");
      return 2;
    }
  }
  kolt::test::ScratchDir dir;
  const fs::path archive = dir / "many.kolt";
  std::int64_t size = WriteArchive(archive, entries);
  if (size < 0) {
    std::fprintf(stderr, "memory_bench: cannot write the archive\n");
    return 1;
  }
  std::printf("kolt: %s\narchive: %ld entries, %lld bytes\n\n", kolt.c_str(), entries,
              static_cast<long long>(size));
  struct Command {
    const char* label;
    std::vector<std::string> args;
    bool on_copy = false;  // changes its archive: runs on a fresh copy
  };
  const std::string a = archive.string();
  const fs::path copy = dir / "copy.kolt";
  const std::string c = copy.string();
  const fs::path added = dir / "added.txt";
  kolt::test::WriteFile(added, std::string("one more entry\n"));
  std::vector<Command> commands = {
      {"list", {"list", a}},
      {"list --json", {"list", "--json", a}},
      {"test", {"test", "-q", a}},
      {"test -j 1", {"test", "-q", "-j", "1", a}},
      {"test --json", {"test", "--json", a}},
      {"convert .tar", {"convert", "-q", a, (dir / "out.tar").string()}},
      {"convert .zip", {"convert", "-q", a, (dir / "out.zip").string()}},
      {"add", {"add", "-q", c, added.string()}, true},
      {"add -j 1", {"add", "-q", "-j", "1", c, added.string()}, true},
      {"delete", {"delete", "-q", c, "d500/f0500500.txt"}, true},
  };
  if (extract) {
    commands.push_back({"extract", {"extract", "-q", "-C", (dir / "tree").string(), a}});
  }
  constexpr long kLimitKib = 64 * 1024;
  std::printf("%-14s %10s %10s %7s %s\n", "command", "peak MiB", "seconds", "status", "");
  double tar_seconds = 0;
  int over = 0;
  for (Command& command : commands) {
    std::error_code ec;
    if (command.on_copy) fs::copy_file(archive, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "memory_bench: cannot copy the archive: %s\n", ec.message().c_str());
      return 1;
    }
    command.args.insert(command.args.begin(), kolt);
    Outcome r = Run(command.args, dir.path());
    bool fits = r.peak_kib < kLimitKib;
    over += fits ? 0 : 1;
    std::printf("%-14s %10.1f %10.2f %7d %s", command.label, r.peak_kib / 1024.0, r.seconds,
                r.status, fits ? "under 64 MiB" : "OVER 64 MiB");
    if (std::string(command.label) == "convert .tar") tar_seconds = r.seconds;
    if (std::string(command.label) == "convert .zip" && tar_seconds > 0) {
      std::printf("  (%.2fx the time of .tar)", r.seconds / tar_seconds);
    }
    std::printf("\n");
    std::fflush(stdout);
    fs::remove(dir / "out.tar", ec);
    fs::remove(dir / "out.zip", ec);
    fs::remove(copy, ec);
    fs::remove_all(dir / "tree", ec);
  }
  return over == 0 ? 0 : 1;
}
