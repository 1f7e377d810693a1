// SPDX-License-Identifier: MIT
// Splitting a Windows command line into program and arguments.
//
// Blanks (space, tab) separate words outside double quotes; a double quote
// opens or closes a quoted part and is itself dropped, so "a b"c is the one
// word a bc and "" is an empty word. Backslashes are plain characters, as
// Windows takes them in a program name: a quoted folder such as "A:\" keeps
// its closing quote and stays one word. The line is trusted no further than
// that: no word is ever looked at by a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kolt {

std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace kolt
