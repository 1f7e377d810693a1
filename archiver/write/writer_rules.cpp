// SPDX-License-Identifier: MIT
// Empty entries and TotalSize: the expansion stops before an entry once the
// original sizes it has counted reach TotalSize. If the last entry is empty
// (or all are), the count before it already equals the plain sum, and it
// would be lost. The total is therefore the sum plus one in that case: the
// count never reaches it before any entry, and after the last one the
// stream simply ends.
#include "archiver/write/writer_rules.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "archiver/archiver.h"

namespace kolt {

// Matching ignores case. Each char goes through unsigned char because std::tolower is undefined
// for negative values. An unknown or empty name gives nullopt, which leaves the error to the
// caller.
std::optional<WriteMethod> ParseWriteMethod(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "non" || lower == "stored" || lower == "store") return WriteMethod::kStored;
  if (lower == "rle") return WriteMethod::kRle;
  if (lower == "lzh") return WriteMethod::kLzh;
  if (lower == "lh5") return WriteMethod::kLh5;
  if (lower == "auto") return WriteMethod::kAuto;
  return std::nullopt;
}

std::optional<Lh5Level> ParseLh5Level(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "fast") return Lh5Level::kFast;
  if (lower == "exact") return Lh5Level::kExact;
  if (lower == "best") return Lh5Level::kBest;
  return std::nullopt;
}

