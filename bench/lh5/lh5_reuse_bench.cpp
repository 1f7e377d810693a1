// SPDX-License-Identifier: MIT
// Many small LH5 entries decoded through the component, one TArchiver kept
// for all of them (its decoder blocks taken once) against a new TArchiver
// for each entry (blocks taken and zero-filled per entry), timed in turn in
// the same run and printed as a ratio of entries a second.
//
// Usage: lh5_reuse_bench [--quick]   (medians of 9 runs; --quick: 3)
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "archiver/archiver.h"
#include "bench/support/bench_harness.h"
#include "platform/streams.h"
#include "tests/support/test_support.h"

namespace {

using kolt::bench::Bytes;

struct Entry {
  Bytes coded;
  std::int32_t size;
};

Bytes Encode(const Bytes& plain) {
  return kolt::bench::EncodeWith(kolt::Lh5Encode, plain);
}

// Decodes every entry with archiver into sink; false when one comes out wrong.
bool DecodeAll(kolt::TArchiver& archiver, const std::vector<Entry>& entries,
               kolt::bench::BufferSink& sink) {
  bool ok = true;
  for (const Entry& e : entries) {
    kolt::bench::SpanSource src(e.coded);
    sink.Rewind();
    std::uint32_t sum = 0;
    archiver.RunCodec(sink, src, static_cast<std::int32_t>(e.coded.size()), e.size,
                      kolt::kMethodLh5, sum, true, false);
    ok = ok && sink.size() == static_cast<std::size_t>(e.size);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int runs = quick ? 3 : 9;
  struct Set {
    const char* name;
    std::size_t size;  // plain bytes of each entry
  };
  const Set sets[] = {{"256 B", 256}, {"2 KiB", 2048}, {"16 KiB", 16384}};
  kolt::bench::PrintCores();
  std::printf("LH5 entries through TArchiver::RunCodec, medians of %d runs, entries per second.\n",
              runs);
  std::printf("kept: one TArchiver for every entry; fresh: a new TArchiver per entry.\n\n");
  for (const Set& s : sets) {
    const int count = static_cast<int>((quick ? 4u : 16u) * (1u << 20) / s.size);
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
      const Bytes plain = i % 2 == 0
                              ? kolt::test::TextBytes(s.size, static_cast<std::uint32_t>(i))
                              : kolt::test::BinaryBytes(s.size, static_cast<std::uint32_t>(i));
      entries.push_back({Encode(plain), static_cast<std::int32_t>(plain.size())});
    }
    kolt::bench::BufferSink sink(s.size + 256);
    bool ok = true;
    kolt::TArchiver kept;
    const std::vector<double> t =
        kolt::bench::InterleavedMedians(runs, {[&] { ok = DecodeAll(kept, entries, sink) && ok; },
                                               [&] {
                                                 for (const Entry& e : entries) {
                                                   kolt::TArchiver fresh;
                                                   ok = DecodeAll(fresh, {e}, sink) && ok;
                                                 }
                                               }});
    if (!ok) {
      std::fprintf(stderr, "%s: an entry decoded to the wrong size\n", s.name);
      return 1;
    }
    const double kept_rate = count / t[0], fresh_rate = count / t[1];
    std::printf("%-7s x %6d: kept %9.0f/s | fresh %9.0f/s   %s\n", s.name, count, kept_rate,
                fresh_rate, kolt::bench::Ratio("kept/fresh", kept_rate, fresh_rate).c_str());
  }
  return 0;
}
