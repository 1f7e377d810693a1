// SPDX-License-Identifier: MIT
// The texts of a listing's columns, shared by the table and the JSON form.
#pragma once

#include <cstdint>
#include <string>

#include "archiver/api/archive_walk.h"

namespace kolt::cli {

// "NON", "RLE", "LZH", "CUS", "LH5"; "#N" for a number outside the table.
std::string MethodName(api::Method method);
// Pads UTF-8 text to a column width counted in characters, not bytes.
std::string PadRight(const std::string& text, std::size_t width);
// "RHSA" with "-" for each attribute not set.
std::string AttributeText(std::uint16_t attributes);
// What an entry's header alone shows to be damaged (a stored entry whose
// two sizes differ), or empty.
std::string HeaderDamage(const api::ArchiveEntry& entry);

}  // namespace kolt::cli
