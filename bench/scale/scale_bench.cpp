// SPDX-License-Identifier: MIT
// Expansion at scale: an archive of 2 GiB less one entry, and one of
// 100,000 small entries, each synthesised while it is read (nothing of the
// archive is stored), expanded by ExpandArchiveStream into one scratch file
// that every entry replaces. Reports the peak resident memory of each run
// (VmHWM, reset before it) and its speed, next to a plain copy of the same
// bytes into the same file, file by file, measured in the same run.
//
//   scale_bench [--quick]     (--quick: small sizes, for a smoke run)
//
// Memory must not grow with the archive: the large runs at 256 MiB, 1 GiB
// and 2 GiB should show the same peak, and the same speed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "archiver/codecs/codecs.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kolt::test::Bytes;

// --- The synthetic archive ---------------------------------------------------

// Entries alternate between stored and run-length coded. Every stored entry
// holds `repeat` copies of one plain block, every coded entry the same
// number of copies of that block's code, which decodes to the same copies
// because the block neither starts with the marker nor ends in its first
// byte. Offsets are computed, so the stream needs no table per entry.
class SyntheticArchive : public kolt::TStream {
 public:
  SyntheticArchive(const Bytes& block, const Bytes& code, std::uint32_t entries,
                   std::uint32_t repeat)
      : block_(block), code_(code), entries_(entries), repeat_(repeat) {
    stored_size_ = block_.size() * repeat_;
    coded_size_ = code_.size() * repeat_;
    pair_size_ = 2 * (kolt::kEntryHeaderSize + kNameLength) + stored_size_ + coded_size_;
    std::uint32_t sum = 0;
    for (std::uint8_t b : block_) sum += b;
    checksum_ = sum * repeat_;
    std::uint64_t total = static_cast<std::uint64_t>(stored_size_) * entries_;
    kolt::TArchiveHeader h;
    h.Magic = kolt::kArchiveMagic;
    h.MethodID = {'R', 'L', 'E'};
    h.TotalSize = static_cast<std::int32_t>(std::min<std::uint64_t>(total, 0x7FFFFFFF));
    h.ArchiveType = kolt::caMulti;
    kolt::EncodeArchiveHeader(h, header_);
    size_ = kolt::kArchiveHeaderSize + (entries_ / 2) * pair_size_;
    if (entries_ % 2) size_ += kolt::kEntryHeaderSize + kNameLength + stored_size_;
  }

