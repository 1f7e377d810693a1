// SPDX-License-Identifier: MIT
// How kolt scales with threads, as whole processes pinned to cores: for
// N = 1, 2, 4, 8 (those the pinned set holds) each command runs with -j N
// on N cores, and its ratio is the time of -j 1 on one core over the time
// of -j N, the runs alternating round by round in the same run, medians.
//   - kolt test of the installer tree eight times over (3,328 entries),
//     and its ceiling: N copies of -j 1 at once, one a core, whose N times
//     the work over their time is the most -j N could reach;
//   - kolt create -m lh5 of the tree (the archives of every N compared);
//   - kolt extract of the tree (-j N when kolt extract takes it, else one
//     thread), next to tar xzf of the tree's tar.gz on the same cores;
//   - kolt test of an archive of many tiny entries, at each N and at every
//     pinned core.
// With --baseline OTHER-KOLT the same rows are measured for that kolt too,
// alternating with this one, so a before and after come from one run.
//
//   jobs_bench [--quick] [--rounds R] [--cores 2,3,4,...] [--tiny COUNT]
//              [--baseline KOLT] [--only test,create,extract,tiny]
//   jobs_bench --tiny-archive NEW-FILE COUNT
//
// --cores: the cores to pin to, in the order N takes them (default: the
// cores this process may run on). --tiny 0 skips the tiny-entry row;
// --only measures just the rows named; --tiny-archive only writes the
// tiny-entry archive.
// busy: the CPU time of a run over its wall time times its cores; below
// 100 % its threads waited, or the cores were busy with other work.
// Everything is written inside a temporary folder.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archiver/common/archive_format.h"
#include "bench/support/installer_tree.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kolt::test::Bytes;

std::string KoltBeside() {
  std::error_code ec;
  fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / "kolt";
  return !ec && fs::exists(beside) ? beside.string() : std::string(KOLT_BIN_DIR) + "/kolt";
}

// Runs argv (no shell) in cwd on the given cores, output to files of
// scratch; the wall time from fork to reaped, or a negative time when it
// failed. cpu_seconds (if given) receives the child's user and system time.
double RunPinned(const std::vector<std::string>& argv, const std::vector<int>& cores,
                 const fs::path& cwd, const fs::path& scratch, double* cpu_seconds = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string out = (scratch / "stdout.txt").string();
  const std::string err = (scratch / "stderr.txt").string();
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0 ||
        ::sched_setaffinity(0, sizeof set, &set) != 0) {
      ::_exit(127);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) < 0) return -1;
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (cpu_seconds != nullptr) {
    *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string CoreList(const std::vector<int>& cores) {
  std::string s;
  for (int c : cores) {
    if (!s.empty()) s += ',';
    s += std::to_string(c);
  }
  return s;
}

std::vector<int> AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) cores.push_back(c);
    }
  }
  return cores;
}

