// SPDX-License-Identifier: MIT
// The message table: eight texts appended to the launcher's executable.
//
// The installation builder appends, after the S bytes of the finished
// executable: one byte the reader skips (written 0), eight entries (a length
// byte n, then n bytes of the Windows ANSI code page), and a four-byte
// locator L0 L1 L2 'L'. The locator names P = (L0 + 256 * L1) * 10 + L2, the
// offset of the skipped byte; a builder writes Q = S div 10 and R = S mod 10
// so that P = S. Q has 15 bits, so only executables below 327,680 bytes can
// carry a table.
//
// The executable is outside input: the reader never reads outside the file,
// whatever the locator says. A locator that points past the end gives empty
// entries; an entry that runs past the end keeps the bytes that are there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "../../platform/api_export.h"
#include "../../platform/short_string.h"
#include "../../platform/streams.h"

namespace kolt {

// Sizes of an executable that can carry a table: below this.
constexpr std::int64_t kMessageTableSizeLimit = 327680;
// The locator's last byte.
constexpr std::uint8_t kMessageTableMark = 0x4C;  // 'L'
constexpr std::size_t kMessageTableEntries = 8;
constexpr std::size_t kMessageTableLocatorSize = 4;

struct MessageTable {
  std::array<ShortString, kMessageTableEntries> entries;  // entry k at index k - 1

  // Entry k, 1 to 8.
  const ShortString& Entry(std::size_t k) const { return entries[k - 1]; }
};

// A byte of an entry that would reach a terminal as a control character:
// C0 controls, DEL, and the five bytes 1252 leaves undefined (they convert
// to C1 controls). Whoever prints entries decides what to show instead.
constexpr bool IsTerminalControl(std::uint8_t c) {
  return c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

// Reads the table of an executable given as a stream (read only; position
// left anywhere). Empty when the file carries none: shorter than the
// locator, a short read, or a last byte other than 'L'.
KOLT_API std::optional<MessageTable> ReadMessageTable(TStream& exe);

// Parses entries from bytes that begin with entry 1 (after the skipped
// byte). Stops at the end of bytes: a cut entry keeps what is there and the
// entries after it stay empty. Returns the number of bytes the eight entries
// take, or empty when they run past the end.
KOLT_API std::optional<std::size_t> ParseMessageEntries(const std::uint8_t* bytes, std::size_t size,
                                                        MessageTable& table);

}  // namespace kolt
