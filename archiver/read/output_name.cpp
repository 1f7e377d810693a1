// SPDX-License-Identifier: MIT
#include "archiver/api/output_name.h"

#include <cstdint>
#include <optional>

#include "archiver/api/entry_name.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"

namespace kolt::api {
// Turns a stored entry name into a relative path in UTF-8 with "/" between its segments, or
// returns an empty name with the reason for refusing it.
OutputName output_name(std::string_view stored) {
  // First the rule test and extract share, so the three agree on it.
  if (std::optional<std::string> why = NotAFileName(stored)) return {{}, *why};
  for (char c : stored) {
    if (IsControlIn1252(static_cast<std::uint8_t>(c))) return {{}, "it holds a control character"};
  }
  if (IsPathSeparator(stored[0])) return {{}, "it is an absolute name"};
  if (stored.size() >= 2 && stored[1] == ':') return {{}, "it begins with a drive letter"};
  std::string joined;
  std::size_t i = 0;
  while (i <= stored.size()) {
    std::size_t end = i;
    while (end < stored.size() && !IsPathSeparator(stored[end])) ++end;
    std::string_view segment = stored.substr(i, end - i);
    if (segment == "..") return {{}, "it has a \"..\" segment"};
    // Empty and "." segments are dropped, so "a//./b" becomes "a/b".
    if (!segment.empty() && segment != ".") {
      if (!joined.empty()) joined += '/';
      joined.append(segment);
    }
    i = end + 1;
  }
  // Converted last, since the tests above take each byte for one character, which UTF-8 text would
  // not allow.
  return {AnsiToUtf8(joined), {}};
}

}  // namespace kolt::api
