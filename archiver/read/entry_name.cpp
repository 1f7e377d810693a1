// SPDX-License-Identifier: MIT
#include "archiver/api/entry_name.h"

#include "archiver/entry_plan.h"
#include "platform/cp1252.h"
#include "platform/dos_path.h"

namespace kolt::api {

// Passes the check of a stored name on to NotAFileNameReason, and folds relative names into keys,
// so that spellings differing in case or empty segments compare equal.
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
  ForEachSegment(relative, [&key](std::string_view segment) {
    // Skipping these makes "a\.\B" and "a\b" share the key "a\b".
    if (segment.empty() || segment == ".") return;
    if (!key.empty()) key += '\\';
    for (char c : segment) key += static_cast<char>(LowerOf1252(static_cast<std::uint8_t>(c)));
  });
}

}  // namespace kolt::api
