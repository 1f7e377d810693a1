// SPDX-License-Identifier: MIT
// kolt create -m auto against the methods and tools it is weighed by, as
// whole processes on trees copied from this machine's own files into a
// temporary folder:
//   - "tree": documentation with its gzip files, Python library sources and
//     some ELF programs (about 60 MB);
//   - "text": sources and plain documents only; "binaries": ELF files only;
//   - "small": files of at most 4 KiB, a medium of many small entries.
// On each: kolt create -m lh5, -m auto, an earlier kolt's -m auto (--old,
// a kolt built elsewhere: today's auto before a change) and tar -I pigz -cf,
// all with four coding threads, in interleaved rounds (every command once
// per round, so drift in the machine's load falls on all alike); medians
// of wall and CPU time, ratios, archive sizes. Run it pinned, e.g.
// `taskset -c 6-9 bin/auto_bench --old OTHER/kolt`.
//
// Usage: auto_bench [--quick] [--old KOLT]   (--quick: 3 rounds, default 7)
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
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
using kolt::bench::Median;
using kolt::bench::Spawn;

bool IsElf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::memcmp(magic,
                                          "\x7f"
                                          "ELF",
                                          4) == 0;
}

// Copies regular files below src (sorted walk, links skipped) that take
// into dst under their relative names, until budget bytes; the bytes copied.
std::int64_t Take(const fs::path& src, const fs::path& dst, std::int64_t budget,
                  const std::function<bool(const fs::path&, std::int64_t)>& take) {
  std::error_code ec;
  if (!fs::is_directory(src, ec)) return 0;
  std::vector<fs::path> files;
  for (auto it =
           fs::recursive_directory_iterator(src, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::int64_t used = 0;
  for (const fs::path& f : files) {
    const auto size = static_cast<std::int64_t>(fs::file_size(f, ec));
    if (ec || used + size > budget || !take(f, size)) continue;
    const fs::path to = dst / fs::relative(f, src);
    fs::create_directories(to.parent_path(), ec);
    if (fs::copy_file(f, to, fs::copy_options::overwrite_existing, ec)) used += size;
  }
  return used;
}

bool Py(const fs::path& p, std::int64_t) {
  return p.extension() == ".py";
}
bool Elf(const fs::path& p, std::int64_t) {
  return IsElf(p);
}
bool Plain(const fs::path& p, std::int64_t) {
  return p.extension() != ".gz" && p.extension() != ".png" && !IsElf(p);
}
bool Small(const fs::path&, std::int64_t size) {
  return size > 0 && size <= 4096;
}

const char* const kDoc = "/usr/share/doc";
const std::vector<std::string> kPython = {"/usr/lib/python3", "/usr/lib/python3.11",
                                          "/usr/lib/python3.12", "/usr/lib/python3.13"};
const std::vector<std::string> kPrograms = {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"};

std::int64_t FromAll(const std::vector<std::string>& roots, const fs::path& dst,
                     std::int64_t budget,
                     const std::function<bool(const fs::path&, std::int64_t)>& take) {
  std::int64_t used = 0;
  for (const std::string& r : roots) {
    used += Take(r, dst / fs::path(r).filename(), budget - used, take);
  }
  return used;
}

std::int64_t MakeTree(const std::string& kind, const fs::path& root) {
  const std::int64_t mb = 1 << 20;
  if (kind == "tree") {
    return Take(kDoc, root / "doc", 34 * mb, [](const fs::path&, std::int64_t) { return true; }) +
           FromAll(kPython, root / "python", 22 * mb, Py) +
           FromAll(kPrograms, root / "programs", 6 * mb, Elf);
  }
  if (kind == "text") {
    return FromAll(kPython, root / "python", 14 * mb, Py) + Take(kDoc, root / "doc", 6 * mb, Plain);
  }
  if (kind == "binaries") return FromAll(kPrograms, root / "programs", 20 * mb, Elf);
  return Take(kDoc, root / "doc", 4 * mb, Small) + FromAll(kPython, root / "python", 4 * mb, Small);
}

struct Command {
  std::string label;
  std::vector<std::string> argv;
  fs::path output;
};

struct Timing {
  double wall = 0;  // median seconds
  double cpu = 0;   // median user + system seconds of the child
};

double ChildrenCpu() {
  struct rusage u {};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<Timing> Measure(const std::vector<Command>& commands, int rounds, const fs::path& log) {
  std::vector<std::vector<double>> wall(commands.size()), cpu(commands.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < commands.size(); ++k) {
      fs::remove(commands[k].output);
      const double cpu_before = ChildrenCpu();
      const auto start = std::chrono::steady_clock::now();
      const int status = Spawn(commands[k].argv, log.c_str());
      wall[k].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      cpu[k].push_back(ChildrenCpu() - cpu_before);
      if (status != 0) {
        std::fprintf(stderr, "auto_bench: \"%s\" failed (status %d)\n", commands[k].label.c_str(),
                     status);
        std::exit(1);
      }
    }
  }
  std::vector<Timing> out;
  for (std::size_t k = 0; k < commands.size(); ++k)
    out.push_back({Median(wall[k]), Median(cpu[k])});
  return out;
}

std::vector<std::string> Create(const std::string& kolt, const char* method, const fs::path& out,
                                const fs::path& work, const std::string& tree,
                                const char* jobs = "4") {
  return {kolt, "create", "-q", "-j", jobs, "-m", method, out.string(), "-C", work.string(), tree};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::string old_kolt;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      rounds = 3;
    } else if (std::strcmp(argv[i], "--old") == 0 && i + 1 < argc) {
      old_kolt = argv[++i];
    } else {
      std::fprintf(stderr, "usage: auto_bench [--quick] [--old KOLT]\n");
      return 2;
    }
  }
  const std::string kolt = kolt::bench::KoltBeside(KOLT_BIN_DIR);
  const bool pigz = !kolt::test::FindProgram("pigz").empty();
  kolt::bench::PrintCores();
  std::printf("kolt -j 4 throughout; %d interleaved rounds, medians; earlier kolt: %s; %s\n\n",
              rounds, old_kolt.empty() ? "(none: --old)" : old_kolt.c_str(),
              pigz ? "tar -I pigz" : "(no pigz)");
  kolt::test::ScratchDir scratch;
  const fs::path work = scratch.path();
  const fs::path log = work / "stdout.txt";
  for (const std::string kind : {"tree", "text", "binaries", "small"}) {
    const std::int64_t bytes = MakeTree(kind, work / kind);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(work / kind))
      files += e.is_regular_file();
    std::vector<Command> cs = {
        {"lh5", Create(kolt, "lh5", work / "lh5.kolt", work, kind), work / "lh5.kolt"},
        {"auto", Create(kolt, "auto", work / "auto.kolt", work, kind), work / "auto.kolt"}};
    if (!old_kolt.empty()) {
      cs.push_back({"earlier auto", Create(old_kolt, "auto", work / "old.kolt", work, kind),
                    work / "old.kolt"});
    }
    if (pigz) {
      cs.push_back(
          {"tar -I pigz",
           {"tar", "-I", "pigz", "-cf", (work / "t.tgz").string(), "-C", work.string(), kind},
           work / "t.tgz"});
    }
    const std::vector<Timing> t = Measure(cs, rounds, log);
    std::printf("%s: %zu files, %.1f MB\n", kind.c_str(), files, static_cast<double>(bytes) / 1e6);
    std::printf("  %-14s %9s %9s %14s %11s\n", "", "wall s", "cpu s", "archive bytes", "vs auto");
    const auto auto_size = static_cast<double>(fs::file_size(cs[1].output));
    for (std::size_t k = 0; k < cs.size(); ++k) {
      const auto size = static_cast<double>(fs::file_size(cs[k].output));
      std::printf("  %-14s %9.3f %9.3f %14.0f %+10.4f%%\n", cs[k].label.c_str(), t[k].wall,
                  t[k].cpu, size, (size / auto_size - 1) * 100);
    }
    std::printf("  auto time / lh5 %.2f", t[1].wall / t[0].wall);
    if (!old_kolt.empty()) std::printf(", / earlier auto %.2f", t[1].wall / t[2].wall);
    if (pigz) std::printf(", tar -I pigz / auto %.2f", t.back().wall / t[1].wall);
    std::printf("\n");
    // The archive must not depend on the thread count.
    const fs::path one = work / "auto-1.kolt";
    if (Spawn(Create(kolt, "auto", one, work, kind, "1"), log.c_str()) != 0 ||
        kolt::test::ReadFile(one) != kolt::test::ReadFile(cs[1].output)) {
      std::printf("!! the -j 1 auto archive differs from the -j 4 one\n");
      return 1;
    }
    std::printf("  (auto -j 1 = -j 4, byte for byte)\n\n");
    fs::remove_all(work / kind);
  }
  return 0;
}
