// SPDX-License-Identifier: MIT
// The component's own exception classes. Each carries only its fixed text.
#pragma once

#include <cstdint>
#include <string>

#include "../platform/api_export.h"
#include "../platform/exceptions.h"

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

class KOLT_API EBadChecksum : public Exception {
 public:
  EBadChecksum() : Exception("Bad checksum during expansion -- data may be invalid") {}

 protected:
  explicit EBadChecksum(std::string message) : Exception(std::move(message)) {}
};

// Not one of the eight: an entry's data decodes to more bytes than its
// header's original size. The codec frame stops the output at that size
// and raises this; the entry is damaged, as for a bad checksum, so callers
// that know only EBadChecksum treat it as one.
class KOLT_API EDataOverrun : public EBadChecksum {
 public:
  EDataOverrun()
      : EBadChecksum("Entry data decodes to more than its original size -- data may be invalid") {}
};

// Not one of the eight: an entry's data ends before it has given its
// header's original size. Raised as soon as a decoder needs more input
// than the data holds (past its own read-ahead), or a stored copy or a
// run-length entry comes out short; the entry is damaged, as for a bad
// checksum.
class KOLT_API EDataUnderrun : public EBadChecksum {
 public:
  EDataUnderrun()
      : EBadChecksum("Entry data ends before its original size -- data may be invalid") {}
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

class KOLT_API ELZHBadDecodeTable : public Exception {
 public:
  ELZHBadDecodeTable() : Exception("Bad decode table in archive!") {}
};

class KOLT_API EUnableToCompress : public Exception {
 public:
  EUnableToCompress() : Exception("Could not compress data") {}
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
