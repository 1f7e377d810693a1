// SPDX-License-Identifier: MIT
// How much of a damaged archive comes back. Archives of every method (100
// entries of 100 to 5,100 bytes) and a medium-like tree are damaged in
// seeded ways; per damage kind the bench prints the share of intact entries
// (those whose bytes the damage does not touch) that come back whole from
// the reference kolt's extract, this build's extract and this build's
// recover, run in turn on each damaged archive, and the files each gave as
// good whose content differs from the original (must be 0).
//
// bin/recovery_bench [REFERENCE_KOLT]: the kolt to compare with (else the
// one KOLT_REFERENCE names; with none its column is left out). Seeded: the
// same damage on every run. Run it pinned: taskset -c 13-14.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archiver/api/archive_reader.h"
#include "archiver/api/span_stream.h"
#include "archiver/api/writer.h"
#include "bench/support/bench_harness.h"
#include "bench/support/installer_tree.h"
#include "tests/support/test_support.h"

namespace kolt::bench {
namespace {

namespace fs = std::filesystem;
using Contents = std::map<std::string, Bytes>;  // by entry name, "\\" separators

struct Archive {
  std::string what;
  Bytes bytes;
  Contents files;
  std::vector<api::ArchiveEntry> entries;
};

Archive Build(const std::string& what, api::WriteMethod method,
              const std::vector<std::pair<std::string, Bytes>>& files) {
  Archive a{what, {}, {}, {}};
  TMemoryStream out;
  api::WriteOptions o;
  o.method = method;
  o.threads = 1;
  std::vector<std::unique_ptr<TMemoryStream>> inputs;
  {
    api::Writer w(out, o);
    for (const auto& [name, data] : files) {
      inputs.push_back(std::make_unique<TMemoryStream>(data));
      w.add_stream(*inputs.back(), name, 0x5A214C00u, 0x20);
      a.files[name] = data;
    }
    w.finish();
  }
  a.bytes = out.Bytes();
  TMemoryStream in(a.bytes);
  a.entries = api::ArchiveReader(in).entries();
  return a;
}

std::string Name(const char* folder, int i, const char* suffix) {
  char b[64];
  std::snprintf(b, sizeof b, "%s\\f%03d%s", folder, i, suffix);
  return b;
}

std::vector<Archive> Archives() {
  std::vector<std::pair<std::string, Bytes>> plain;
  std::mt19937 rng(1);
  for (int i = 0; i < 100; ++i) {
    const std::size_t size = 100 + rng() % 5001;
    plain.emplace_back(Name(i % 2 ? "text" : "bin", i, ".dat"),
                       i % 2 ? test::TextBytes(size, i) : test::BinaryBytes(size, i));
  }
  // A medium's mix: programs, documents, packed cabinets, bitmaps.
  std::vector<std::pair<std::string, Bytes>> tree;
  const Kind kinds[] = {Kind::kBinary, Kind::kText, Kind::kPacked, Kind::kBitmap};
  const char* folders[] = {"program", "docs", "cabs", "art"};
  for (int i = 0; i < 120; ++i) {
    const std::size_t size = 20 + (std::size_t{1} << (rng() % 16)) + rng() % 512;
    tree.emplace_back(Name(folders[i % 4], i, ".bin"), Content(kinds[i % 4], size, 100 + i));
  }
  return {Build("NON", api::WriteMethod::kStored, plain),
          Build("RLE", api::WriteMethod::kRle, plain), Build("LZH", api::WriteMethod::kLzh, plain),
          Build("LH5", api::WriteMethod::kLh5, plain),
          Build("tree", api::WriteMethod::kAuto, tree)};
}

enum DamageKind { kHeaderBit, kDataByte, kRun, kPackedSize, kCut, kInsert, kShort, kKinds };
const char* const kKindNames[] = {
    "header bit flipped", "data byte flipped",  "64 bytes overwritten", "packed size overwritten",
    "500 bytes cut out",  "200 bytes inserted", "file cut short"};

struct Range {
  std::int64_t from, to;
};

// Damages a copy of the archive; the bytes of the original it touches.
Range Damage(DamageKind kind, const Archive& a, std::mt19937& rng, Bytes& out) {
  out = a.bytes;
  const api::ArchiveEntry* e = nullptr;
  do {
    e = &a.entries[1 + rng() % (a.entries.size() - 2)];
  } while (e->packed_size < 8);
  const std::int64_t data = e->data_offset + rng() % e->packed_size;
  auto it = [&](std::int64_t p) { return out.begin() + p; };
  switch (kind) {
    case kHeaderBit: {
      const std::int64_t p = e->header_offset + rng() % (e->data_offset - e->header_offset);
      out[p] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      return {p, p + 1};
    }
    case kDataByte:
      out[data] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      return {data, data + 1};
    case kRun: {
      const std::int64_t end = std::min<std::int64_t>(data + 64, out.size());
      for (std::int64_t p = data; p < end; ++p) out[p] = static_cast<std::uint8_t>(rng());
      return {data, end};
    }
    case kPackedSize: {
      const std::uint32_t wrong = static_cast<std::uint32_t>(e->packed_size) + 1 + rng() % 5000;
      for (int i = 0; i < 4; ++i) out[e->header_offset + 12 + i] = (wrong >> (8 * i)) & 0xFF;
      return {e->header_offset + 12, e->header_offset + 16};
    }
    case kCut: {
      const std::int64_t end = std::min<std::int64_t>(data + 500, out.size());
      out.erase(it(data), it(end));
      return {data, end};
    }
    case kInsert: {
      const Bytes noise = test::RandomBytes(200, rng());
      out.insert(it(data), noise.begin(), noise.end());
      return {data, data + 1};
    }
    case kShort: {
      const std::int64_t size = static_cast<std::int64_t>(out.size());
      const std::int64_t cut = size - 1 - rng() % (size / 10);
      out.resize(static_cast<std::size_t>(cut));
      return {cut, size};
    }
    case kKinds:
      break;
  }
  return {0, 0};
}

struct Tally {
  long intact = 0;     // intact entries over the trials
  long back = 0;       // of them back whole
  long different = 0;  // files given as good whose content differs
  long renamed = 0;    // files given as good under a name the archive never held
};

Contents ReadTree(const fs::path& root) {
  Contents c;
  if (!fs::exists(root)) return c;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    std::string name = fs::relative(f.path(), root).generic_string();
    for (char& ch : name) ch = ch == '/' ? '\\' : ch;
    c[name] = test::ReadFile(f.path());
  }
  return c;
}

Contents ReadArchive(const fs::path& file) {
  Contents c;
  try {
    api::ArchiveReader reader(file);
    for (const api::ArchiveEntry& e : reader.entries()) {
      try {
        c[e.name] = reader.read(e);
      } catch (const std::exception&) {
        // Not given as good.
      }
    }
  } catch (const std::exception&) {
  }
  return c;
}

// Adds what came back to t; a file the run named on standard error is not
// given as good.
void Count(const Archive& a, const Range& r, const Contents& got, const std::string& said,
           Tally& t) {
  for (const api::ArchiveEntry& e : a.entries) {
    const bool touched = e.header_offset < r.to && r.from < e.data_offset + e.packed_size;
    if (touched) continue;
    ++t.intact;
    auto f = got.find(e.name);
    if (f != got.end() && f->second == a.files.at(e.name)) ++t.back;
  }
  for (const auto& [name, data] : got) {
    auto f = a.files.find(name);
    const std::string leaf = name.substr(name.rfind('\\') + 1);
    if (said.find(leaf) != std::string::npos) continue;
    if (f == a.files.end()) {
      ++t.renamed;
    } else if (f->second != data) {
      ++t.different;
    }
  }
}

std::string Share(const Tally& t) {
  char b[40];
  std::snprintf(b, sizeof b, "%6.2f %% %3ld %3ld", t.intact ? 100.0 * t.back / t.intact : 0.0,
                t.different, t.renamed);
  return b;
}

}  // namespace
}  // namespace kolt::bench

