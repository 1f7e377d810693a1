// SPDX-License-Identifier: MIT
// Wraps a raw coded stream in a one-member LHA level-0 archive, so real LHA
// tools can be asked to restore it ("-lh1-" for our LZH, "-lh5-" for LH5).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt::test {

// CRC-16 of LHA (polynomial 0x8005 reflected, initial 0).
std::uint16_t LhaCrc16(const std::uint8_t* data, std::size_t n);

// The whole archive: header, coded data, end mark. method is "-lh1-" or
// "-lh5-"; original is the plain data (for its size and CRC).
std::vector<std::uint8_t> MakeLhaMember(const std::string& method, const std::string& name,
                                        const std::vector<std::uint8_t>& original,
                                        const std::vector<std::uint8_t>& coded);

}  // namespace kolt::test
