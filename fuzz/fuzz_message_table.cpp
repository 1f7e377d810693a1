// SPDX-License-Identifier: MIT
// The message-table target: any bytes as the launcher's own executable.
//
// The entries ReadMessageTable returns are compared with a plain reading of
// the layout that stays within the file: entry k is the bytes after its
// length byte, as many as the file still holds; a locator pointing at or
// past the end gives empty entries.
#include <array>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "launcher/media/message_table.h"

namespace kolt::fuzz {
namespace {

std::array<std::string, kMessageTableEntries> ExpectedEntries(const std::uint8_t* data,
                                                              std::size_t size) {
  std::array<std::string, kMessageTableEntries> entries;
  const std::uint8_t* loc = data + size - kMessageTableLocatorSize;
  std::int64_t p = (loc[0] + 256 * loc[1]) * 10 + loc[2];
  auto at = static_cast<std::size_t>(p + 1);
  for (std::string& entry : entries) {
    if (at >= size) break;
    std::size_t n = data[at++];
    std::size_t present = std::min(n, size - at);
    entry.assign(reinterpret_cast<const char*>(data + at), present);
    at += present;
    if (present < n) break;
  }
  return entries;
}

}  // namespace

void FuzzMessageTable(const std::uint8_t* data, std::size_t size) {
  TMemoryStream exe(Bytes(data, data + size));
  std::optional<MessageTable> table = ReadMessageTable(exe);
  bool marked = size >= kMessageTableLocatorSize && data[size - 1] == kMessageTableMark;
  KOLT_FUZZ_CHECK(table.has_value() == marked);
  if (!table) return;
  auto expected = ExpectedEntries(data, size);
  for (std::size_t k = 1; k <= kMessageTableEntries; ++k) {
    KOLT_FUZZ_CHECK(table->Entry(k).view() == expected[k - 1]);
  }
}

}  // namespace kolt::fuzz
