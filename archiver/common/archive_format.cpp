// SPDX-License-Identifier: MIT
#include "archiver/common/archive_format.h"

#include <algorithm>

namespace kolt {

// Fills all 21 bytes (5 + 3 + 4 + 1 + 4 + 4); the offsets must stay in step with
// DecodeArchiveHeader.
void EncodeArchiveHeader(const TArchiveHeader& h, std::uint8_t out[kArchiveHeaderSize]) {
  std::copy(h.Magic.begin(), h.Magic.end(), out);
  for (int i = 0; i < 3; ++i) out[5 + i] = static_cast<std::uint8_t>(h.MethodID[i]);
  // The unsigned cast keeps the bit pattern: a sum that wrapped to -1 is stored as FF FF FF FF and
  // decodes to -1 again.
  PutLe32(out + 8, static_cast<std::uint32_t>(h.TotalSize));
  out[12] = h.ArchiveType;
  PutLe32(out + 13, static_cast<std::uint32_t>(h.Reserved));
  PutLe32(out + 17, static_cast<std::uint32_t>(h.LockMode));
}

// Validates nothing: Magic and MethodID come back as found, for the caller to compare.
TArchiveHeader DecodeArchiveHeader(const std::uint8_t in[kArchiveHeaderSize]) {
  TArchiveHeader h;
  std::copy(in, in + 5, h.Magic.begin());
  for (int i = 0; i < 3; ++i) h.MethodID[i] = static_cast<char>(in[5 + i]);
  h.TotalSize = static_cast<std::int32_t>(GetLe32(in + 8));
  h.ArchiveType = in[12];
  h.Reserved = static_cast<std::int32_t>(GetLe32(in + 13));
  h.LockMode = static_cast<std::int32_t>(GetLe32(in + 17));
  return h;
}

// Writes the fixed 25 bytes only, not the name or data. Method takes one byte, so Checksum starts
// at odd offset 17, which the bytewise PutLe32 allows.
void EncodeEntryHeader(const TEntryHeader& e, std::uint8_t out[kEntryHeaderSize]) {
  PutLe16(out + 0, e.NameLength);
  PutLe32(out + 2, e.DateTime);
  PutLe16(out + 6, e.Attributes);
  PutLe32(out + 8, static_cast<std::uint32_t>(e.OriginalSize));
  PutLe32(out + 12, static_cast<std::uint32_t>(e.CompressedSize));
  out[16] = e.Method;
  PutLe32(out + 17, static_cast<std::uint32_t>(e.Checksum));
  PutLe32(out + 21, static_cast<std::uint32_t>(e.LockMode));
}

TEntryHeader DecodeEntryHeader(const std::uint8_t in[kEntryHeaderSize]) {
  TEntryHeader e;
  e.NameLength = GetLe16(in + 0);
  e.DateTime = GetLe32(in + 2);
  e.Attributes = GetLe16(in + 6);
  e.OriginalSize = static_cast<std::int32_t>(GetLe32(in + 8));
  // A stored top bit makes the size negative; CodecFrame treats such an input count as 0.
  e.CompressedSize = static_cast<std::int32_t>(GetLe32(in + 12));
  e.Method = in[16];
  e.Checksum = static_cast<std::int32_t>(GetLe32(in + 17));
  e.LockMode = static_cast<std::int32_t>(GetLe32(in + 21));
  return e;
}

}  // namespace kolt
