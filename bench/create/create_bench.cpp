// SPDX-License-Identifier: MIT
// kolt create and kolt test on every core, as whole processes, against the
// tools a user would reach for instead, measured in the same run:
//   - a synthetic installer-like tree of about 33 MB (setup programs and
//     libraries, documents, already-compressed cabinets and images, bitmaps)
//     generated into a temporary folder;
//   - kolt create -m auto with -j 1, 2, 4, 8 and all cores (and -m lh5),
//     tar czf and zip -r of the same tree: medians of interleaved rounds,
//     each as a ratio to tar czf (above 1: faster than tar czf);
//   - kolt test with the same job counts of an archive holding the tree
//     eight times (once is too little work to time threads by), and tar tzf
//     of the tree's tar.gz for scale;
//   - the peak resident memory (getrusage of the child, through
//     /usr/bin/time) of kolt create on a tree holding a 1 GiB file, with
//     tar czf beside it.
// Every output goes to a file inside the temporary folder.
//
// Usage: create_bench [--quick] [--no-big]   (--quick: 3 rounds, 128 MiB in
// place of 1 GiB; default 7 rounds); create_bench --tree NEW-FOLDER writes
// only the tree.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/installer_tree.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kolt::bench::Content;
using kolt::bench::Kind;
using kolt::bench::MakeInstallerTree;
using kolt::test::Bytes;

// kolt beside this program (as the build puts them), else the build's.
std::string KoltPath() {
  std::error_code ec;
  fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / "kolt";
  return !ec && fs::exists(beside) ? beside.string() : std::string(KOLT_BIN_DIR) + "/kolt";
}
const std::string kKolt = KoltPath();

struct Outcome {
  double seconds = 0;    // wall time, fork to reaped
  long max_rss_kib = 0;  // the child's peak resident set
  int status = -1;       // exit status, -1 when it did not exit
};

// Runs argv (no shell) in folder cwd, standard output and error to files
// of the scratch folder.
Outcome Run(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& scratch) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string out = (scratch / "stdout.txt").string(), err = (scratch / "stderr.txt").string();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(127);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Outcome r;
  if (pid < 0) return r;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) < 0) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.max_rss_kib = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool Available(const std::string& program) {
  return !kolt::test::FindProgram(program).empty();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A tree of one big file of the same mix (a 64 MiB pattern of text, binary
// and packed stretches, repeated: every method's window is far shorter, so
// the repeats gain nothing) and a few small ones.
void MakeBigTree(const fs::path& root, std::int64_t big) {
  fs::create_directories(root);
  Bytes pattern;
  for (std::uint32_t seed = 1; pattern.size() < (64u << 20); ++seed) {
    Kind kind = seed % 3 == 0 ? Kind::kBinary : seed % 3 == 1 ? Kind::kText : Kind::kPacked;
    Bytes part = Content(kind, 1 << 20, seed);
    pattern.insert(pattern.end(), part.begin(), part.end());
  }
  std::ofstream out(root / "big.bin", std::ios::binary);
  for (std::int64_t left = big; left > 0;) {
    auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(pattern.size())));
    out.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(n));
    left -= static_cast<std::int64_t>(n);
  }
  for (int i = 0; i < 5; ++i) {
    kolt::test::WriteFile(root / ("small" + std::to_string(i) + ".txt"),
                          Content(Kind::kText, 50000, static_cast<std::uint32_t>(i)));
  }
}

// --- Measurements ---------------------------------------------------------------

struct Command {
  std::string label;
  std::vector<std::string> argv;
  fs::path output;  // removed before each run; its size is reported
};

