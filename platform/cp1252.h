// SPDX-License-Identifier: MIT
// Windows code page 1252 <-> UTF-8.
//
// Names and texts inside the system are 1252 bytes; the host speaks UTF-8.
// The five bytes that 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// map to the C1 control characters of the same value, so every byte string
// survives the trip to UTF-8 and back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kolt {

// Always succeeds.
std::string AnsiToUtf8(std::string_view ansi);
// Empty when the text is not valid UTF-8 or holds a character 1252 lacks.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8);

// Length of the well-formed UTF-8 sequence that begins at text[i] (no
// overlong form, no surrogate, nothing past U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
// Text that is UTF-8 as far as it is well formed, every other byte taken
// as a 1252 character: always valid UTF-8, unchanged when it already was.
// For messages that join UTF-8 with bytes of unknown form (a POSIX path).
std::string WellFormedUtf8(std::string_view text);

}  // namespace kolt
