// What list, test, cat and extract share: opening an archive, walking it
// with the component's own header readers (and its stopping rules), telling
// whether it is whole, and the texts of a listing's columns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archiver/archiver.h"
#include "platform/host_file.h"

namespace kolt::cli {

std::string MethodName(std::uint8_t method);
// "YYYY-MM-DD hh:mm:ss" of a DOS packed date and time.
std::string DateTimeText(std::uint32_t dos);
// Pads UTF-8 text to a column width counted in characters, not bytes.
std::string PadRight(const std::string& text, std::size_t width);
// "RHSA" with "-" for each attribute not set.
std::string AttributeText(std::uint16_t attributes);

// Opens an archive for reading: read-only with a shared lock, so kolt's
// readers run side by side yet never beside the component's exclusive
// open; and only a regular file, since the expansion sizes and seeks its
// stream, which a pipe or a device cannot answer truthfully (a pipe is
// refused before it blocks). EFOpenError naming the file otherwise.
std::unique_ptr<HostFile> OpenArchive(const std::string& path);

struct EntryView {
  TEntryHeader header;
  ShortString name;
  std::int64_t data_position;  // stream position of the entry's coded data
};

// How the walk found the archive. The expansion stops silently at the end
// of the stream, at a cut-short header and once TotalSize is reached; the
// walk says which it was and whether that is the archive's real end.
struct WalkVerdict {
  // Empty when the archive is whole and its TotalSize agrees with the
  // entries; else what is wrong ("truncated archive: ...", "... bytes after
  // the last entry ...", "TotalSize ... disagrees ...").
  std::string damage;
  // Sound but worth saying: an empty entry past TotalSize, which the
  // expansion leaves out.
  std::string warning;
  int entries = 0;  // entries visited
};

using EntryVisit = std::function<void(const EntryView&, const ShortString& id)>;

// Calls visit for every entry the expansion would consider, in order; visit
// may read the data; the walk moves to the next header itself. Whole
// entries that lie past TotalSize go to beyond (when given), which must not
// read. Raises the component's exceptions for a bad archive header; a
// damaged entry header ends the walk with a verdict.
WalkVerdict WalkArchive(TArchiver& archiver, TStream& stream, const EntryVisit& visit,
                        const EntryVisit& beyond = {});

// Original sizes of the entries a walk visits, in order, only those named
// in wanted when it is given: the totals of a progress display. Leaves the
// stream where it was; a damaged header ends the list (nothing is raised).
std::vector<std::int64_t> EntrySizes(TStream& stream, const TStringList* wanted);

}  // namespace kolt::cli
