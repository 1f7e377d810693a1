// SPDX-License-Identifier: MIT
// The component's own exception classes (with the codecs' own, which
// common/codec_errors.h declares). Each carries only its fixed text.
#pragma once

#include <cstdint>
#include <string>

#include "../platform/api_export.h"
#include "../platform/exceptions.h"
#include "common/codec_errors.h"

namespace kolt {

class KOLT_API EInsufficientDiskSpace : public Exception {
 public:
  explicit EInsufficientDiskSpace(std::string_view path)
      : Exception("Not enough disk space to expand " + std::string(path)) {}
};

class KOLT_API EUnrecognizedCompressionMethod : public Exception {
 public:
  explicit EUnrecognizedCompressionMethod(std::string_view id)
      : Exception("Unrecognized compression method: \"" + std::string(id) + "\" in header") {}
};

class KOLT_API EInvalidHeaderArchiveType : public Exception {
 public:
  EInvalidHeaderArchiveType() : Exception("Archive type must be caMulti") {}
};

class KOLT_API EInvalidHeader : public Exception {
 public:
  EInvalidHeader() : Exception("Can't recognize compressed file header") {}
};

// Not one of the eight: an entry's data decodes to fewer or more bytes than
// its header's original size, or a stored entry's two sizes differ. The
// library's readers raise it after the component's own checks; a damaged
// entry, as for a bad checksum.
class KOLT_API EEntrySizeMismatch : public EBadChecksum {
 public:
  EEntrySizeMismatch(std::int64_t decoded, std::int64_t header)
      : EBadChecksum("damaged entry: it decodes to " + std::to_string(decoded) +
                     " bytes, its header says " + std::to_string(header)) {}
};

class KOLT_API EInvalidKey : public Exception {
 public:
  EInvalidKey() : Exception("File locked -- valid key required") {}
};

// Not one of the eight: raised where an entry's name or target path would
// put a file somewhere other than where it says (a ".." segment, or a path
// the 255-character cut changed).
class KOLT_API EUnsafePath : public Exception {
 public:
  using Exception::Exception;
};

// A damaged entry header (name length above 255, negative sizes).
class KOLT_API EDamagedEntryHeader : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace kolt
