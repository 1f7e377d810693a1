// SPDX-License-Identifier: MIT
// Windows code page 1252 <-> UTF-8.
//
// Names and texts inside the system are 1252 bytes; the host speaks UTF-8.
// The five bytes that 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// map to the C1 control characters of the same value, so every byte string
// survives the trip to UTF-8 and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolt {

// Always succeeds.
std::string AnsiToUtf8(std::string_view ansi);
// Appends code point c (at most U+10FFFF) to out as UTF-8.
void AppendUtf8(std::string& out, char32_t c);
// The length of AnsiToUtf8(ansi), without making it.
std::size_t Utf8Length(std::string_view ansi);
// Empty when the text is not valid UTF-8 or holds a character 1252 lacks.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8);

// The case of a 1252 letter: ASCII, the Latin-1 letters, Š, Œ, Ž and Ÿ.
// LowerOf1252 is the one fold names are compared in (two names that fold
// alike name one file on Windows); UpperOf1252 its inverse (ß and the other
// letters without a capital stay). Other bytes are unchanged.
constexpr std::uint8_t LowerOf1252(std::uint8_t b) {
  if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
    return static_cast<std::uint8_t>(b + 0x20);
  if (b == 0x8A || b == 0x8C || b == 0x8E) return static_cast<std::uint8_t>(b + 0x10);
  if (b == 0x9F) return 0xFF;
  return b;
}
constexpr std::uint8_t UpperOf1252(std::uint8_t b) {
  if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7))
    return static_cast<std::uint8_t>(b - 0x20);
  if (b == 0x9A || b == 0x9C || b == 0x9E) return static_cast<std::uint8_t>(b - 0x10);
  if (b == 0xFF) return 0x9F;
  return b;
}
// The same for a code point (a letter's code point is its 1252 byte's, but
// for Š, Œ, Ž, Ÿ and their small forms); one 1252 lacks comes back
// unchanged. Inline: pattern matching folds every character it compares.
constexpr char32_t LowerLetter(char32_t c) {
  if (c < 0x100) return c >= 0x80 && c < 0xA0 ? c : LowerOf1252(static_cast<std::uint8_t>(c));
  if (c == 0x160 || c == 0x152 || c == 0x17D) return c + 1;
  if (c == 0x178) return 0xFF;
  return c;
}
constexpr char32_t UpperLetter(char32_t c) {
  if (c == 0xFF) return 0x178;
  if (c < 0x100) return c >= 0x80 && c < 0xA0 ? c : UpperOf1252(static_cast<std::uint8_t>(c));
  if (c == 0x161 || c == 0x153 || c == 0x17E) return c - 1;
  return c;
}

// C0 controls, DEL and the five bytes 1252 leaves undefined (they convert
// to C1 controls): bytes no name shows as a character.
constexpr bool IsControlIn1252(std::uint8_t c) {
  return c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

// Length of the well-formed UTF-8 sequence that begins at text[i] (no
// overlong form, no surrogate, nothing past U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
// Text that is UTF-8 as far as it is well formed, every other byte taken
// as a 1252 character: always valid UTF-8, unchanged when it already was.
// For messages that join UTF-8 with bytes of unknown form (a POSIX path).
std::string WellFormedUtf8(std::string_view text);

}  // namespace kolt
