// SPDX-License-Identifier: MIT
// What the codecs and their frame raise: damaged data (EBadChecksum and the
// two size faults that count as one, ELZHBadDecodeTable) and an encoder's
// failure (EUnableToCompress). The component raises them too and adds its
// own (archiver_errors.h); nothing here knows the archive.
#pragma once

#include <string>

#include "../../platform/api_export.h"
#include "../../platform/exceptions.h"

namespace kolt {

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

class KOLT_API ELZHBadDecodeTable : public Exception {
 public:
  ELZHBadDecodeTable() : Exception("Bad decode table in archive!") {}
};

class KOLT_API EUnableToCompress : public Exception {
 public:
  EUnableToCompress() : Exception("Could not compress data") {}
};

}  // namespace kolt
