// The JSON form of list and test. Entries are walked with the same header
// readers as the table, so both show exactly what an expansion would see.
// Names go out twice: as UTF-8 text (always possible, see cp1252.h) and as
// the stored bytes in hex, for tools that must keep the bytes themselves.
#include "tools/kolt/json_listing.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "archiver/archiver.h"
#include "platform/cp1252.h"
#include "archiver/api/archive_walk.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"

namespace kolt::cli {
namespace {

// Members in the order of the README, not sorted.
using json = nlohmann::ordered_json;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

// ISO 8601 local time ("1996-01-01T12:00:00"; DOS times carry no zone), or
// empty when the packed fields name no real date and time.
std::optional<std::string> IsoDateTime(std::uint32_t dos) {
  unsigned date = dos >> 16, time = dos & 0xFFFF;
  unsigned year = 1980 + (date >> 9), month = (date >> 5) & 0x0F, day = date & 0x1F;
  unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", year, month, day, hour, minute,
                second);
  return std::string(buf);
}

json RatioPercent(std::int64_t packed, std::int64_t original) {
  if (original <= 0) return nullptr;
  return packed * 100 / original;
}

json EntryJson(const EntryView& e) {
  const TEntryHeader& h = e.header;
  std::optional<std::string> iso = IsoDateTime(h.DateTime);
  return {
      {"name", AnsiToUtf8(e.name.view())},
      {"name_hex", Hex(e.name.view())},
      {"original_size", h.OriginalSize},
      {"packed_size", h.CompressedSize},
      {"ratio_percent", RatioPercent(h.CompressedSize, h.OriginalSize)},
      {"method", h.Method},
      {"method_name", MethodName(h.Method)},
      {"dos_date_time", h.DateTime},
      {"date_time", iso ? json(*iso) : json(nullptr)},
      {"attributes", h.Attributes},
      {"attribute_letters", AttributeText(h.Attributes)},
      {"locked", h.LockMode > 0},
      {"lock_mode", h.LockMode},
      {"checksum", static_cast<std::uint32_t>(h.Checksum)},
      {"header_offset",
       e.data_position - static_cast<std::int64_t>(kEntryHeaderSize) - h.NameLength},
      {"data_offset", e.data_position},
  };
}

// Non-ASCII text goes out as UTF-8, unless a name holds a C1 control
// (U+0080..U+009F), which some terminals obey: then everything outside
// ASCII is escaped. Either form parses to the same document.
std::string Dump(const json& doc) {
  std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    auto lead = static_cast<unsigned char>(text[i]), next = static_cast<unsigned char>(text[i + 1]);
    if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) {
      return doc.dump(2, ' ', true, json::error_handler_t::replace);
    }
  }
  return text;
}

}  // namespace

int PrintJsonListing(const std::string& archive_path, bool with_test, std::int32_t key) {
  TArchiver archiver;
  archiver.Key = key;
  std::unique_ptr<HostFile> file = OpenArchive(archive_path);
  TStream& stream = *file;

  json doc = {{"archive", archive_path}};
  json entries = json::array();
  std::int64_t original = 0, packed = 0;
  int failed = 0, worst = kExitOk;
  try {
    TArchiveHeader header;
    ShortString id;
    archiver.ReadArchiveHeader(stream, header, id);
    doc["method_id"] = AnsiToUtf8(id.view());
    doc["archive_type"] = header.ArchiveType;
    doc["total_size"] = header.TotalSize;
    doc["lock_mode"] = header.LockMode;
    stream.SetPosition(0);
    WalkVerdict verdict;
    verdict = WalkArchive(archiver, stream, [&](const EntryView& e, const ShortString& walk_id) {
      json entry = EntryJson(e);
      if (with_test) {
        TNullStream sink;
        try {
          archiver.ExpandEntry(sink, stream, e.header.CompressedSize, e.header.OriginalSize,
                               e.header.Checksum, e.header.Method, walk_id, e.header.LockMode);
          entry["result"] = "ok";
          entry["message"] = nullptr;
          entry["status"] = kExitOk;
        } catch (const Exception& ex) {
          int s = Report(archive_path + ": " + Printable(e.name.view()), ex);
          entry["result"] = "failed";
          entry["message"] = ex.what();
          entry["status"] = s;
          worst = std::max(worst, s);
          ++failed;
        }
      }
      entries.push_back(std::move(entry));
      original += e.header.OriginalSize;
      packed += e.header.CompressedSize;
    });
    if (!verdict.warning.empty()) Warn(archive_path, verdict.warning);
    if (!verdict.damage.empty()) {
      Complain(archive_path, verdict.damage);
      doc["error"] = {{"message", verdict.damage}, {"status", kExitData}};
      worst = std::max<int>(worst, kExitData);
    }
  } catch (const std::exception& ex) {
    int s = Report(archive_path, ex);
    doc["error"] = {{"message", ex.what()}, {"status", s}};
    worst = std::max(worst, s);
  }
  doc["entries"] = std::move(entries);
  doc["entry_count"] = doc["entries"].size();
  doc["original_total"] = original;
  doc["packed_total"] = packed;
  doc["ratio_percent"] = RatioPercent(packed, original);
  if (with_test) {
    doc["failed_count"] = failed;
    doc["ok"] = worst == kExitOk;
  }
  std::string text = Dump(doc);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  return worst;
}

}  // namespace kolt::cli
