// What list, test and cat share: walking an archive with the component's
// own header readers, and the texts of a listing's columns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archiver/archiver.h"

namespace kolt::cli {

std::string MethodName(std::uint8_t method);
// "YYYY-MM-DD hh:mm:ss" of a DOS packed date and time.
std::string DateTimeText(std::uint32_t dos);
// Pads UTF-8 text to a column width counted in characters, not bytes.
std::string PadRight(const std::string& text, std::size_t width);
// "RHSA" with "-" for each attribute not set.
std::string AttributeText(std::uint16_t attributes);

struct EntryView {
  TEntryHeader header;
  ShortString name;
  std::int64_t data_position;  // stream position of the entry's coded data
};

// Calls visit for every entry the expansion would consider, in order; visit
// may read the data; the walk moves to the next header itself. Raises the
// component's exceptions for damaged headers.
void WalkArchive(TArchiver& archiver, TStream& stream,
                 const std::function<void(const EntryView&, const ShortString& id)>& visit);

// Original sizes of the entries a walk visits, in order, only those named
// in wanted when it is given: the totals of a progress display. Leaves the
// stream where it was; a damaged header ends the list (nothing is raised).
std::vector<std::int64_t> EntrySizes(TStream& stream, const TStringList* wanted);

}  // namespace kolt::cli