// One copy of argv on each of `cores`, all started at once, each with its
// own output files; the wall time until the last is reaped (negative when
// one failed), their CPU time summed.
double RunCopies(const std::vector<std::string>& argv, const std::vector<int>& cores,
                 const fs::path& cwd, const fs::path& scratch, double* cpu_seconds) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> outs, errs;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    outs.push_back((scratch / ("stdout-" + std::to_string(i) + ".txt")).string());
    errs.push_back((scratch / ("stderr-" + std::to_string(i) + ".txt")).string());
  }
  auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cores[i], &set);
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(outs[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(errs[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0 ||
          ::sched_setaffinity(0, sizeof set, &set) != 0) {
        ::_exit(127);
      }
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (pid > 0) pids.push_back(pid);
  }
  bool ok = pids.size() == cores.size();
  double cpu = 0;
  for (pid_t pid : pids) {
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ok = false;
    }
    cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *cpu_seconds = cpu;
  return ok ? s : -1;
}

// One timed command: argv on `cores`.
struct Job {
  std::string label;
  std::vector<std::string> argv;
  std::vector<int> cores;
  fs::path clear;       // removed (file or folder) before each run
  bool copies = false;  // one copy of argv on each core at once (RunCopies)
};

struct Timing {
  double wall = 0;  // median seconds
  // Median CPU time over wall time times the cores: the share of its cores
  // the run kept busy (below 1: threads idle, or the cores busy elsewhere).
  double busy = 0;
};

// Medians of `rounds` rounds, every job once per round in turn.
std::vector<Timing> Alternate(const std::vector<Job>& jobs, int rounds, const fs::path& cwd,
                              const fs::path& scratch) {
  std::vector<std::vector<double>> t(jobs.size()), b(jobs.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      std::error_code ec;
      if (!jobs[k].clear.empty()) fs::remove_all(jobs[k].clear, ec);
      double cpu = 0;
      double s = jobs[k].copies ? RunCopies(jobs[k].argv, jobs[k].cores, cwd, scratch, &cpu)
                                : RunPinned(jobs[k].argv, jobs[k].cores, cwd, scratch, &cpu);
      if (s < 0) {
        std::fprintf(stderr, "jobs_bench: \"%s\" failed\n", jobs[k].label.c_str());
        std::exit(1);
      }
      t[k].push_back(s);
      b[k].push_back(cpu / (s * static_cast<double>(jobs[k].cores.size())));
    }
  }
  std::vector<Timing> m;
  for (std::size_t k = 0; k < jobs.size(); ++k) m.push_back({Median(t[k]), Median(b[k])});
  return m;
}

// An archive of `count` stored entries of 1 to 16 bytes, written directly.
void WriteTinyArchive(const fs::path& path, std::uint32_t count) {
  std::ofstream out(path, std::ios::binary);
  kolt::TArchiveHeader h;
  h.Magic = kolt::kArchiveMagic;
  h.MethodID = {'R', 'L', 'E'};
  h.ArchiveType = kolt::caMulti;
  std::int64_t total = 0;
  std::uint8_t head[kolt::kArchiveHeaderSize];
  out.write(reinterpret_cast<const char*>(head), sizeof head);  // patched below
  std::uint8_t entry[kolt::kEntryHeaderSize];
  for (std::uint32_t i = 0; i < count; ++i) {
    char name[32];
    int len = std::snprintf(name, sizeof name, "d%03u\\f%07u.txt", i / 1000, i);
    std::string data;
    const std::uint32_t n = 1 + i % 16;
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      data += static_cast<char>('a' + (i + k) % 26);
      sum += static_cast<std::uint8_t>(data.back());
    }
    kolt::TEntryHeader e;
    e.NameLength = static_cast<std::uint8_t>(len);
    e.DateTime = 0x5A216000;
    e.Attributes = 0x20;
    e.OriginalSize = static_cast<std::int32_t>(n);
    e.CompressedSize = static_cast<std::int32_t>(n);
    e.Method = kolt::kMethodStored;
    e.Checksum = static_cast<std::int32_t>(sum);
    kolt::EncodeEntryHeader(e, entry);
    out.write(reinterpret_cast<const char*>(entry), sizeof entry);
    out.write(name, len);
    out.write(data.data(), static_cast<std::streamsize>(n));
    total += n;
  }
  h.TotalSize = static_cast<std::int32_t>(total);
  kolt::EncodeArchiveHeader(h, head);
  out.seekp(0);
  out.write(reinterpret_cast<const char*>(head), sizeof head);
}

