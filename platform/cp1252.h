// Windows code page 1252 <-> UTF-8.
//
// Names and texts inside the system are 1252 bytes; the host speaks UTF-8.
// The five bytes that 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// map to the C1 control characters of the same value, so every byte string
// survives the trip to UTF-8 and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolt {

// Always succeeds.
std::string AnsiToUtf8(std::string_view ansi);
// Empty when the text is not valid UTF-8 or holds a character 1252 lacks.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8);

}  // namespace kolt