// Medians of `rounds` interleaved rounds (every command once per round, so
// drift in the machine's load touches all alike). Exits on a failed run.
std::map<std::string, double> Measure(const std::vector<Command>& commands, int rounds,
                                      const fs::path& cwd, const fs::path& scratch) {
  std::map<std::string, std::vector<double>> times;
  for (int r = 0; r < rounds; ++r) {
    for (const Command& c : commands) {
      if (!c.output.empty()) fs::remove(c.output);
      Outcome o = Run(c.argv, cwd, scratch);
      if (o.status != 0) {
        std::fprintf(stderr, "create_bench: \"%s\" failed (status %d)\n", c.label.c_str(),
                     o.status);
        std::exit(1);
      }
      times[c.label].push_back(o.seconds);
    }
  }
  std::map<std::string, double> medians;
  for (auto& [label, t] : times) medians[label] = Median(t);
  return medians;
}

std::string JobsLabel(const std::string& jobs) {
  return jobs.empty() ? "all (" + std::to_string(std::thread::hardware_concurrency()) + ")" : jobs;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, big = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--no-big") == 0) {
      big = false;
    } else if (std::strcmp(argv[i], "--tree") == 0 && i + 1 < argc) {
      // Only the tree, into a new folder, to profile or compare by hand.
      fs::path root(argv[++i]);
      if (fs::exists(root)) {
        std::fprintf(stderr, "create_bench: %s exists\n", root.c_str());
        return 2;
      }
      std::printf("%lld bytes\n", static_cast<long long>(MakeInstallerTree(root)));
      return 0;
    } else {
      std::fprintf(stderr, "usage: create_bench [--quick] [--no-big] | --tree NEW-FOLDER\n");
      return 2;
    }
  }
  const int rounds = quick ? 3 : 7;
  kolt::test::ScratchDir scratch;
  const fs::path work = scratch.path();
  const std::int64_t tree_bytes = MakeInstallerTree(work / "tree");
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(work / "tree"))
    files += e.is_regular_file();
  std::printf(
      "Tree: %zu files, %.1f MB (text, binaries, packed data, bitmaps); %d rounds, "
      "medians; %u hardware threads\n\n",
      files, static_cast<double>(tree_bytes) / 1e6, rounds, std::thread::hardware_concurrency());

  // --- create ---
  const std::vector<std::string> job_counts = {"1", "2", "4", "8", ""};
  std::vector<Command> create;
  for (const std::string& jobs : job_counts) {
    std::vector<std::string> a = {kKolt, "create", "-q", "-m", "auto"};
    if (!jobs.empty()) a.insert(a.end(), {"-j", jobs});
    fs::path out = work / ("auto-" + (jobs.empty() ? std::string("all") : jobs) + ".kolt");
    a.insert(a.end(), {out.string(), "-C", "tree", "."});
    create.push_back({"kolt create -m auto -j " + JobsLabel(jobs), a, out});
  }
  create.push_back(
      {"kolt create -m lh5 -j " + JobsLabel(""),
       {kKolt, "create", "-q", "-m", "lh5", (work / "lh5.kolt").string(), "-C", "tree", "."},
       work / "lh5.kolt"});
  create.push_back(
      {"tar czf", {"tar", "czf", (work / "tree.tar.gz").string(), "tree"}, work / "tree.tar.gz"});
  const bool zip = Available("zip");
  if (zip) {
    create.push_back(
        {"zip -r", {"zip", "-r", "-q", (work / "tree.zip").string(), "tree"}, work / "tree.zip"});
  }
  auto medians = Measure(create, rounds, work, work);
  const double tar = medians["tar czf"];
  std::printf("%-34s %10s %14s %14s\n", "create", "median s", "vs tar czf", "archive bytes");
  for (const Command& c : create) {
    double t = medians[c.label];
    std::printf("%-34s %10.3f %13.2fx %14lld\n", c.label.c_str(), t, tar / t,
                static_cast<long long>(fs::file_size(c.output)));
  }
  // Every job count must have written the same archive.
  Bytes one = kolt::test::ReadFile(work / "auto-1.kolt");
  for (const std::string jobs : {"2", "4", "8", "all"}) {
    if (kolt::test::ReadFile(work / ("auto-" + jobs + ".kolt")) != one) {
      std::printf("!! the -j %s archive differs from the -j 1 archive\n", jobs.c_str());
      return 1;
    }
  }
  std::printf("(the -m auto archives of every -j are byte-identical)\n\n");

  // --- test ---
  // The tree's archive is a few hundredths of a second of decoding, too
  // little to time threads by: the tree eight times over instead.
  const fs::path test_archive = work / "tree8.kolt";
  {
    std::vector<std::string> a = {kKolt, "create", "-q", "-m", "auto", test_archive.string()};
    // Eight names for the one tree, so that the archive holds it eight
    // times: one path given twice is stored once.
    for (int i = 1; i <= 8; ++i) {
      const std::string name = "tree-" + std::to_string(i);
      fs::remove(work / name);
      fs::create_directory_symlink("tree", work / name);
      a.push_back(name);
    }
    if (Run(a, work, work).status != 0) {
      std::fprintf(stderr, "create_bench: the test archive could not be made\n");
      return 1;
    }
  }
  std::vector<Command> test;
  for (const std::string& jobs : job_counts) {
    std::vector<std::string> a = {kKolt, "test", "-q"};
    if (!jobs.empty()) a.insert(a.end(), {"-j", jobs});
    a.push_back(test_archive.string());
    test.push_back({"kolt test -j " + JobsLabel(jobs), a, {}});
  }
  test.push_back({"tar tzf (the tree once)", {"tar", "tzf", (work / "tree.tar.gz").string()}, {}});
  auto test_medians = Measure(test, rounds, work, work);
  const double test_one = test_medians["kolt test -j 1"];
  std::printf("%-34s %10s %14s\n", "test (the tree 8 times, 263 MB)", "median s", "vs -j 1");
  for (const Command& c : test) {
    double t = test_medians[c.label];
    std::printf("%-34s %10.3f %13.2fx\n", c.label.c_str(), t, test_one / t);
  }

  // --- peak memory ---
  if (big) {
    const std::int64_t big_bytes = quick ? (128ll << 20) : (1ll << 30);
    fs::path bigtree = work / "bigtree";
    MakeBigTree(bigtree, big_bytes);
    std::printf("\nPeak memory, tree with a %lld MiB file (one run each):\n",
                static_cast<long long>(big_bytes >> 20));
    std::printf("%-34s %10s %14s\n", "", "seconds", "peak RSS MiB");
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"kolt create -m auto -j " + JobsLabel(""),
         {kKolt, "create", "-q", "-m", "auto", (work / "big.kolt").string(), "-C", "bigtree", "."}},
        {"kolt create -m auto -j 1",
         {kKolt, "create", "-q", "-m", "auto", "-j", "1", (work / "big.kolt").string(), "-C",
          "bigtree", "."}},
        {"kolt test -j " + JobsLabel(""), {kKolt, "test", "-q", (work / "big.kolt").string()}},
        {"tar czf", {"tar", "czf", (work / "big.tar.gz").string(), "bigtree"}},
    };
    // Through /usr/bin/time: this program's own pages would count in a
    // child forked from it (the peak is kept across exec).
    const bool gnu_time = fs::exists("/usr/bin/time");
    std::vector<std::pair<std::string, std::vector<std::string>>> all = runs;
    all.push_back({"(floor: true)", {"true"}});
    for (const auto& [label, a] : all) {
      std::vector<std::string> argv_timed = a;
      fs::path report = work / "time.txt";
      if (gnu_time) {
        argv_timed.insert(argv_timed.begin(), {"/usr/bin/time", "-f", "%M", "-o", report.string()});
      }
      Outcome o = Run(argv_timed, work, work);
      long kib = o.max_rss_kib;
      if (gnu_time) {
        std::ifstream in(report);
        for (std::string line; std::getline(in, line);) {
          if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            kib = std::stol(line);
        }
      }
      std::printf("%-34s %10.2f %14.1f%s\n", label.c_str(), o.seconds,
                  static_cast<double>(kib) / 1024.0, o.status == 0 ? "" : "  (failed)");
    }
  }
  return 0;
}
