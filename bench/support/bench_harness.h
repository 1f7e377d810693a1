// SPDX-License-Identifier: MIT
// What the codec benchmarks share: medians of repeated timings, a codec run
// through the frame over memory, whole-process timing without a shell, and
// the mixed corpus (text, structured binary and incompressible stretches).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archiver/codecs/codecs.h"
#include "platform/streams.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace kolt::bench {

using test::Bytes;

// The kolt beside this benchmark (where the build puts both), else the one
// in build_dir.
inline std::string KoltBeside(const std::string& build_dir) {
  std::error_code ec;
  const std::filesystem::path beside =
      std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "kolt";
  return !ec && std::filesystem::exists(beside) ? beside.string() : build_dir + "/kolt";
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median wall time of runs calls of f, in seconds.
template <typename F>
double MedianSeconds(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return Median(t);
}

// Median wall times of runs calls of each function, the functions called in
// turn (a, b, c, a, b, c, ...), so that a change in the machine's load
// falls on all of them alike and their ratios stay true. A function given
// as empty (no target) is not called and reports 0.
inline std::vector<double> InterleavedMedians(int runs,
                                              const std::vector<std::function<void()>>& fs) {
  std::vector<std::vector<double>> t(fs.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < fs.size(); ++k) {
      if (!fs[k]) continue;
      auto start = std::chrono::steady_clock::now();
      fs[k]();
      t[k].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::vector<double> out;
  for (auto& v : t) out.push_back(v.empty() ? 0 : Median(v));
  return out;
}

// The whole coded stream of plain under encoder; the budget allows growth.
inline Bytes EncodeWith(void (*encoder)(CodecFrame&), const Bytes& plain) {
  TMemoryStream src(plain), dst;
  auto n = static_cast<std::int32_t>(plain.size());
  CodecFrame frame(src, dst, n, {.expanding = false, .output_margin = -n - 64});
  encoder(frame);
  frame.Flush();
  return std::move(dst.Bytes());
}

// The output of decoder on coded, asked for size bytes.
inline Bytes DecodeWith(void (*decoder)(CodecFrame&, std::int32_t), const Bytes& coded,
                        std::size_t size) {
  TMemoryStream src(coded), dst;
  dst.Bytes().reserve(size + 256);
  CodecFrame frame(src, dst, static_cast<std::int32_t>(coded.size()), {.expanding = true});
  decoder(frame, static_cast<std::int32_t>(size));
  frame.Flush();
  return std::move(dst.Bytes());
}

// Streams over memory that cost no more than the copy a caller would make
// anyway: the source reads from bytes it does not own, the sink writes into
// a buffer allocated once (as a decoder's output buffer would be). Both
// offer the frame their memory (TStream::Lend, TStream::Room), as the API's
// span streams do. With
// them an in-process timing of a codec through the frame measures the codec
// and the frame, as the peers' timings measure a decode into a buffer.
class SpanSource : public TStream {
 public:
  explicit SpanSource(const Bytes& bytes) : bytes_(bytes) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const auto n = static_cast<std::size_t>(
        std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(bytes_.size() - pos_)));
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  const std::uint8_t* Lend(std::int64_t count, std::int64_t& got) override {
    got = std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(bytes_.size() - pos_));
    const std::uint8_t* at = bytes_.data() + pos_;
    pos_ += static_cast<std::size_t>(got);
    return at;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return -1; }

 private:
  const Bytes& bytes_;
  std::size_t pos_ = 0;
};

class BufferSink : public TStream {
 public:
  explicit BufferSink(std::size_t capacity) : bytes_(capacity) {}
  void Rewind() { pos_ = 0; }
  std::size_t size() const { return pos_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const auto n = static_cast<std::size_t>(
        std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(bytes_.size() - pos_)));
    if (buffer != bytes_.data() + pos_) std::memcpy(bytes_.data() + pos_, buffer, n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::uint8_t* Room(std::int64_t count) override {
    return count >= 0 && static_cast<std::size_t>(count) <= bytes_.size() - pos_
               ? bytes_.data() + pos_
               : nullptr;
  }
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return -1; }

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
};

// Decodes coded into sink (rewound first), asked for size bytes.
inline void DecodeInto(void (*decoder)(CodecFrame&, std::int32_t), const Bytes& coded,
                       std::size_t size, BufferSink& sink) {
  SpanSource src(coded);
  sink.Rewind();
  CodecFrame frame(src, sink, static_cast<std::int32_t>(coded.size()), {.expanding = true});
  decoder(frame, static_cast<std::int32_t>(size));
  frame.Flush();
}

// Runs argv without a shell, standard output to out_path (a file the
// benchmark made); standard error is the benchmark's own. Its exit status,
// or -1.
inline int Spawn(const std::vector<std::string>& argv, const char* out_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs argv without a shell with its standard output into a pipe that this
// process drains, as a consumer of the output would: the time a tool takes
// to hand over its output, without a device or a file behind it. Its exit
// status, or -1.
inline int SpawnToPipe(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  static thread_local std::vector<char> sink(1 << 16);
  while (read(fds[0], sink.data(), sink.size()) > 0) {
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One line naming the machine's cores and the ones this process may run
// on (as `taskset` left them), for the head of every benchmark's report.
inline void PrintCores() {
  std::string pinned;
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &set)) continue;
      int last = c;
      while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
      char range[32];
      if (last > c) {
        std::snprintf(range, sizeof range, "%s%d-%d", pinned.empty() ? "" : ",", c, last);
      } else {
        std::snprintf(range, sizeof range, "%s%d", pinned.empty() ? "" : ",", c);
      }
      pinned.append(range);
      c = last;
    }
  }
#endif
  std::printf("machine: %ld cores online; this run on cores %s\n", sysconf(_SC_NPROCESSORS_ONLN),
              pinned.empty() ? "(unknown)" : pinned.c_str());
}

// "name x.xx" with the ratio a / b, or "name -" when b was not measured.
inline std::string Ratio(const char* name, double a, double b) {
  char buf[96];
  if (b > 0) {
    std::snprintf(buf, sizeof buf, "%s %.2f", name, a / b);
  } else {
    std::snprintf(buf, sizeof buf, "%s -", name);
  }
  return buf;
}

struct Corpus {
  std::string name;
  Bytes plain;
};

// The options the codec benchmarks share: --quick, --kolt PATH (the kolt
// program to time) and files whose contents are corpora of their own, each
// named by its file name. The corpora read, none without files.
inline std::vector<Corpus> ParseCorpusArguments(int argc, char** argv, bool& quick,
                                                std::string& kolt_tool) {
  std::vector<Corpus> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--kolt") == 0 && i + 1 < argc) {
      kolt_tool = argv[++i];
    } else {
      const std::filesystem::path path(argv[i]);
      files.push_back({path.filename().string(), test::ReadFile(path)});
    }
  }
  return files;
}

// Text, structured binary and incompressible stretches in turn.
inline Bytes Mixed(std::size_t total) {
  Bytes data;
  for (std::uint32_t seed = 1; data.size() < total; ++seed) {
    Bytes part = seed % 3 == 0   ? test::BinaryBytes(300000, seed)
                 : seed % 3 == 1 ? test::TextBytes(400000, seed)
                                 : test::RandomBytes(120000, seed);
    data.insert(data.end(), part.begin(), part.end());
  }
  data.resize(total);
  return data;
}

}  // namespace kolt::bench