// Whether this kolt's extract takes -j: its help lists the option.
bool ExtractTakesJobs(const std::string& kolt, const fs::path& work) {
  std::vector<int> any = AllowedCores();
  any.resize(1);
  if (RunPinned({kolt, "extract", "--help"}, any, work, work) < 0) return false;
  const std::string help = kolt::test::ReadText(work / "stdout.txt");
  return help.find(" -j,") != std::string::npos || help.find("--jobs") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int rounds = 0;
  std::vector<int> cores = AllowedCores();
  std::uint32_t tiny = 1000000;
  std::vector<std::string> kolts = {KoltBeside()};
  std::string only;  // comma-separated rows to measure; empty: all
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--tiny" && i + 1 < argc) {
      tiny = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--tiny-archive" && i + 2 < argc) {
      // Only the tiny-entry archive, to profile or compare by hand.
      const fs::path path(argv[++i]);
      if (fs::exists(path)) {
        std::fprintf(stderr, "jobs_bench: %s exists\n", path.c_str());
        return 2;
      }
      WriteTinyArchive(path, static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
      return 0;
    } else if (a == "--only" && i + 1 < argc) {
      only.assign(1, ',').append(argv[++i]).append(1, ',');
    } else if (a == "--baseline" && i + 1 < argc) {
      kolts.push_back(fs::absolute(argv[++i]).string());
    } else if (a == "--cores" && i + 1 < argc) {
      cores.clear();
      for (char* p = argv[++i]; *p;) {
        cores.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
      }
    } else {
      std::fprintf(stderr,
                   "usage: jobs_bench [--quick] [--rounds R] [--cores LIST] [--tiny COUNT] "
                   "[--baseline KOLT] [--only test,create,extract,tiny]\n");
      return 2;
    }
  }
  if (rounds <= 0) rounds = quick ? 3 : 7;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows show as they are measured
  if (quick && tiny > 100000) tiny = 100000;
  if (cores.empty()) {
    std::fprintf(stderr, "jobs_bench: no cores to pin to\n");
    return 2;
  }
  auto wanted = [&only](const char* row) {
    std::string key(1, ',');
    key.append(row).append(1, ',');
    return only.empty() || only.find(key) != std::string::npos;
  };
  std::vector<unsigned> counts;
  for (unsigned n : {1u, 2u, 4u, 8u}) {
    if (n <= cores.size()) counts.push_back(n);
  }
  auto first = [&](unsigned n) { return std::vector<int>(cores.begin(), cores.begin() + n); };

  kolt::test::ScratchDir scratch;
  const fs::path work = scratch.path();
  kolt::bench::MakeInstallerTree(work / "tree");
  const fs::path tree8 = work / "tree8.kolt", tree1 = work / "tree.kolt";
  {
    std::vector<std::string> a = {kolts[0], "create", "-q", "-m", "auto", tree8.string()};
    // Eight names for the one tree, so that the archive holds it eight
    // times: one path given twice is stored once.
    for (int i = 1; i <= 8; ++i) {
      const std::string name = "tree-" + std::to_string(i);
      fs::remove(work / name);
      fs::create_directory_symlink("tree", work / name);
      a.push_back(name);
    }
    if (RunPinned(a, cores, work, work) < 0 ||
        RunPinned({kolts[0], "create", "-q", "-m", "auto", tree1.string(), "tree"}, cores, work,
                  work) < 0 ||
        RunPinned({"tar", "czf", (work / "tree.tar.gz").string(), "tree"}, cores, work, work) < 0) {
      std::fprintf(stderr, "jobs_bench: the archives could not be made\n");
      return 1;
    }
  }
  const fs::path tiny_archive = work / "tiny.kolt";
  if (tiny > 0) WriteTinyArchive(tiny_archive, tiny);

  std::printf("Machine: %u hardware threads; pinned cores, in order: %s; %d rounds, medians\n",
              std::thread::hardware_concurrency(), CoreList(cores).c_str(), rounds);
  for (std::size_t k = 0; k < kolts.size(); ++k) {
    std::printf("kolt %c: %s\n", static_cast<char>('A' + k), kolts[k].c_str());
  }
  std::printf("ratio: time of -j 1 on core %d over time of -j N on the first N cores\n\n",
              cores[0]);

  // --- test, create: -j N on N cores against -j 1 on one ---
  struct Row {
    const char* key;  // its name for --only
    std::string name;
    std::vector<std::string> (*args)(const std::string& kolt, unsigned n, const fs::path& work);
    bool writes;  // its output file is compared across N
    // Also N copies of -j 1 at once, one a core: N times the work with no
    // sharing at all, the most -j N can reach on these cores as they are
    // (shared caches, memory, clock, the other work on the machine).
    bool ceiling;
  };
  const Row rows[] = {
      {"test", "test, tree x8 (3,328 entries)",
       [](const std::string& k, unsigned n, const fs::path& w) {
         return std::vector<std::string>{
             k, "test", "-q", "-j", std::to_string(n), (w / "tree8.kolt").string()};
       },
       false, true},
      {"create", "create -m lh5, the tree",
       [](const std::string& k, unsigned n, const fs::path& w) {
         return std::vector<std::string>{
             k,
             "create",
             "-q",
             "-m",
             "lh5",
             "-j",
             std::to_string(n),
             (w / ("lh5-" + std::to_string(n) + "-" + std::to_string(k.size()) + ".kolt")).string(),
             "tree"};
       },
       true, false},
  };
  std::printf("%-32s %-5s %-10s %10s %8s %8s %6s\n", "work", "kolt", "-j N", "median s", "ratio",
              "goal", "busy");
  for (const Row& row : rows) {
    if (!wanted(row.key)) continue;
    std::vector<Job> jobs;
    for (std::size_t k = 0; k < kolts.size(); ++k) {
      for (unsigned n : counts) {
        std::vector<std::string> a = row.args(kolts[k], n, work);
        jobs.push_back({row.name, a, first(n), row.writes ? fs::path(a[7]) : fs::path()});
      }
    }
    const std::size_t plain = jobs.size();
    if (row.ceiling) {
      for (unsigned n : counts) {
        if (n > 1) jobs.push_back({row.name, row.args(kolts[0], 1, work), first(n), {}, true});
      }
    }
    std::vector<Timing> m = Alternate(jobs, rounds, work, work);
    for (std::size_t k = 0; k < kolts.size(); ++k) {
      const double one = m[k * counts.size()].wall;
      for (std::size_t i = 0; i < counts.size(); ++i) {
        const double t = m[k * counts.size() + i].wall;
        const double busy = m[k * counts.size() + i].busy;
        std::printf("%-32s %-5c %-10s %10.3f %7.2fx %7.2fx %5.0f%%\n", row.name.c_str(),
                    static_cast<char>('A' + k),
                    (std::to_string(counts[i]) + " on " + std::to_string(counts[i]) + "c").c_str(),
                    t, one / t, 0.8 * counts[i], 100 * busy);
      }
    }
    // The ceiling: N runs' work in the time of these copies, over -j 1's.
    for (std::size_t i = plain; i < jobs.size(); ++i) {
      const auto n = static_cast<double>(jobs[i].cores.size());
      std::printf("%-32s %-5c %-10s %10.3f %7.2fx %8s %5.0f%%\n", "  ceiling: copies of -j 1", 'A',
                  (std::to_string(jobs[i].cores.size()) + " x -j 1").c_str(), m[i].wall,
                  n * m[0].wall / m[i].wall, "", 100 * m[i].busy);
    }
    if (row.writes) {
      Bytes one = kolt::test::ReadFile(jobs[0].argv[7]);
      for (const Job& j : jobs) {
        if (kolt::test::ReadFile(j.argv[7]) != one) {
          std::printf("!! %s differs from %s\n", j.argv[7].c_str(), jobs[0].argv[7].c_str());
          return 1;
        }
      }
      std::printf("(every archive of this row is byte-identical)\n");
    }
  }

  // --- extract against tar xzf on the same cores ---
  if (wanted("extract")) {
    std::printf("\n%-32s %-5s %-10s %10s %12s %8s\n", "extract, the tree", "kolt", "cores",
                "median s", "tar xzf / it", "goal");
    std::vector<Job> jobs;
    std::vector<bool> takes_jobs;
    for (const std::string& k : kolts) takes_jobs.push_back(ExtractTakesJobs(k, work));
    for (unsigned n : counts) {
      fs::path tar_out = work / ("x-tar-" + std::to_string(n));
      jobs.push_back({"tar xzf",
                      {"tar", "xzf", (work / "tree.tar.gz").string(), "-C", tar_out.string()},
                      first(n),
                      tar_out});
      for (std::size_t k = 0; k < kolts.size(); ++k) {
        fs::path out = work / ("x-" + std::to_string(k) + "-" + std::to_string(n));
        std::vector<std::string> a = {kolts[k], "extract", "-q"};
        if (takes_jobs[k]) a.insert(a.end(), {"-j", std::to_string(n)});
        a.insert(a.end(), {"-C", out.string(), tree1.string()});
        jobs.push_back({"kolt extract", a, first(n), out});
      }
    }
    // Each output folder is made anew before its run (untimed): tar xzf -C
    // wants it to exist.
    std::vector<std::vector<double>> t(jobs.size());
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::error_code ec;
        fs::remove_all(jobs[i].clear, ec);
        fs::create_directories(jobs[i].clear);
        double s = RunPinned(jobs[i].argv, jobs[i].cores, work, work);
        if (s < 0) {
          std::fprintf(stderr, "jobs_bench: \"%s\" failed\n", jobs[i].label.c_str());
          return 1;
        }
        t[i].push_back(s);
      }
    }
    const std::size_t per = 1 + kolts.size();
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const double tar = Median(t[i * per]);
      std::printf("%-32s %-5s %-10u %10.3f %12s %8s\n", "tar xzf", "-", counts[i], tar, "1.00x",
                  "");
      for (std::size_t k = 0; k < kolts.size(); ++k) {
        const double s = Median(t[i * per + 1 + k]);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2fx", tar / s);
        std::printf("%-32s %-5c %-10u %10.3f %12s %8s\n",
                    takes_jobs[k] ? "kolt extract -j N" : "kolt extract (one thread)",
                    static_cast<char>('A' + k), counts[i], s, ratio, "5.00x");
      }
    }
  }

  // --- many tiny entries ---
  if (tiny > 0 && wanted("tiny")) {
    std::vector<unsigned> tiny_counts = counts;
    if (cores.size() > counts.back()) tiny_counts.push_back(static_cast<unsigned>(cores.size()));
    std::vector<Job> jobs;
    for (const std::string& k : kolts) {
      for (unsigned n : tiny_counts) {
        jobs.push_back({"test tiny",
                        {k, "test", "-q", "-j", std::to_string(n), tiny_archive.string()},
                        first(n),
                        {}});
      }
    }
    std::vector<Timing> m = Alternate(jobs, quick ? 3 : 5, work, work);
    std::printf("\n%-32s %-5s %-10s %10s %8s %8s %6s\n",
                ("test, " + std::to_string(tiny) + " tiny entries").c_str(), "kolt", "-j N",
                "median s", "ratio", "goal", "busy");
    for (std::size_t k = 0; k < kolts.size(); ++k) {
      const double one = m[k * tiny_counts.size()].wall;
      for (std::size_t i = 0; i < tiny_counts.size(); ++i) {
        const double t = m[k * tiny_counts.size() + i].wall;
        const double busy = m[k * tiny_counts.size() + i].busy;
        std::printf("%-32s %-5c %-10s %10.3f %7.2fx %7.2fx %5.0f%%\n", "",
                    static_cast<char>('A' + k),
                    (std::to_string(tiny_counts[i]) + " on " + std::to_string(tiny_counts[i]) + "c")
                        .c_str(),
                    t, one / t, 1.0, 100 * busy);
      }
    }
  }
  return 0;
}
