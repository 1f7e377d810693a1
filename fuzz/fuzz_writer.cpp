// SPDX-License-Identifier: MIT
// The parallel archive writer against the one-thread writer: for any set of
// entries, any thread count, window and spool limit, the archives must be
// the same bytes, and every entry must expand to its data.
#include <algorithm>
#include <string>

#include "archiver/write/archive_writer.h"
#include "archiver/write/parallel_writer.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

namespace kolt::fuzz {
namespace {

constexpr std::size_t kTotalCap = 96 * 1024;  // plain bytes of all entries
constexpr std::size_t kEntryCap = 48;         // entries per input
constexpr std::int32_t kFuzzKey = 0x2B7E1516;

struct Entry {
  std::string name;
  Bytes data;
};

// Entries: a length byte (times 16, 0 = empty), a repeat count, then that
// many bytes of the input, repeated (so that the methods find matches).
std::vector<Entry> Entries(InputReader& in) {
  std::vector<Entry> entries;
  std::size_t total = 0;
  while (!in.Rest().empty() && entries.size() < kEntryCap && total < kTotalCap) {
    std::size_t length = static_cast<std::size_t>(in.Byte()) * 16;
    std::size_t repeat = 1 + in.Byte() % 16;
    std::span<const std::uint8_t> rest = in.Rest();
    std::size_t take = std::min(length, rest.size());
    Entry e;
    e.name = std::to_string(entries.size());
    e.name.insert(0, 1, 'e');  // not "e" + ...: GCC 12 warns falsely
    for (std::size_t r = 0; r < repeat && take > 0; ++r) {
      e.data.insert(e.data.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
    }
    if (e.data.size() > kTotalCap - total) e.data.resize(kTotalCap - total);
    total += e.data.size();
    for (std::size_t i = 0; i < take; ++i) in.Byte();
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

void FuzzWriterRoundTrip(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::uint8_t setup = in.Byte();
  const unsigned threads = 1 + (setup & 7);
  const auto method = static_cast<WriteMethod>((setup >> 3) % 5);
  const std::int32_t key = (setup & 0x80) ? kFuzzKey : 0;
  const std::uint8_t spool = in.Byte();
  const std::int64_t limits[] = {0, 64, 4096, 1 << 20};
  const std::int64_t limit = limits[spool & 3];
  const std::size_t window = (spool >> 2) % 6;  // 0: the default
  const std::vector<Entry> entries = Entries(in);

  TMemoryStream one;
  {
    ArchiveWriter w(one, {.method = method, .key = key});
    for (const Entry& e : entries) {
      TMemoryStream source(e.data);
      w.AddStream(source, e.name, 0x20216000, 0x20);
    }
    w.Finish();
  }
  TMemoryStream many;
  {
    ParallelArchiveWriter w(many, {.method = method,
                                   .key = key,
                                   .threads = threads,
                                   .window = window,
                                   .memory_entry_limit = limit,
                                   .spool_folder = ProcessScratch().string()});
    for (const Entry& e : entries) {
      w.Add(
          [&e] {
            ParallelArchiveWriter::OpenedEntry opened;
            opened.input = std::make_unique<MemoryEntryInput>(e.data, e.name);
            opened.dos_date_time = 0x20216000;
            opened.attributes = 0x20;
            return opened;
          },
          e.name);
    }
    w.Finish();
  }
  KOLT_FUZZ_CHECK(many.Bytes() == one.Bytes());

  // Every entry expands to its data.
  TArchiver reader;
  reader.Key = key;
  TMemoryStream archive(many.Bytes());
  TArchiveHeader header;
  ShortString id;
  reader.ReadArchiveHeader(archive, header, id);
  for (const Entry& e : entries) {
    TEntryHeader h;
    ShortString name;
    KOLT_FUZZ_CHECK(reader.ReadEntryHeader(archive, h, name));
    KOLT_FUZZ_CHECK(name.str() == e.name);
    TMemoryStream out;
    reader.ExpandEntry(out, archive, h.CompressedSize, h.OriginalSize, h.Checksum, h.Method, id,
                       h.LockMode);
    KOLT_FUZZ_CHECK(out.Bytes() == e.data);
  }
}

}  // namespace kolt::fuzz
