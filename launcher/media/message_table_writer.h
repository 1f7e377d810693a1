// SPDX-License-Identifier: MIT
// Writing the message table that the launcher reads (message_table.h).
//
// Used by the installation builder. Texts arrive as bytes of the Windows
// ANSI code page (convert with Utf8ToAnsi first); the writer checks what
// the format cannot hold and never truncates silently.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../../platform/api_export.h"
#include "../../platform/exceptions.h"
#include "../../platform/streams.h"
#include "message_table.h"

namespace kolt {

// Raised for a table the format cannot hold: an entry over 255 bytes, an
// executable of 327,680 bytes or more.
class KOLT_API MessageTableError : public Exception {
 public:
  using Exception::Exception;
};

using MessageTexts = std::array<std::string, kMessageTableEntries>;  // entry k at index k - 1

// The block to append to an executable of exe_size bytes: the skipped byte
// 0, the eight entries, the locator naming exe_size. Raises
// MessageTableError.
KOLT_API std::vector<std::uint8_t> BuildMessageTableBlock(const MessageTexts& texts,
                                                          std::int64_t exe_size);

// Size of the executable without the table at its end: the offset the
// locator names when the file ends in a well-formed table (the entries end
// exactly at the locator), else the whole size. A file that merely ends in
// 'L' keeps all its bytes.
KOLT_API std::int64_t SizeWithoutMessageTable(TStream& exe);

// Writes exe's bytes without an old table, then the new block, to out.
// Raises MessageTableError and the streams' errors; out is written only
// after every check passed.
KOLT_API void WriteExecutableWithTable(TStream& exe, const MessageTexts& texts, TStream& out);

// Reads a texts file: UTF-8, line k is entry k (lines 1 to 8, fewer lines
// leave the last entries empty, an empty line is an empty entry). A CR
// before the LF of a line end is dropped. Raises MessageTableError naming
// the line for more than eight lines, invalid UTF-8 or a character 1252
// lacks. Lengths are checked by BuildMessageTableBlock.
KOLT_API MessageTexts ParseTextsFile(const std::string& utf8);

// One text from the command line or a file as 1252 bytes; entry names the
// entry in the error. Raises MessageTableError when it cannot be converted.
KOLT_API std::string EntryToAnsi(const std::string& utf8, std::size_t entry);

}  // namespace kolt
