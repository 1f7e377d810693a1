// SPDX-License-Identifier: MIT
// The JSON form of list and test. Entries come from the library's walk and
// check, as in the table, so both show exactly what an expansion would see.
// The document is written as it is produced, one entry at a time, so memory
// stays the same for ten entries or a million. Names go out twice: as UTF-8
// text (always possible, see cp1252.h) and as the stored bytes in hex, for
// tools that must keep the bytes themselves.
#include "tools/kolt/json_listing.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "archiver/api/archive_check.h"
#include "archiver/api/archive_walk.h"
#include "archiver/archiver.h"
#include "platform/cp1252.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/listing_text.h"

namespace kolt::cli {
namespace {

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

// A JSON string. Control characters (C0, DEL and the C1 range U+0080 to
// U+009F, which some terminals obey) become \u escapes; other text stays
// UTF-8; a byte that is not UTF-8 (a host path) is taken as 1252, as in
// the messages.
std::string Quote(std::string_view raw) {
  std::string out = "\"";
  if (std::all_of(raw.begin(), raw.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
      })) {
    // Printable ASCII, the common case, goes out as it is.
    out.append(raw);
    out += '"';
    return out;
  }
  const std::string text = WellFormedUtf8(raw);
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = std::max<std::size_t>(Utf8SequenceLength(text, i), 1);
    unsigned escape = 0x10000;  // none
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      escape = c;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape = static_cast<unsigned char>(text[i + 1]);
    } else {
      out.append(text, i, n);
    }
    if (escape != 0x10000) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", escape);
      out += buf;
    }
    i += n;
  }
  out += '"';
  return out;
}

// The document's text as it is produced, indented as a pretty printer
// would (two spaces a level), flushed to standard output once it has grown.
class JsonWriter {
 public:
  ~JsonWriter() { Flush(); }

  void BeginObject(std::string_view key = {}) { Open(key, '{'); }
  void EndObject() { Close('}'); }
  void BeginArray(std::string_view key) { Open(key, '['); }
  void EndArray() { Close(']'); }
  // A member (in an object) or an element (key empty) whose value is JSON text.
  void Value(std::string_view key, std::string_view json) {
    Item(key);
    text_.append(json);
    if (text_.size() >= kFlushAt) Flush();
  }
  void String(std::string_view key, std::string_view text) { Value(key, Quote(text)); }
  void Number(std::string_view key, std::int64_t n) { Value(key, std::to_string(n)); }
  void Bool(std::string_view key, bool b) { Value(key, b ? "true" : "false"); }
  void Null(std::string_view key) { Value(key, "null"); }

  void Flush() {
    if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), stdout);
    text_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;

  void Item(std::string_view key) {
    if (!first_.empty()) {
      if (!first_.back()) text_ += ',';
      first_.back() = false;
      text_ += '\n';
      text_.append(2 * first_.size(), ' ');
    }
    if (!key.empty()) {
      // Keys are this file's own ASCII names.
      text_ += '"';
      text_.append(key);
      text_ += "\": ";
    }
  }
  void Open(std::string_view key, char bracket) {
    Item(key);
    text_ += bracket;
    first_.push_back(true);
  }
  void Close(char bracket) {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
      text_ += '\n';
      text_.append(2 * first_.size(), ' ');
    }
    text_ += bracket;
    if (first_.empty()) text_ += '\n';
  }

  std::string text_;         // produced, not yet written
  std::vector<bool> first_;  // per open level: nothing in it yet
};

void RatioPercent(JsonWriter& out, std::string_view key, std::int64_t packed,
                  std::int64_t original) {
  if (original <= 0) {
    out.Null(key);
  } else {
    out.Number(key, packed * 100 / original);
  }
}

void EntryFields(JsonWriter& out, const api::ArchiveEntry& e) {
  out.String("name", e.name);
  out.String("name_hex", Hex(e.stored_name));
  out.Number("original_size", e.original_size);
  out.Number("packed_size", e.packed_size);
  RatioPercent(out, "ratio_percent", e.packed_size, e.original_size);
  out.Number("method", static_cast<std::uint8_t>(e.method));
  out.String("method_name", MethodName(e.method));
  out.Number("dos_date_time", e.dos_date_time);
  if (e.date_time.valid()) {
    out.String("date_time", e.date_time.iso_text());
  } else {
    out.Null("date_time");
  }
  out.Number("attributes", e.attributes);
  out.String("attribute_letters", AttributeText(e.attributes));
  out.Bool("locked", e.locked);
  out.Number("lock_mode", e.lock_mode);
  out.Number("checksum", static_cast<std::uint32_t>(e.checksum));
  out.Number("header_offset", e.header_offset);
  out.Number("data_offset", e.data_offset);
}