  std::int64_t Read(void* buffer, std::int64_t count) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count && position_ < size_) {
      std::size_t n = Piece(out + done, static_cast<std::size_t>(count - done));
      done += static_cast<std::int64_t>(n);
      position_ += n;
    }
    return done;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, kolt::SeekOrigin origin) override {
    std::int64_t base = origin == kolt::SeekOrigin::kBeginning ? 0
                        : origin == kolt::SeekOrigin::kCurrent
                            ? static_cast<std::int64_t>(position_)
                            : static_cast<std::int64_t>(size_);
    if (base + offset < 0) return -1;
    position_ = static_cast<std::uint64_t>(base + offset);
    return base + offset;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(size_); }

  std::uint64_t plain_bytes() const { return static_cast<std::uint64_t>(stored_size_) * entries_; }

 private:
  static constexpr std::size_t kNameLength = 12;  // "e0000001.dat"

  // Copies bytes from the position on, up to the end of the current part
  // (a header, a name or a stretch of data); returns how many.
  std::size_t Piece(std::uint8_t* out, std::size_t room) {
    if (position_ < kolt::kArchiveHeaderSize) {
      std::size_t n = std::min<std::size_t>(room, kolt::kArchiveHeaderSize - position_);
      std::memcpy(out, header_ + position_, n);
      return n;
    }
    std::uint64_t rel = position_ - kolt::kArchiveHeaderSize;
    std::uint64_t pair = rel / pair_size_;
    std::uint64_t at = rel % pair_size_;
    std::uint64_t first = kolt::kEntryHeaderSize + kNameLength + stored_size_;
    bool coded = at >= first;
    if (coded) at -= first;
    auto index = static_cast<std::uint32_t>(2 * pair + (coded ? 1 : 0));
    if (at < kolt::kEntryHeaderSize + kNameLength) {
      std::uint8_t head[kolt::kEntryHeaderSize + kNameLength + 1];
      kolt::TEntryHeader e;
      e.NameLength = kNameLength;
      e.DateTime = 0x20216000;
      e.Attributes = 0x20;
      e.OriginalSize = static_cast<std::int32_t>(stored_size_);
      e.CompressedSize = static_cast<std::int32_t>(coded ? coded_size_ : stored_size_);
      e.Method = coded ? kolt::kMethodRle : kolt::kMethodStored;
      e.Checksum = static_cast<std::int32_t>(checksum_);
      kolt::EncodeEntryHeader(e, head);
      std::snprintf(reinterpret_cast<char*>(head + kolt::kEntryHeaderSize), kNameLength + 1,
                    "e%07u.dat", index % 10000000u);
      std::size_t n = std::min<std::size_t>(room, kolt::kEntryHeaderSize + kNameLength - at);
      std::memcpy(out, head + at, n);
      return n;
    }
    at -= kolt::kEntryHeaderSize + kNameLength;
    const Bytes& data = coded ? code_ : block_;
    std::size_t in_block = static_cast<std::size_t>(at % data.size());
    std::size_t n = std::min(room, data.size() - in_block);
    std::memcpy(out, data.data() + in_block, n);
    return n;
  }

  const Bytes& block_;          // plain bytes of one copy
  const Bytes& code_;           // their run-length code
  std::uint32_t entries_;       // entries in the archive
  std::uint32_t repeat_;        // copies of the block per entry
  std::uint64_t stored_size_;   // data bytes of a stored entry (= every original size)
  std::uint64_t coded_size_;    // data bytes of a coded entry
  std::uint64_t pair_size_;     // one stored and one coded entry, headers included
  std::uint32_t checksum_;      // byte sum of an entry's plain data
  std::uint64_t size_;          // the whole archive
  std::uint64_t position_ = 0;  // next byte to deliver
  std::uint8_t header_[kolt::kArchiveHeaderSize];  // the archive header
};

// --- Measuring -----------------------------------------------------------------

// A field of /proc/self/status in KiB (VmHWM, VmRSS).
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  }
  return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the present size.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Run {
  double seconds;
  long peak_kib;        // VmHWM at the end
  long start_kib;       // VmRSS at the start
  long growth_kib = 0;  // of a median: the largest peak minus start of its runs
};

template <class Body>
Run Measure(Body&& body) {
  ResetPeak();
  Run r{};
  r.start_kib = StatusKiB("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  body();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_kib = StatusKiB("VmHWM:");
  return r;
}

// The median time; the highest peak and growth of all runs.
Run Median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run m = runs[runs.size() / 2];
  for (const Run& r : runs) {
    m.peak_kib = std::max(m.peak_kib, r.peak_kib);
    m.growth_kib = std::max(m.growth_kib, r.peak_kib - r.start_kib);
  }
  return m;
}

// The expansion: every entry written to the same sink file.
void Expand(SyntheticArchive& archive, const std::string& sink) {
  kolt::TArchiver archiver;
  archiver.OnCheckFile = [&](kolt::ShortString& path, kolt::TProcessMode) { path = sink; };
  archive.SetPosition(0);
  archiver.ExpandArchiveStream(archive, nullptr);
}

// The peer: the same bytes, one entry at a time, the old file removed, the
// new one created, written in 64 KiB writes and closed, as the component
// replaces a file, with plain system calls.
void PlainCopy(const Bytes& block, std::uint32_t entries, std::uint32_t repeat,
               const std::string& sink) {
  std::vector<std::uint8_t> buffer(65536);
  for (std::uint32_t e = 0; e < entries; ++e) {
    ::unlink(sink.c_str());
    int fd = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot create " + sink);
    std::uint64_t left = static_cast<std::uint64_t>(block.size()) * repeat;
    std::size_t at = 0;
    while (left > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      for (std::size_t i = 0; i < n;) {  // fill from the repeating block
        std::size_t k = std::min(n - i, block.size() - at);
        std::memcpy(buffer.data() + i, block.data() + at, k);
        i += k;
        at = (at + k) % block.size();
      }
      if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) {
        throw std::runtime_error("cannot write " + sink);
      }
      left -= n;
    }
    ::close(fd);
  }
}

