// SPDX-License-Identifier: MIT
// What an entry may be called in a tar or zip file made from an archive:
// the extractor's rule for a file (NotAFileName, entry_name.h) and more,
// since the output is unpacked by tools that know nothing of this
// format's conventions. Refused: no "..", no absolute names, no drive
// letters, no byte that reaches a terminal as a control character.
#pragma once

#include <string>
#include <string_view>

#include "../../platform/api_export.h"

namespace kolt::api {

// An entry name as a member name, or the reason it is refused.
struct OutputName {
  std::string path;     // relative, UTF-8, "/" separators; empty when refused
  std::string refusal;  // why, for a message ("it is an absolute name")
};

// The member name of a stored name (code page 1252, "\" or "/"
// separators): empty and "." segments dropped, "/" between the rest.
KOLT_API OutputName output_name(std::string_view stored);

}  // namespace kolt::api