int main(int argc, char** argv) {
  using namespace kolt;
  using namespace kolt::bench;
  const char* env = std::getenv("KOLT_REFERENCE");
  const std::string reference = argc > 1 ? argv[1] : env != nullptr ? env : "";
  const std::string kolt = std::string(KOLT_BIN_DIR) + "/kolt";
  const int trials = 12;
  PrintCores();
  std::printf("reference kolt: %s\n", reference.empty() ? "(none)" : reference.c_str());
  const std::vector<Archive> archives = Archives();
  test::ScratchDir dir;
  Tally tally[kKinds][3];
  std::mt19937 rng(2027);
  for (int k = 0; k < kKinds; ++k) {
    for (const Archive& a : archives) {
      for (int n = 0; n < trials; ++n) {
        Bytes damaged;
        const Range r = Damage(static_cast<DamageKind>(k), a, rng, damaged);
        const fs::path in = dir / "in.kolt";
        test::WriteFile(in, damaged);
        // In turn: the reference's extract, this extract, this recover.
        const std::string runs[] = {reference, kolt, kolt};
        for (int w = 0; w < 3; ++w) {
          if (runs[w].empty()) continue;
          const fs::path out = dir / ("out" + std::to_string(w));
          fs::remove_all(out);
          std::string said;
          Contents got;
          if (w < 2) {
            fs::create_directories(out);
            said =
                test::RunProgram({runs[w], "extract", "-q", "-C", out.string(), in.string()}).err;
            got = ReadTree(out);
          } else {
            const fs::path file = out.string() + ".kolt";
            fs::remove(file);
            said = test::RunProgram({runs[w], "recover", "-q", in.string(), file.string()}).err;
            got = ReadArchive(file);
          }
          Count(a, r, got, said, tally[k][w]);
        }
      }
    }
  }
  std::printf("%d trials per kind on each of %zu archives (NON RLE LZH LH5 tree)\n", trials,
              archives.size());
  std::printf(
      "each column: intact entries back whole; files given as good whose content differs;\n"
      "files given as good under a name the archive never held (a name byte changed: no\n"
      "checksum covers names)\n");
  std::printf("%-26s %8s  %-18s %-18s %-18s\n", "damage", "intact", "reference extract", "extract",
              "recover");
  for (int k = 0; k < kKinds; ++k) {
    std::printf("%-26s %8ld  %-18s %-18s %-18s\n", kKindNames[k], tally[k][1].intact,
                reference.empty() ? "-" : Share(tally[k][0]).c_str(), Share(tally[k][1]).c_str(),
                Share(tally[k][2]).c_str());
  }
  return 0;
}
