// SPDX-License-Identifier: MIT
// The DOS attribute bits an archive entry carries.
#pragma once

#include <cstdint>

namespace kolt {

constexpr std::uint16_t kAttrReadOnly = 0x01;
constexpr std::uint16_t kAttrHidden = 0x02;
constexpr std::uint16_t kAttrSystem = 0x04;
constexpr std::uint16_t kAttrFolder = 0x10;
constexpr std::uint16_t kAttrArchive = 0x20;

}  // namespace kolt