Bytes RleCode(const Bytes& plain) {
  kolt::TMemoryStream src(plain), dst;
  kolt::CodecFrame frame(
      src, dst, static_cast<std::int32_t>(plain.size()),
      {.expanding = false, .output_margin = -static_cast<std::int32_t>(plain.size())});
  kolt::RleEncode(frame);
  frame.Flush();
  return dst.Bytes();
}

// Text with a few runs, made so that copies of it code independently.
Bytes MakeBlock(std::size_t n) {
  Bytes b = kolt::test::TextBytes(n, 11);
  for (std::size_t i = 97; i + 8 < n; i += 997)
    std::fill_n(b.begin() + static_cast<long>(i), 8, '-');
  b.front() = 'A';
  b.back() = 'z';
  return b;
}

struct Scenario {
  const char* name;
  std::uint32_t entries;
  std::uint32_t repeat;  // copies of the block per entry
};

void Report(const Scenario& s, std::uint64_t bytes, const Run& kolt_run, const Run& peer) {
  double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-22s %9u %10.1f %9.0f %9.0f %6.2f %10.0f %9.2f %9.2f\n", s.name, s.entries, mb,
              mb / kolt_run.seconds, mb / peer.seconds, peer.seconds / kolt_run.seconds,
              s.entries / kolt_run.seconds, kolt_run.peak_kib / 1024.0,
              kolt_run.growth_kib / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int repeats = quick ? 1 : 3;
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec) / ("kolt-scale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string sink = (dir / "sink").string();

  const Bytes big_block = MakeBlock(64 * 1024);
  const Bytes big_code = RleCode(big_block);
  const Bytes small_block = MakeBlock(1024);
  const Bytes small_code = RleCode(small_block);
  // Two copies must code as two codes, or the synthetic archive lies.
  for (const Bytes* b : {&big_block, &small_block}) {
    Bytes two = *b;
    two.insert(two.end(), b->begin(), b->end());
    Bytes code = RleCode(*b), code2 = RleCode(two);
    Bytes both = code;
    both.insert(both.end(), code.begin(), code.end());
    if (code2 != both) {
      std::fprintf(stderr, "block copies do not code independently\n");
      return 1;
    }
  }

  const std::uint32_t per16 = 256;  // 16 MiB entries
  std::vector<std::pair<Scenario, const Bytes*>> scenarios;
  if (quick) {
    scenarios = {{{"16 MiB entries", 4, per16}, &big_block},
                 {{"1 KiB entries", 2000, 1}, &small_block}};
  } else {
    scenarios = {{{"256 MiB, 16 MiB each", 16, per16}, &big_block},
                 {{"1 GiB, 16 MiB each", 64, per16}, &big_block},
                 {{"2 GiB - 16 MiB", 127, per16}, &big_block},
                 {{"10,000 x 1 KiB", 10000, 1}, &small_block},
                 {{"100,000 x 1 KiB", 100000, 1}, &small_block}};
  }
  std::printf(
      "Expansion into one scratch file in %s; median of %d; peer: remove + create + write + "
      "close\n",
      dir.c_str(), repeats);
  std::printf("%-22s %9s %10s %9s %9s %6s %10s %9s %9s\n", "archive", "entries", "MB", "MB/s",
              "peer MB/s", "ratio", "entries/s", "peak MiB", "growth");
  int status = 0;
  for (const auto& [s, block] : scenarios) {
    const Bytes& code = block == &big_block ? big_code : small_code;
    SyntheticArchive archive(*block, code, s.entries, s.repeat);
    std::vector<Run> ours, peers;
    try {
      for (int i = 0; i < repeats; ++i) {
        ours.push_back(Measure([&] { Expand(archive, sink); }));
        peers.push_back(Measure([&] { PlainCopy(*block, s.entries, s.repeat, sink); }));
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", s.name, e.what());
      status = 1;
      continue;
    }
    Report(s, archive.plain_bytes(), Median(ours), Median(peers));
  }
  std::printf(
      "ratio: the expansion's speed as a share of the peer's; growth: peak minus the\n"
      "resident size at the start of the run\n");
  fs::remove_all(dir, ec);
  return status;
}
