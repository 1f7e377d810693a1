// SPDX-License-Identifier: MIT
// The files of an installation medium by name: the archive the launcher
// expands from its own folder, and the two setup programs it may start
// from the archive's contents. kolt mkdisk writes what the launcher reads.
#pragma once

#include <string_view>

namespace kolt {

constexpr std::string_view kArchiveName = "zep.dat";
constexpr std::string_view kSetup32Name = "zep_s32.exe";  // started where 32-bit programs run
constexpr std::string_view kSetup16Name = "zep_s16.exe";  // the 16-bit one, else

}  // namespace kolt
