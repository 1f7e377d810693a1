// SPDX-License-Identifier: MIT
// What a writer's callers name and get back, apart from the writers
// themselves: the method choice, a written entry, and the errors and
// warning text a writer raises. The library's public writer (api/writer.h)
// takes these and nothing else of the writers.
#pragma once

#include <optional>
#include <string_view>

#include "../../platform/api_export.h"
#include "../../platform/exceptions.h"
#include "../../platform/short_string.h"
#include "../common/archive_format.h"
#include "../common/lh5_level.h"

namespace kolt {

class KOLT_API WriterError : public Exception {
 public:
  using Exception::Exception;
};

// A source delivered fewer bytes than the size its entry records.
class KOLT_API EFileShrank : public EReadError {
 public:
  using EReadError::EReadError;
};

// The warning for a source that changed while it was read.
inline constexpr std::string_view kFileChangedText = "file changed as we read it";

enum class WriteMethod { kStored, kRle, kLzh, kLh5, kAuto };

// "non", "rle", "lzh", "lh5", "auto" (any case); empty when unknown.
KOLT_API std::optional<WriteMethod> ParseWriteMethod(std::string_view name);

// "fast", "exact", "best" (any case); empty when unknown.
KOLT_API std::optional<Lh5Level> ParseLh5Level(std::string_view name);

struct WrittenEntry {
  ShortString name;     // as stored, backslash separators
  TEntryHeader header;  // as written
};

}  // namespace kolt

// The same names in the face's own namespace, where api::Writer and
// api::Editor take them.
namespace kolt::api {
using kolt::EFileShrank;
using kolt::kFileChangedText;
using kolt::Lh5Level;
using kolt::ParseLh5Level;
using kolt::ParseWriteMethod;
using kolt::WriteMethod;
using kolt::WriterError;
using kolt::WrittenEntry;
}  // namespace kolt::api
