// SPDX-License-Identifier: MIT
// kolt extract as whole processes against the tools that lay out the same
// files: cp -r of the tree and tar xf of an uncompressed tar of it, runs
// alternating round by round in the same run, medians. Three trees, made
// in a temporary folder: ~4,000 text files in ~800 folders copied from the
// machine's own documentation and Python library (up to ~60 MB), and 10^4
// and 10^5 tiny files, 100 a folder. Each tree's archives with -m non and
// the default method; kolt at its default threads and -j 1, 2, 4, 8.
// Ratios are the peer's time over kolt's (above 1: kolt is faster) and
// -j 1's time over -j N's. Pin it with taskset; the children inherit the
// cores, which the first line names.
//
//   extract_bench [--rounds R] [--only tree,tiny4,tiny5] [--baseline KOLT]
//
// --baseline: the same kolt rows for another kolt, alternating with this
// one, so a before and after come from one run. Everything is written
// inside a temporary folder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_harness.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs argv without a shell, its output into files of scratch; the wall
// time from fork to reaped, negative when it failed.
double Run(const std::vector<std::string>& argv, const fs::path& scratch) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string out = (scratch / "stdout.txt").string();
  const std::string err = (scratch / "stderr.txt").string();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// A name every archive and host here holds alike.
bool PlainName(const std::string& relative) {
  if (relative.size() > 180) return false;
  for (char c : relative) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-' || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

struct TreeSize {
  long files = 0;
  long folders = 0;
  std::uintmax_t bytes = 0;
};

// Copies regular files from the machine's text trees below root, up to the
// given count and bytes.
TreeSize CopyRealTree(const fs::path& root, long max_files, std::uintmax_t max_bytes) {
  TreeSize size;
  const char* sources[] = {"/usr/share/doc", "/usr/lib/python3", "/usr/share/perl5",
                           "/usr/include"};
  for (const char* source : sources) {
    std::error_code ec;
    fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (size.files >= max_files || size.bytes >= max_bytes) return size;
      std::error_code e2;
      if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
      const std::uintmax_t bytes = it->file_size(e2);
      if (e2 || bytes > (1u << 20)) continue;
      const std::string relative =
          (fs::path(source).filename() / fs::relative(it->path(), source, e2)).generic_string();
      if (e2 || !PlainName(relative)) continue;
      const fs::path to = root / relative;
      if (!fs::exists(to.parent_path())) size.folders += 1;
      fs::create_directories(to.parent_path(), e2);
      if (e2 || !fs::copy_file(it->path(), to, e2) || e2) continue;
      size.files += 1;
      size.bytes += bytes;
    }
  }
  return size;
}

TreeSize MakeTinyTree(const fs::path& root, long count) {
  TreeSize size;
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%ld", i / 100);
    const fs::path folder = root / name;
    if (i % 100 == 0) {
      fs::create_directories(folder);
      size.folders += 1;
    }
    char text[48];
    std::snprintf(text, sizeof text, "tiny file %ld\n", i);
    std::snprintf(name, sizeof name, "f%ld.txt", i % 100);
    kolt::test::WriteFile(folder / name, std::string(text));
    size.files += 1;
    size.bytes += std::strlen(text);
  }
  return size;
}

struct Command {
  std::string name;
  std::vector<std::string> argv;  // the target folder comes last
};

// Each command into a fresh folder, round by round; the median times.
std::vector<double> Alternate(const std::vector<Command>& commands, int rounds,
                              const fs::path& scratch) {
  std::vector<std::vector<double>> times(commands.size());
  const fs::path out = scratch / "out";
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < commands.size(); ++k) {
      fs::remove_all(out);
      fs::create_directories(out);
      std::vector<std::string> argv = commands[k].argv;
      argv.push_back(out.string());
      const double t = Run(argv, scratch);
      if (t < 0) std::fprintf(stderr, "%s failed\n", commands[k].name.c_str());
      times[k].push_back(t);
    }
  }
  fs::remove_all(out);
  std::vector<double> medians;
  for (auto& v : times) medians.push_back(kolt::bench::Median(v));
  return medians;
}

// The kolt rows of one kolt: default threads, then -j 1, 2, 4, 8.
void AddKoltRows(std::vector<Command>& commands, const std::string& kolt, const std::string& label,
                 const std::string& archive) {
  commands.push_back({label + " default", {kolt, "extract", "-q", archive, "-C"}});
  for (const char* j : {"1", "2", "4", "8"}) {
    commands.push_back({label + " -j " + j, {kolt, "extract", "-q", "-j", j, archive, "-C"}});
  }
}

void Report(const std::vector<Command>& commands, const std::vector<double>& t) {
  const double cp = t[0], tar = t[1];
  for (std::size_t k = 2; k < commands.size(); k += 5) {
    std::printf("  %-22s %.3f s   cp/kolt %.2f   tar/kolt %.2f\n", commands[k].name.c_str(), t[k],
                cp / t[k], tar / t[k]);
    for (std::size_t j = k + 1; j < k + 5; ++j) {
      std::printf("  %-22s %.3f s   cp/kolt %.2f   tar/kolt %.2f   -j 1/this %.2f\n",
                  commands[j].name.c_str(), t[j], cp / t[j], tar / t[j], t[k + 1] / t[j]);
    }
  }
  std::printf("  cp -r %.3f s, tar xf %.3f s\n", cp, tar);
}

void Measure(const std::string& title, const TreeSize& size, const fs::path& base, int rounds,
             const std::string& baseline) {
  const std::string kolt = kolt::bench::KoltBeside(KOLT_BIN_DIR);
  const fs::path src = base / "src";
  std::printf("%s: %ld files in %ld folders, %.1f MB\n", title.c_str(), size.files, size.folders,
              static_cast<double>(size.bytes) / 1e6);
  const std::string tar = (base / "tree.tar").string();
  if (Run({"tar", "cf", tar, "-C", src.string(), "root"}, base) < 0) return;
  for (const char* method : {"non", "auto"}) {
    const std::string archive = (base / (std::string(method) + ".kolt")).string();
    if (Run({kolt, "create", "-q", "-m", method, archive, "-C", src.string(), "root"}, base) < 0) {
      return;
    }
    std::vector<Command> commands = {{"cp -r", {"cp", "-r", (src / "root").string()}},
                                     {"tar xf", {"tar", "xf", tar, "-C"}}};
    AddKoltRows(commands, kolt, "kolt", archive);
    if (!baseline.empty()) AddKoltRows(commands, baseline, "baseline", archive);
    std::printf(" -m %s, %d rounds, medians:\n", method, rounds);
    Report(commands, Alternate(commands, rounds, base));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::string only = "tree,tiny4,tiny5";
  std::string baseline;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--baseline") == 0) baseline = argv[i + 1];
  }
  kolt::bench::PrintCores();
  auto wanted = [&](const std::string& row) {
    return ("," + only + ",").find("," + row + ",") != std::string::npos;
  };
  if (wanted("tree")) {
    kolt::test::ScratchDir dir;
    const TreeSize size = CopyRealTree(dir / "src" / "root", 4200, std::uintmax_t{62} << 20);
    Measure("text tree", size, dir.path(), rounds, baseline);
  }
  for (const auto& [row, count] : {std::pair{"tiny4", 10000L}, std::pair{"tiny5", 100000L}}) {
    if (!wanted(row)) continue;
    kolt::test::ScratchDir dir;
    const TreeSize size = MakeTinyTree(dir / "src" / "root", count);
    Measure(std::to_string(count) + " tiny files", size, dir.path(), rounds, baseline);
  }
  return 0;
}
