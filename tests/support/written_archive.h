// SPDX-License-Identifier: MIT
// Archives the writer makes in memory from entries held in memory, for the
// tests that read them back (tests/support/archive_builder.h builds them
// byte by byte instead, damaged ones too).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archiver/write/archive_writer.h"
#include "platform/streams.h"
#include "tests/support/test_support.h"

namespace kolt::test {

struct ArchiveItem {
  std::string name;                      // the entry's name, 1252 bytes
  Bytes data;                            // its contents
  std::uint16_t attributes = 0x20;       // DOS attributes (archive bit)
  std::uint32_t date_time = 0x20216000;  // DOS stamp, 1996-01-01 12:00:00
};

// The archive ArchiveWriter writes of `items` in this order; `written`, when
// given, receives what it reports of each entry.
inline Bytes WriteArchive(const std::vector<ArchiveItem>& items,
                          const ArchiveWriter::Options& options = {},
                          std::vector<WrittenEntry>* written = nullptr) {
  TMemoryStream out;
  ArchiveWriter writer(out, options);
  for (const ArchiveItem& it : items) {
    TMemoryStream data(it.data);
    writer.AddStream(data, it.name, it.date_time, it.attributes);
  }
  writer.Finish();
  if (written != nullptr) *written = writer.Entries();
  return out.Bytes();
}

// The DOS stamp of entry n of a run: 1996-01-01 12:00:00 plus (n / 30) % 60
// minutes and n % 30 two-second steps, a time of its own for each of the
// first 1,800 entries, so that a time taken from the wrong entry shows.
inline std::uint32_t StampOf(std::uint32_t n) {
  return 0x20216000 + (((n / 30) % 60) << 5) + n % 30;
}

// The archive ArchiveWriter writes of items under method (and key), item n
// stamped StampOf(n) whatever its date_time says.
inline Bytes StampedArchive(WriteMethod method, std::vector<ArchiveItem> items,
                            std::int32_t key = 0) {
  for (std::size_t n = 0; n < items.size(); ++n) {
    items[n].date_time = StampOf(static_cast<std::uint32_t>(n));
  }
  return WriteArchive(items, {.method = method, .key = key});
}

}  // namespace kolt::test
