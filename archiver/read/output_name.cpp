// SPDX-License-Identifier: MIT
#include "archiver/api/output_name.h"

#include <cstdint>
#include <optional>

#include "archiver/api/entry_name.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"

namespace kolt::api {
namespace {

// C0 controls, DEL and the five bytes 1252 leaves undefined (they convert
// to C1 controls), as the listings escape them.
constexpr bool TerminalControl(std::uint8_t c) {
  return c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

}  // namespace

OutputName output_name(std::string_view stored) {
  // First the rule test and extract share, so the three agree on it.
  if (std::optional<std::string> why = NotAFileName(stored)) return {{}, *why};
  for (char c : stored) {
    if (TerminalControl(static_cast<std::uint8_t>(c))) return {{}, "it holds a control character"};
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
    if (!segment.empty() && segment != ".") {
      if (!joined.empty()) joined += '/';
      joined.append(segment);
    }
    i = end + 1;
  }
  return {AnsiToUtf8(joined), {}};
}

}  // namespace kolt::api