struct Failure {
  std::string message;  // UTF-8
  int status;           // exit status it stands for
};

}  // namespace

int PrintJsonListing(const std::string& archive_path, bool with_test, std::int32_t key,
                     unsigned jobs) {
  JsonWriter out;
  out.BeginObject();
  out.Number("format_version", kJsonFormatVersion);
  out.String("archive", archive_path);
  std::int64_t original = 0, packed = 0, count = 0;
  int failed = 0, worst = kExitOk;
  std::optional<Failure> error;
  bool in_entries = false;
  auto note_damage = [&](const std::string& subject, const std::string& message) {
    Complain(subject, message);
    if (!error) error = Failure{message, kExitData};
    worst = std::max<int>(worst, kExitData);
  };
  auto begin_entry = [&](const api::ArchiveEntry& e) {
    out.BeginObject();
    EntryFields(out, e);
    original += e.original_size;
    packed += e.packed_size;
    ++count;
  };
  try {
    std::unique_ptr<TFileStream> file = api::open_archive(archive_path);
    TArchiver archiver;
    archiver.Key = key;
    api::ArchiveWalk walk(archiver, *file);
    const api::ArchiveInfo& info = walk.info();
    out.String("method_id", info.method_id);
    out.Number("archive_type", info.archive_type);
    out.Number("total_size", info.total_size);
    out.Number("lock_mode", info.lock_mode);
    out.BeginArray("entries");
    in_entries = true;
    api::WalkVerdict verdict;
    if (with_test) {
      api::CheckOptions options;
      options.key = key;
      options.threads = jobs;
      file->SetPosition(info.start);
      api::CheckReport report = api::check_archive(*file, options, [&](const api::EntryCheck& c) {
        begin_entry(c.entry);
        if (c.result == api::EntryResult::kOk) {
          out.String("result", "ok");
          out.Null("message");
          out.Number("status", kExitOk);
        } else {
          int s = kExitFailure;
          std::string message = c.message;
          try {
            std::rethrow_exception(c.error);
          } catch (const std::exception& ex) {
            s = Report(archive_path + ": " + Printable(c.entry.stored_name), ex);
            message = WellFormedUtf8(MessageOf(ex));
          }
          out.String("result", "failed");
          out.String("message", message);
          out.Number("status", s);
          worst = std::max(worst, s);
          ++failed;
        }
        out.EndObject();
      });
      verdict = report.walk;
    } else {
      while (const api::ArchiveEntry* e = walk.next()) {
        begin_entry(*e);
        out.EndObject();
        if (std::string damage = HeaderDamage(*e); !damage.empty()) {
          note_damage(archive_path + ": " + Printable(e->stored_name), damage);
        }
      }
      verdict = walk.verdict();
    }
    if (!verdict.warning.empty()) Warn(archive_path, verdict.warning);
    if (!verdict.damage.empty()) {
      // The archive's end outweighs an entry's header as the document's error.
      error.reset();
      note_damage(archive_path, verdict.damage);
    }
  } catch (const std::exception& ex) {
    int s = Report(archive_path, ex);
    error = Failure{WellFormedUtf8(MessageOf(ex)), s};
    worst = std::max(worst, s);
  }
  if (!in_entries) out.BeginArray("entries");
  out.EndArray();
  out.Number("entry_count", count);
  out.Number("original_total", original);
  out.Number("packed_total", packed);
  RatioPercent(out, "ratio_percent", packed, original);
  if (error) {
    out.BeginObject("error");
    out.String("message", error->message);
    out.Number("status", error->status);
    out.EndObject();
  }
  if (with_test) {
    out.Number("failed_count", failed);
    out.Bool("ok", worst == kExitOk);
  }
  out.EndObject();
  return worst;
}

}  // namespace kolt::cli
