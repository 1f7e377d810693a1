// SPDX-License-Identifier: MIT
// Path rules of the expansion that are not visible to applications.
#pragma once

#include "../platform/short_string.h"

namespace kolt {

// Up to and including the last "\", "/" or ":"; empty without any.
ShortString FolderPartOf(const ShortString& path);

// True when a name has a ".." segment between separators ("\" or "/"), so
// writing it would climb out of the target folder.
bool HasParentSegment(std::string_view name);

}  // namespace kolt
