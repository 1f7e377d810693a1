// SPDX-License-Identifier: MIT
#include "launcher/media/message_table_writer.h"

#include <algorithm>

#include "platform/cp1252.h"

namespace kolt {

std::vector<std::uint8_t> BuildMessageTableBlock(const MessageTexts& texts, std::int64_t exe_size) {
  // The largest size let through, 327,679, gives q = 32767, which fits the 15 bits. Checking first
  // also keeps the casts below from losing bits.
  if (exe_size < 0 || exe_size >= kMessageTableSizeLimit) {
    throw MessageTableError("The executable has " + std::to_string(exe_size) +
                            " bytes; a message table fits only behind one below " +
                            std::to_string(kMessageTableSizeLimit) + " bytes");
  }
  std::vector<std::uint8_t> block;
  block.push_back(0);  // the byte the reader skips
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string& text = texts[k];
    // Must come before the cast to one byte: a length of 256 would be written as 0 and shift every
    // later entry.
    if (text.size() > ShortString::kCapacity) {
      throw MessageTableError("Entry " + std::to_string(k + 1) + " has " +
                              std::to_string(text.size()) + " bytes; at most 255 fit");
    }
    block.push_back(static_cast<std::uint8_t>(text.size()));
    block.insert(block.end(), text.begin(), text.end());
  }
  // The locator stores the quotient low byte first, then the remainder: size 100003 gives 0x10
  // 0x27 0x03.
  auto q = static_cast<std::uint16_t>(exe_size / 10);
  block.push_back(static_cast<std::uint8_t>(q & 0xFF));
  block.push_back(static_cast<std::uint8_t>(q >> 8));
  block.push_back(static_cast<std::uint8_t>(exe_size % 10));
  block.push_back(kMessageTableMark);
  return block;
}

// Stricter than ReadMessageTable, because its answer decides which bytes WriteExecutableWithTable
// leaves out: any doubt returns the whole size.
std::int64_t SizeWithoutMessageTable(TStream& exe) {
  std::int64_t size = exe.Size();
  constexpr auto kSmallest =
      static_cast<std::int64_t>(1 + kMessageTableEntries + kMessageTableLocatorSize);
  // The smallest block is 13 bytes: the skipped byte, eight zero length bytes and the locator.
  if (size < kSmallest) return size;
  std::uint8_t locator[kMessageTableLocatorSize];
  exe.Seek(size - static_cast<std::int64_t>(sizeof locator), SeekOrigin::kBeginning);
  if (exe.Read(locator, sizeof locator) != static_cast<std::int64_t>(sizeof locator) ||
      locator[3] != kMessageTableMark) {
    return size;
  }
  std::int64_t p = (locator[0] + 256 * locator[1]) * 10 + locator[2];
  std::int64_t entries_end = size - static_cast<std::int64_t>(sizeof locator);
  // The entries must begin before the locator; this also keeps the buffer size below above zero.
  if (p + 1 >= entries_end) return size;

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entries_end - (p + 1)));
  exe.Seek(p + 1, SeekOrigin::kBeginning);
  exe.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  MessageTable ignored;
  std::optional<std::size_t> used = ParseMessageEntries(bytes.data(), bytes.size(), ignored);
  // The eight entries must use up exactly the bytes before the locator. One byte too few or too
  // many means the final 'L' belongs to the program itself.
  return used && *used == bytes.size() ? p : size;
}

void WriteExecutableWithTable(TStream& exe, const MessageTexts& texts, TStream& out) {
  std::int64_t size = SizeWithoutMessageTable(exe);
  // Built before the first write, so a text that is too long or an executable that is too large
  // raises while out is still untouched.
  std::vector<std::uint8_t> block = BuildMessageTableBlock(texts, size);
  // Looking for the old table has moved the position, so the copy must go back to the start.
  exe.SetPosition(0);
  if (size > 0) out.CopyFrom(exe, size);
  out.WriteBuffer(block.data(), static_cast<std::int64_t>(block.size()));
}

std::string EntryToAnsi(const std::string& utf8, std::size_t entry) {
  std::optional<std::string> ansi = Utf8ToAnsi(utf8);
  if (!ansi) {
    throw MessageTableError("Entry " + std::to_string(entry) +
                            " is not UTF-8 or holds a character that code page 1252 lacks");
  }
  return *ansi;
}

MessageTexts ParseTextsFile(const std::string& utf8) {
  MessageTexts texts;
  std::size_t line = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::size_t end = utf8.find('\n', at);
    // Worked out before end is replaced: npos + 1 would wrap to 0 and the loop would start over.
    // After a final line feed next equals the size, so "a\nb\n" is two lines, not three.
    std::size_t next = end == std::string::npos ? utf8.size() : end + 1;
    if (end == std::string::npos) end = utf8.size();
    std::string text = utf8.substr(at, end - at);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // Counted before the check, so the index line - 1 below stays within 0 to 7. A ninth line
    // raises even when it is empty.
    if (++line > texts.size()) {
      throw MessageTableError("Line " + std::to_string(line) +
                              ": a texts file has at most 8 lines, one per entry");
    }
    texts[line - 1] = EntryToAnsi(text, line);
    at = next;
  }
  return texts;
}

}  // namespace kolt
