// SPDX-License-Identifier: MIT
#include "tools/kolt/listing_text.h"

#include "archiver/api/stored_size.h"
#include "platform/dos_services.h"

namespace kolt::cli {

// A number past the end of the table is written in decimal, so 200 gives "#200" and the lookup
// never reads outside kMethodIdentifiers.
std::string MethodName(api::Method method) {
  auto number = static_cast<std::uint8_t>(method);
  if (number < kMethodIdentifiers.size()) return std::string(kMethodIdentifiers[number]);
  std::string name = "#";
  name += std::to_string(number);
  return name;
}

std::string PadRight(const std::string& text, std::size_t width) {
  // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is two bytes but one
  // column, so at width 4 it gets three spaces. Wider text is returned whole.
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

std::string HeaderDamage(const api::ArchiveEntry& e) {
  return api::size_fault_text(api::size_fault(e));
}

}  // namespace kolt::cli
