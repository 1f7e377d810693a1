// SPDX-License-Identifier: MIT
#include "archiver/api/entry_name.h"

#include "archiver/entry_plan.h"

namespace kolt::api {

std::optional<std::string> NotAFileName(std::string_view stored) {
  return NotAFileNameReason(stored);
}

std::string FoldedName(std::string_view relative) {
  std::string key;
  FoldedName(relative, key);
  return key;
}

void FoldedName(std::string_view relative, std::string& key) {
  key.clear();
  key.reserve(relative.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && relative[i] != '\\' && relative[i] != '/') continue;
    std::string_view segment = relative.substr(start, i - start);
    start = i + 1;
    if (segment.empty() || segment == ".") continue;
    if (!key.empty()) key += '\\';
    for (char c : segment) {
      auto u = static_cast<unsigned char>(c);
      if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) {
        u = static_cast<unsigned char>(u + 0x20);
      } else if (u == 0x8A || u == 0x8C || u == 0x8E) {
        u = static_cast<unsigned char>(u + 0x10);
      } else if (u == 0x9F) {
        u = 0xFF;
      }
      key += static_cast<char>(u);
    }
  }
}

}  // namespace kolt::api