namespace writer_rules {

// The empty list for kStored means no coder is tried. ProgressWeight follows the list's length: 6
// for no candidates, 2 for each of the three of kAuto.
std::vector<std::uint8_t> CandidateMethods(WriteMethod method) {
  switch (method) {
    case WriteMethod::kStored:
      return {};
    case WriteMethod::kRle:
      return {kMethodRle};
    case WriteMethod::kLzh:
      return {kMethodLzh};
    case WriteMethod::kLh5:
      return {kMethodLh5};
    case WriteMethod::kAuto:
      // The usual winner goes last, so one thread rarely has to code it twice.
      return {kMethodRle, kMethodLzh, kMethodLh5};
  }
  return {};
}

// The archive header names one method for the whole archive while each entry header carries its
// own, so kAuto has to settle on one. The result indexes kMethodIdentifiers in EncodeHeader.
std::size_t HeaderMethodOf(WriteMethod method) {
  switch (method) {
    case WriteMethod::kStored:
      return kMethodStored;
    case WriteMethod::kRle:
      return kMethodRle;
    case WriteMethod::kLzh:
      return kMethodLzh;
    case WriteMethod::kLh5:
    case WriteMethod::kAuto:
      return kMethodLh5;
  }
  return kMethodStored;
}

std::unique_ptr<HostFile> OpenSource(const std::string& host_path) {
  HostInput in = OpenHostForReading(host_path, HostReadMode::kSharedFile);
  if (in.kind != HostInput::Kind::kFile) {
    throw EFOpenError("Cannot open file \"" + host_path + "\". Not a regular file");
  }
  // in.file is a member and not a local, so without std::move the return would try to copy it.
  // Ownership passes to the caller.
  return std::move(in.file);
}

ShortString StoredName(std::string_view entry_name) {
  // Checked before the ShortString is built, so a long name is refused and not cut.
  if (entry_name.size() > ShortString::kCapacity) {
    throw WriterError("Entry name longer than 255 bytes: \"" + std::string(entry_name) + "\"");
  }
  ShortString name(entry_name);
  for (std::size_t i = 0; i < name.size(); ++i) {
    // One byte replaces one byte, so the length just checked still holds. "docs/a.txt" and
    // "docs\a.txt" give the same stored name.
    if (name[i] == '/') name[i] = '\\';
  }
  return name;
}

void CheckTotal(std::int64_t total, std::int64_t size, std::string_view entry_name) {
  // One below the largest Longint, so the final total can always add one.
  if (total + size > kMaxLongint - 1) {
    throw WriterError("Archive total would exceed 2,147,483,647 bytes at \"" +
                      std::string(entry_name) + "\"");
  }
}

// size and coded_size are narrowed to 32 bits without a test, so the caller must have kept both
// within a Longint. CheckTotal bounds size.
TEntryHeader EntryHeader(const ShortString& name, std::uint32_t dos_date_time,
                         std::uint16_t attributes, std::int64_t size, std::uint8_t method,
                         std::int64_t coded_size, std::uint32_t sum, std::int32_t key) {
  TEntryHeader header;
  header.NameLength = static_cast<std::uint16_t>(name.size());
  header.DateTime = dos_date_time;
  header.Attributes = attributes;
  header.OriginalSize = static_cast<std::int32_t>(size);
  header.Method = method;
  header.CompressedSize = static_cast<std::int32_t>(coded_size);
  // Key 0 means no lock. A stored entry gets LockMode 0 and its plain checksum even when a key is
  // given.
  bool locked = method != kMethodStored && key != 0;
  header.LockMode = locked ? 2 : 0;
  // Added as unsigned, where wrapping is defined: sum 0xFFFFFFFF with key 2 gives 1. A signed
  // addition could overflow, which is undefined.
  header.Checksum = static_cast<std::int32_t>(locked ? sum + static_cast<std::uint32_t>(key) : sum);
  return header;
}

void ThrowShrank(const std::string& subject, std::int64_t got, std::int64_t size) {
  throw EFileShrank("\"" + subject + "\" shrank while it was read: " + std::to_string(got) +
                    " of " + std::to_string(size) + " bytes");
}

// Entries of 100 and 50 bytes give 150. With an empty entry after them the result is 151, and with
// no entries at all it is 1. An empty entry in the middle changes nothing, since just the last one
// is looked at.
std::int32_t FinalTotal(std::int64_t total, const std::vector<WrittenEntry>& entries) {
  if (entries.empty() || entries.back().header.OriginalSize == 0) {
    total = std::min<std::int64_t>(total + 1, kMaxLongint);
  }
  return static_cast<std::int32_t>(total);
}

void CopyRawEntry(TStream& out, TStream& source, const TEntryHeader& header,
                  const ShortString& name, std::int64_t total_so_far) {
  if (header.OriginalSize < 0 || header.CompressedSize < 0) {
    throw WriterError("Damaged entry header: negative size for \"" + std::string(name.view()) +
                      "\"");
  }
  // Both checks come before the first write, so a refused entry leaves out as it was.
  CheckTotal(total_so_far, header.OriginalSize, name.view());
  TEntryHeader h = header;
  // The length follows name and not the old header, so an entry copied under another name still
  // reads correctly. The other fields pass unchanged.
  h.NameLength = static_cast<std::uint16_t>(name.size());
  std::uint8_t raw[kEntryHeaderSize];
  EncodeEntryHeader(h, raw);
  out.WriteBuffer(raw, kEntryHeaderSize);
  out.WriteBuffer(name.data(), static_cast<std::int64_t>(name.size()));
  // The buffer is as large as the data, up to 1 MiB, and one byte when there is no data. Data of
  // 2,500,000 bytes goes in pieces of 1,048,576, 1,048,576 and 402,848.
  std::vector<std::uint8_t> chunk(
      static_cast<std::size_t>(std::clamp<std::int64_t>(header.CompressedSize, 1, 1 << 20)));
  for (std::int64_t left = header.CompressedSize; left > 0;) {
    const std::int64_t want = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
    // If source ends here, the header, the name and perhaps some data are already in out.
    source.ReadBuffer(chunk.data(), want);
    out.WriteBuffer(chunk.data(), want);
    left -= want;
  }
}

namespace {

// The archive header as the component makes it, with TotalSize total and
// the lock mark the component gives a positive key.
void EncodeHeader(WriteMethod method, bool locked, std::int32_t total,
                  std::uint8_t raw[kArchiveHeaderSize]) {
  TArchiver header_maker;
  TArchiveHeader header;
  header_maker.InitArchiveHeader(header, ShortString(kMethodIdentifiers[HeaderMethodOf(method)]),
                                 caMulti, total);
  if (locked) header.LockMode = 2;
  EncodeArchiveHeader(header, raw);
}

}  // namespace

// Keep the returned position for WriteFinalHeader and pass it the same method and key: it rewrites
// the whole header, not TotalSize alone.
std::int64_t WriteStartHeader(TStream& out, WriteMethod method, std::int32_t key) {
  std::int64_t start = out.Position();
  std::uint8_t raw[kArchiveHeaderSize];
  EncodeHeader(method, key > 0, 0, raw);
  out.WriteBuffer(raw, kArchiveHeaderSize);
  return start;
}

void WriteFinalHeader(TStream& out, std::int64_t start, WriteMethod method, std::int32_t key,
                      std::int64_t total, const std::vector<WrittenEntry>& entries) {
  WriteFinalHeader(out, start, method, key > 0, FinalTotal(total, entries));
}

void WriteFinalHeader(TStream& out, std::int64_t start, WriteMethod method, bool locked,
                      std::int32_t total_size) {
  // Taken before the seek back to start, so out ends up where it was, after the entries. The
  // header has the same fixed size both times, so the rewrite does not touch the entry after it.
  std::int64_t end = out.Position();
  std::uint8_t raw[kArchiveHeaderSize];
  EncodeHeader(method, locked, total_size, raw);
  out.SetPosition(start);
  out.WriteBuffer(raw, kArchiveHeaderSize);
  out.SetPosition(end);
}

}  // namespace writer_rules
}  // namespace kolt
