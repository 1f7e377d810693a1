// SPDX-License-Identifier: MIT
#include "launcher/media/message_table.h"

#include <algorithm>

namespace kolt {
namespace {

// Eight entries of at most 1 + 255 bytes: nothing past this is ever read.
constexpr std::size_t kMaxEntriesBytes = kMessageTableEntries * 256;

}  // namespace

// Takes the entries in order, moving at from one length byte to the next. Bytes left over after
// the eighth entry are no error; the count returned lets SizeWithoutMessageTable notice them.
std::optional<std::size_t> ParseMessageEntries(const std::uint8_t* bytes, std::size_t size,
                                               MessageTable& table) {
  std::size_t at = 0;
  for (ShortString& entry : table.entries) {
    if (at >= size) return std::nullopt;
    std::size_t n = bytes[at++];
    // Here at is at most size, so the subtraction cannot wrap. A length byte of 10 with 4 bytes
    // left stores those 4, then ends the parse.
    std::size_t present = std::min(n, size - at);
    entry.Assign(std::string_view(reinterpret_cast<const char*>(bytes + at), present));
    at += present;
    if (present < n) return std::nullopt;
  }
  return at;
}

std::optional<MessageTable> ReadMessageTable(TStream& exe) {
  std::int64_t size = exe.Size();
  if (size < static_cast<std::int64_t>(kMessageTableLocatorSize)) return std::nullopt;
  std::uint8_t locator[kMessageTableLocatorSize];
  exe.Seek(size - static_cast<std::int64_t>(kMessageTableLocatorSize), SeekOrigin::kBeginning);
  if (exe.Read(locator, sizeof locator) != static_cast<std::int64_t>(sizeof locator)) {
    return std::nullopt;
  }
  if (locator[3] != kMessageTableMark) return std::nullopt;

  // L1 up to 0xFF keeps P below 655,606: no overflow in 32 bits.
  std::int32_t p = locator[0] + 256 * locator[1];
  // Locator bytes 0x10 0x27 0x03 give 10000 * 10 + 3 = 100003.
  p = p * 10 + locator[2];

  MessageTable table;
  std::int64_t first = static_cast<std::int64_t>(p) + 1;
  // A P at the last byte or beyond still yields a table, with eight empty texts, so callers can
  // use Entry without a further check.
  if (first < size) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - first, kMaxEntriesBytes));
    std::array<std::uint8_t, kMaxEntriesBytes> buffer{};
    exe.Seek(first, SeekOrigin::kBeginning);
    std::int64_t got = exe.Read(buffer.data(), static_cast<std::int64_t>(want));
    // The result is dropped on purpose: a table cut short still shows the texts read before the
    // cut.
    if (got > 0) ParseMessageEntries(buffer.data(), static_cast<std::size_t>(got), table);
  }
  return table;
}

}  // namespace kolt
