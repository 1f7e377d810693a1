// SPDX-License-Identifier: MIT
// The one rule kolt test, the Extractor and kolt convert share for a stored
// name that cannot be a file: such an entry is refused by name and the run
// goes on, whichever of the three reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "../../platform/api_export.h"
#include "../../platform/exceptions.h"

namespace kolt::api {

// An entry kolt test reports as refused for its name (NotAFileName); the
// message is "refused: " and the reason. Of the class kFailed (status 1).
class KOLT_API ENotAFileName : public Exception {
 public:
  using Exception::Exception;
};

// Why the stored name (code page 1252, "\" or "/" separators, as stored)
// names no file, as text for a message ("it names a folder"); nothing when it names one.
// Refused: an empty name, a NUL byte in it (the host would end the name
// there), a last segment that is empty or "." (a folder), and a name whose
// segments are all empty or "." (the target folder itself). The rule is the
// component's plan's (NotAFileNameReason, entry_plan.h), which also holds
// the others (".." segments, absolute names, host hazards).
KOLT_API std::optional<std::string> NotAFileName(std::string_view stored);

// A stored name (code page 1252, "\\" or "/" separators) as one file on a
// host that ignores case: empty and "." segments dropped, "\\" between the
// rest, letters folded to lower case (ASCII and the letters of code page
// 1252). Two names that fold alike name one file on Windows, on every host.
KOLT_API std::string FoldedName(std::string_view relative);
// The same into key, whose room is reused from name to name.
KOLT_API void FoldedName(std::string_view relative, std::string& key);

}  // namespace kolt::api
