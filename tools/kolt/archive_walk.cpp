#include "tools/kolt/archive_walk.h"

#include <cstdio>

#include "platform/cp1252.h"
#include "platform/dos_services.h"

namespace kolt::cli {

std::string MethodName(std::uint8_t method) {
  if (method < kMethodIdentifiers.size()) return std::string(kMethodIdentifiers[method]);
  std::string name = "#";
  name += std::to_string(method);
  return name;
}

std::string DateTimeText(std::uint32_t dos) {
  unsigned date = dos >> 16, time = dos & 0xFFFF;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
  return buf;
}

std::string PadRight(const std::string& text, std::size_t width) {
  std::size_t chars = 0;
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

void WalkArchive(TArchiver& archiver, TStream& stream,
                 const std::function<void(const EntryView&, const ShortString& id)>& visit) {
  TArchiveHeader header;
  ShortString id;
  archiver.ReadArchiveHeader(stream, header, id);
  std::int32_t counted = 0;
  EntryView e;
  while (archiver.ReadEntryHeader(stream, e.header, e.name)) {
    if (counted >= header.TotalSize) break;
    if (e.header.OriginalSize < 0 || e.header.CompressedSize < 0) {
      throw EDamagedEntryHeader("Damaged entry header: negative size for \"" +
                                AnsiToUtf8(e.name.view()) + "\"");
    }
    e.data_position = stream.Position();
    visit(e, id);
    stream.SetPosition(e.data_position + e.header.CompressedSize);
    counted = static_cast<std::int32_t>(static_cast<std::uint32_t>(counted) +
                                        static_cast<std::uint32_t>(e.header.OriginalSize));
  }
}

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
