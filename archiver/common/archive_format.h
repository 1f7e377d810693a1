// SPDX-License-Identifier: MIT
// The archive's byte records and method identifiers.
//
// An archive is a 21-byte TArchiveHeader, then entries one after another:
// a 25-byte TEntryHeader, NameLength name bytes and CompressedSize data
// bytes. Numbers are little-endian; records are byte-packed. The records are
// plain structs and are read and written field by field, never by casting.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "../../platform/api_export.h"

namespace kolt {

constexpr std::size_t kArchiveHeaderSize = 21;
constexpr std::size_t kEntryHeaderSize = 25;
constexpr std::array<std::uint8_t, 5> kArchiveMagic = {'K', 'O', 'L', 'T', 0x1A};
constexpr std::uint8_t caMulti = 1;

enum MethodNumber : std::uint8_t {
  kMethodStored = 0,  // "NON"
  kMethodRle = 1,     // "RLE"
  kMethodLzh = 2,     // "LZH"
  kMethodCustom = 3,  // "CUS", the application's own
  kMethodLh5 = 4,     // "LH5"
};

// Indexed by method number; compared exactly and case-sensitively.
constexpr std::array<std::string_view, 5> kMethodIdentifiers = {"NON", "RLE", "LZH", "CUS", "LH5"};

struct TArchiveHeader {
  std::array<std::uint8_t, 5> Magic{};  // "KOLT" 0x1A
  std::array<char, 3> MethodID{};       // method identifier of the archive
  std::int32_t TotalSize = 0;           // sum of the entries' original sizes
  std::uint8_t ArchiveType = 0;         // caMulti
  std::int32_t Reserved = 0;            // written 0, never read
  std::int32_t LockMode = 0;            // 2 when written under a positive key
};

struct TEntryHeader {
  std::uint16_t NameLength = 0;     // name bytes after the header, 0..255
  std::uint32_t DateTime = 0;       // DOS packed: high word date, low word time
  std::uint16_t Attributes = 0;     // DOS attribute word
  std::int32_t OriginalSize = 0;    // expanded size
  std::int32_t CompressedSize = 0;  // data bytes after the name
  std::uint8_t Method = 0;          // method number, alone decides the decoding
  std::int32_t Checksum = 0;        // byte sum of the expanded data (+ key when locked)
  std::int32_t LockMode = 0;        // > 0 locked; 2 also means scrambled data
};

KOLT_API void EncodeArchiveHeader(const TArchiveHeader& h, std::uint8_t out[kArchiveHeaderSize]);
KOLT_API TArchiveHeader DecodeArchiveHeader(const std::uint8_t in[kArchiveHeaderSize]);
KOLT_API void EncodeEntryHeader(const TEntryHeader& e, std::uint8_t out[kEntryHeaderSize]);
KOLT_API TEntryHeader DecodeEntryHeader(const std::uint8_t in[kEntryHeaderSize]);

// Little-endian helpers shared by the records and the tools.
inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t GetLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Sums of sizes as the format keeps them (TotalSize, the checksum with a
// key): 32-bit two's complement, wrapping on purpose.
inline std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace kolt
