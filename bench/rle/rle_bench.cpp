// Run-length throughput through the codec frame, next to memcpy of the same
// bytes in the same run. Throughput counts plain bytes in both directions.
#include <benchmark/benchmark.h>

#include <cstring>

#include "archiver/codecs.h"
#include "bench/support/bench_harness.h"
#include "tests/support/test_support.h"

namespace {

using kolt::test::Bytes;

// Runs of random byte values and lengths 1..64, as in pictures and padding.
Bytes TypicalRuns(std::size_t n, std::uint32_t seed) {
  Bytes noise = kolt::test::RandomBytes(n, seed);
  Bytes out;
  out.reserve(n);
  for (std::size_t i = 0; out.size() < n; i += 2) {
    out.insert(out.end(), 1 + noise[i % n] % 64, noise[(i + 1) % n]);
  }
  out.resize(n);
  return out;
}

// Typical data for the method: text, structured binary and runs, 1 MiB
// each, and all three together.
const Bytes& Corpus(int kind) {
  static const Bytes text = kolt::test::TextBytes(1 << 20, 1);
  static const Bytes binary = kolt::test::BinaryBytes(1 << 20, 2);
  static const Bytes runs = TypicalRuns(1 << 20, 3);
  static const Bytes mixed = [] {
    Bytes m = text;
    m.insert(m.end(), binary.begin(), binary.end());
    m.insert(m.end(), runs.begin(), runs.end());
    return m;
  }();
  switch (kind) {
    case 0:
      return text;
    case 1:
      return binary;
    case 2:
      return runs;
    default:
      return mixed;
  }
}

const char* KindName(int kind) {
  static const char* names[] = {"text", "binary", "runs", "mixed"};
  return names[kind];
}

Bytes Encode(const Bytes& plain) {
  kolt::TMemoryStream src(plain), dst;
  kolt::CodecFrame f(
      src, dst, static_cast<std::int32_t>(plain.size()),
      {.expanding = false, .output_margin = -static_cast<std::int32_t>(plain.size())});
  kolt::RleEncode(f);
  f.Flush();
  return dst.Bytes();
}

void BM_Memcpy(benchmark::State& state) {
  const Bytes& plain = Corpus(static_cast<int>(state.range(0)));
  Bytes out(plain.size());
  for (auto _ : state) {
    std::memcpy(out.data(), plain.data(), plain.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
}

void BM_RleDecode(benchmark::State& state) {
  const Bytes& plain = Corpus(static_cast<int>(state.range(0)));
  const Bytes coded = Encode(plain);
  // Source and sink cost no more than the copy a caller makes anyway.
  kolt::bench::BufferSink dst(plain.size());
  for (auto _ : state) {
    kolt::bench::SpanSource src(coded);
    dst.Rewind();
    kolt::CodecFrame f(src, dst, static_cast<std::int32_t>(coded.size()), {});
    kolt::RleDecode(f);
    f.Flush();
    benchmark::DoNotOptimize(f.Checksum());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
  state.SetLabel(std::string(KindName(static_cast<int>(state.range(0)))) + " ratio " +
                 std::to_string(coded.size() * 100 / plain.size()) + "%");
}

void BM_RleEncode(benchmark::State& state) {
  const Bytes& plain = Corpus(static_cast<int>(state.range(0)));
  kolt::TMemoryStream dst;
  dst.Bytes().reserve(plain.size() * 2);
  for (auto _ : state) {
    kolt::TMemoryStream src(plain);
    dst.SetSize(0);
    kolt::CodecFrame f(
        src, dst, static_cast<std::int32_t>(plain.size()),
        {.expanding = false, .output_margin = -static_cast<std::int32_t>(plain.size())});
    kolt::RleEncode(f);
    f.Flush();
    benchmark::DoNotOptimize(f.Checksum());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_Memcpy)->DenseRange(0, 3);
BENCHMARK(BM_RleDecode)->DenseRange(0, 3);
BENCHMARK(BM_RleEncode)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
