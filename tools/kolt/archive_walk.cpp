/*
 * Walks an archive entry by entry, hands each one to a callback and judges from sizes and
 * positions whether the archive is whole; small helpers format the texts of a listing. WalkArchive
 * reads the archive header, then alternates between reading an entry header and jumping past its
 * data, while it sums the original sizes and compares them with TotalSize. Once that total is
 * reached and another header follows, LookPastTotal takes over and settles the verdict. EntrySizes
 * runs the same walk just to collect sizes and then puts the stream back, so it can come before
 * the real pass.
 */
#include "tools/kolt/archive_walk.h"

#include <cstdio>

#include "platform/cp1252.h"
#include "platform/dos_services.h"
#include "tools/kolt/cli_support.h"

namespace kolt::cli {

// A number past the end of the table is shown as "#" and its value, which also keeps the index in
// range.
std::string MethodName(std::uint8_t method) {
  if (method < kMethodIdentifiers.size()) return std::string(kMethodIdentifiers[method]);
  std::string name = "#";
  name += std::to_string(method);
  return name;
}

// The high half is the date and the low half the time, with seconds in steps of two. 0x20216000
// splits into 0x2021 (year 16 + 1980, month 1, day 1) and 0x6000 (hour 12), giving "1996-01-01
// 12:00:00". Fields are not checked, so a zero month prints as 00.
std::string DateTimeText(std::uint32_t dos) {
  unsigned date = dos >> 16, time = dos & 0xFFFF;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
  return buf;
}

std::string PadRight(const std::string& text, std::size_t width) {
  std::size_t chars = 0;
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so a two-byte letter takes one column.
  // Text wider than the column is returned uncut.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  std::string padded = text;
  if (chars < width) padded.append(width - chars, ' ');
  return padded;
}

std::string AttributeText(std::uint16_t a) {
  std::string s;
  s += (a & kAttrReadOnly) ? 'R' : '-';
  s += (a & kAttrHidden) ? 'H' : '-';
  s += (a & kAttrSystem) ? 'S' : '-';
  s += (a & kAttrArchive) ? 'A' : '-';
  return s;
}

std::unique_ptr<HostFile> OpenArchive(const std::string& path) {
  // Shared with other readers, so kolt's readers run side by side; a FIFO,
  // a pipe or a device is refused without waiting for a writer.
  HostInput in = OpenHostForReading(path, HostReadMode::kSharedFile);
  if (in.kind != HostInput::Kind::kFile) {
    throw EFOpenError("Cannot read archive \"" + path + "\": an archive must be a regular file" +
                      (in.kind == HostInput::Kind::kFolder ? " (this is a folder)" : ""));
  }
  return std::move(in.file);
}

namespace {

// Adds as unsigned because signed overflow is undefined; 0x7FFFFFFF + 1 wraps to the lowest
// negative value.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::string Quoted(const ShortString& name) {
  std::string quoted(1, '"');
  quoted += Printable(name.view());
  quoted += '"';
  return quoted;
}

std::string Bytes(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Past TotalSize: counts the whole entries that follow (which the
// expansion leaves out) and says what, if anything, is wrong.
void LookPastTotal(TArchiver& archiver, TStream& stream, std::int64_t size,
                   std::int64_t header_position, TEntryHeader entry, ShortString name,
                   std::int32_t counted, std::int32_t total, const ShortString& id,
                   const EntryVisit& beyond, WalkVerdict& verdict) {
  int whole = 0;
  std::int64_t sizes = 0;
  // Later headers overwrite name, and the warning has to name the first surplus entry.
  ShortString first_name = name;
  // Moves only past whole entries, so at the end it marks where the unexplained bytes begin.
  std::int64_t position = header_position;
  for (;;) {
    std::int64_t data = stream.Position();
    if (entry.OriginalSize < 0 || entry.CompressedSize < 0 || data + entry.CompressedSize > size) {
      break;
    }
    if (beyond) beyond(EntryView{entry, name, data}, id);
    ++whole;
    sizes += entry.OriginalSize;
    position = data + entry.CompressedSize;
    stream.SetPosition(position);
    if (position == size) break;
    try {
      if (!archiver.ReadEntryHeader(stream, entry, name)) break;
    } catch (const EDamagedEntryHeader&) {
      break;
    }
  }
  std::int64_t rest = size - position;
  // Only a warning when every surplus entry is empty, nothing trails them and the total matches
  // exactly: no content is lost.
  if (whole > 0 && rest == 0 && sizes == 0 && counted == total) {
    verdict.warning = "entry " + Quoted(first_name) +
                      " is empty and lies past TotalSize; the expansion leaves it out";
    return;
  }
  if (whole > 0) {
    verdict.damage = "TotalSize " + std::to_string(total) +
                     " disagrees with the entries: it ends the archive after " +
                     std::to_string(verdict.entries) + " entries, but " + std::to_string(whole) +
                     " more (" + Bytes(sizes) + ") follow";
    return;
  }
  // No whole entry follows, yet the sum overshot. With TotalSize 100 and entries of 60 and 60,
  // counted is 120.
  if (counted != total) {
    verdict.damage = "TotalSize " + std::to_string(total) +
                     " disagrees with the entries, which hold " + Bytes(counted);
    return;
  }
  verdict.damage = Bytes(rest) + " after the last entry, at offset " + std::to_string(position);
}

}  // namespace

WalkVerdict WalkArchive(TArchiver& archiver, TStream& stream, const EntryVisit& visit,
                        const EntryVisit& beyond) {
  WalkVerdict verdict;
  const std::int64_t size = stream.Size();
  TArchiveHeader header;
  ShortString id;
  archiver.ReadArchiveHeader(stream, header, id);
  if (size > 0 && size < static_cast<std::int64_t>(kArchiveHeaderSize)) {
    verdict.damage = "truncated archive: " + Bytes(size) + ", too few for an archive header";
    return verdict;
  }
  // An empty stream passes as a whole archive without entries.
  if (size == 0) return verdict;

  std::int32_t counted = 0;
  EntryView e;
  bool last_empty = false;
  // Archives from ArchiveWriter carry one more than the sum when the last
  // entry (or every one) is empty, so that the expansion does not stop
  // before it: their TotalSize agrees too.
  auto total_agrees = [&] {
    // Sizes 5 and 0 agree with a TotalSize of 5 or 6; sizes 0 and 5 only with 5, since the last
    // entry is not empty.
    return counted == header.TotalSize ||
           (header.TotalSize == WrappingAdd(counted, 1) && (verdict.entries == 0 || last_empty));
  };
  for (;;) {
    const std::int64_t position = stream.Position();
    if (position >= size) break;
    bool whole;
    try {
      whole = archiver.ReadEntryHeader(stream, e.header, e.name);
    } catch (const EDamagedEntryHeader& ex) {
      // If the total already agrees, the entries are complete and these bytes are trailing data;
      // otherwise an entry is missing and its header is to blame.
      verdict.damage = total_agrees()
                           ? Bytes(size - position) + " after the last entry, at offset " +
                                 std::to_string(position)
                           : std::string(ex.what()) + ", at offset " + std::to_string(position);
      return verdict;
    }
    if (!whole) {
      verdict.damage = total_agrees()
                           ? Bytes(size - position) + " after the last entry, at offset " +
                                 std::to_string(position)
                           : "truncated archive: the entry header at offset " +
                                 std::to_string(position) + " is cut short";
      return verdict;
    }
    // Tested after the header is read but before the visit. With sizes 5 and 0 and a TotalSize of
    // 6, counted is 5 at the second header, so the empty entry is still visited.
    if (counted >= header.TotalSize) {
      LookPastTotal(archiver, stream, size, position, e.header, e.name, counted, header.TotalSize,
                    id, beyond, verdict);
      return verdict;
    }
    // Must come before end is computed: a negative size would send the walk backwards.
    if (e.header.OriginalSize < 0 || e.header.CompressedSize < 0) {
      verdict.damage = "Damaged entry header: negative size for " + Quoted(e.name);
      return verdict;
    }
    e.data_position = stream.Position();
    // Fixed before the visit, which may move the stream; the walk later seeks here regardless.
    const std::int64_t end = e.data_position + e.header.CompressedSize;
    visit(e, id);
    ++verdict.entries;
    // The entry has been visited and counted by now, so visit must cope with data that is cut
    // short. With data at 100, a stream of 130 bytes and a coded size of 50, the text says 30 of
    // its 50 bytes.
    if (end > size) {
      verdict.damage = "truncated archive: entry " + Quoted(e.name) + " has " +
                       std::to_string(size - e.data_position) + " of its " +
                       Bytes(e.header.CompressedSize) + " of data";
      return verdict;
    }
    stream.SetPosition(end);
    counted = WrappingAdd(counted, e.header.OriginalSize);
    last_empty = e.header.OriginalSize == 0;
  }
  // The stream ended where an entry did.
  if (!total_agrees()) {
    // A sum below TotalSize suggests that whole entries are missing from the end; a sum above it
    // means the last entry overshot, so no such hint is added.
    verdict.damage = "TotalSize " + std::to_string(header.TotalSize) +
                     " disagrees with the entries, which hold " + Bytes(counted) +
                     (counted < header.TotalSize ? "; the archive may be cut short after entry " +
                                                       std::to_string(verdict.entries)
                                                 : "");
  }
  return verdict;
}

// The walk starts at the stream's current position, which must be the start of the archive. Sizes
// gathered before a failure are kept, and the position is restored in either case.
std::vector<std::int64_t> EntrySizes(TStream& stream, const TStringList* wanted) {
  std::vector<std::int64_t> sizes;
  const std::int64_t start = stream.Position();
  TArchiver archiver;
  try {
    WalkArchive(archiver, stream, [&](const EntryView& e, const ShortString&) {
      if (wanted == nullptr || ListContains(*wanted, e.name))
        sizes.push_back(e.header.OriginalSize);
    });
  } catch (const std::exception&) {
    // The walk proper reports it.
  }
  stream.SetPosition(start);
  return sizes;
}

}  // namespace kolt::cli
