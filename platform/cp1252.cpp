// SPDX-License-Identifier: MIT
#include "platform/cp1252.h"

#include <cstdint>

namespace kolt {
namespace {

// Code points of 0x80..0x9F; the rest of 1252 equals Latin-1.
constexpr char32_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// The lead byte's high bits tell the sequence length and each later byte carries six bits: U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t Utf8Length(std::string_view ansi) {
  std::size_t length = 0;
  for (char ch : ansi) {
    // char may be signed, and a negative value would miss the range tests and the table index.
    const auto b = static_cast<std::uint8_t>(ch);
    const char32_t c = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
    // Three bytes are the most a 1252 character needs, as every entry of kHigh lies below 0x10000.
    length += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
  }
  return length;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  // A lower bound, since each input byte gives at least one output byte.
  out.reserve(ansi.size());
  for (char ch : ansi) {
    auto b = static_cast<std::uint8_t>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (b < 0xA0) {
      AppendUtf8(out, kHigh[b - 0x80]);
    } else {
      // From 0xA0 up the byte is its own code point: 0xE9 becomes C3 A9.
      AppendUtf8(out, b);
    }
  }
  return out;
}

std::optional<std::string> Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Only well-formed sequences: an overlong form would let bytes that are
    // no separator in a host name (C0 AF) become one in an entry name.
    const std::size_t n = Utf8SequenceLength(utf8, i);
    // One bad sequence fails the whole text. Past this check, the n bytes from i are known to
    // exist and to be well formed.
    if (n == 0) return std::nullopt;
    auto b = static_cast<std::uint8_t>(utf8[i]);
    // Keeps only the payload bits of the lead byte; the loop below shifts in six more for each
    // continuation byte.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      c = (c << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
    }
    i += n;
    // U+0080..U+009F must go through the table: U+0081 is found there and gives 0x81, while U+0080
    // is not and fails.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    bool found = false;
    for (int k = 0; k < 32; ++k) {
      if (kHigh[k] == c) {
        out += static_cast<char>(0x80 + k);
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return out;
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t c = at(i);
  // C0 and C1 could only begin overlong forms, F5 and above would pass U+10FFFF, and 80..BF are
  // continuation bytes. The caller must keep i below text.size().
  const std::size_t n = c < 0x80                 ? 1
                        : c >= 0xC2 && c <= 0xDF ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
  // Must come before the loop, which reads up to text[i + n - 1].
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  // After E0, a second byte below A0 would encode less than U+0800; after ED, one from A0 up would
  // encode a surrogate.
  if (n == 3 && ((c == 0xE0 && at(i + 1) < 0xA0) || (c == 0xED && at(i + 1) >= 0xA0))) return 0;
  // Likewise F0 needs 90 or more to reach U+10000, and F4 needs less than 90 to stay within
  // U+10FFFF.
  if (n == 4 && ((c == 0xF0 && at(i + 1) < 0x90) || (c == 0xF4 && at(i + 1) >= 0x90))) return 0;
  return n;
}

std::string WellFormedUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      // Converts just one byte, then tries again at the next, so a valid sequence right after a
      // stray byte is kept.
      out += AnsiToUtf8(text.substr(i, 1));
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace kolt
