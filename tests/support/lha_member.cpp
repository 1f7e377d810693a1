// SPDX-License-Identifier: MIT
#include "tests/support/lha_member.h"

#include <stdexcept>

namespace kolt::test {

std::uint16_t LhaCrc16(const std::uint8_t* data, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ data[i]);
    for (int k = 0; k < 8; ++k) {
      // The low bit goes out first, and 0xA001 is 0x8005 with its bits reversed to match. A single
      // byte 0x01 gives 0xA001 after the first step and 0xC0C1 after the eighth.
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                      : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

std::vector<std::uint8_t> MakeLhaMember(const std::string& method, const std::string& name,
                                        const std::vector<std::uint8_t>& original,
                                        const std::vector<std::uint8_t>& coded) {
  // The method field is five bytes wide. The limit on the name keeps the header size within its
  // one byte: 22 + 200 = 222.
  if (method.size() != 5 || name.size() > 200) throw std::invalid_argument("lha member");
  std::vector<std::uint8_t> h;
  h.push_back(0);  // header size, patched below
  h.push_back(0);  // header checksum, patched below
  for (char c : method) h.push_back(static_cast<std::uint8_t>(c));
  auto le32 = [&h](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  le32(static_cast<std::uint32_t>(coded.size()));
  le32(static_cast<std::uint32_t>(original.size()));
  le32(0x20216000);   // 1996-01-01 12:00:00, time in the low word
  h.push_back(0x20);  // attribute: archive
  h.push_back(0x00);  // header level 0
  h.push_back(static_cast<std::uint8_t>(name.size()));
  for (char c : name) h.push_back(static_cast<std::uint8_t>(c));
  // Taken over the plain data, so it checks what a tool restores and not the coded bytes.
  std::uint16_t crc = LhaCrc16(original.data(), original.size());
  h.push_back(static_cast<std::uint8_t>(crc));
  h.push_back(static_cast<std::uint8_t>(crc >> 8));
  // The size leaves out the first two bytes: a name of 5 characters gives 27. This and the
  // checksum need the whole header in h, but none of the coded data yet.
  h[0] = static_cast<std::uint8_t>(h.size() - 2);
  std::uint8_t sum = 0;
  for (std::size_t i = 2; i < h.size(); ++i) sum = static_cast<std::uint8_t>(sum + h[i]);
  h[1] = sum;
  h.insert(h.end(), coded.begin(), coded.end());
  h.push_back(0);  // end of archive
  return h;
}

}  // namespace kolt::test
