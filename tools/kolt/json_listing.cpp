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
#include "archiver/api/sound_header.h"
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

// One document: the archive header, the entries as the walk or the check
// gives them, the totals and the first failure.
class JsonListing {
 public:
  JsonListing(const std::string& archive_path, const JsonSelection& selection, bool with_test)
      : archive_(archive_path), with_test_(with_test) {
    out_.BeginObject();
    out_.Number("format_version", kJsonFormatVersion);
    out_.String("archive", archive_path);
    out_.BeginObject("selection");
    for (const auto* list : {&selection.patterns, &selection.excludes}) {
      out_.BeginArray(list == &selection.patterns ? "patterns" : "excludes");
      for (const std::string& p : *list) out_.String({}, p);
      out_.EndArray();
    }
    out_.EndObject();
  }

  void Header(const api::ArchiveInfo& info) {
    out_.String("method_id", info.method_id);
    out_.Number("archive_type", info.archive_type);
    out_.Number("total_size", info.total_size);
    out_.Number("lock_mode", info.lock_mode);
    out_.BeginArray("entries");
    in_entries_ = true;
  }

  // An entry of the listing; damage its header shows is reported.
  void Listed(const api::ArchiveEntry& e) {
    BeginEntry(e);
    out_.EndObject();
    if (std::string damage = HeaderDamage(e); !damage.empty()) {
      Damage(archive_ + ": " + Printable(e.stored_name), damage);
    }
  }

  // An entry with its test's result.
  void Tested(const api::EntryCheck& c) {
    BeginEntry(c.entry);
    const int status = ReportEntry(archive_ + ": " + Printable(c.entry.stored_name), c);
    out_.String("result", c.result == api::EntryResult::kOk ? "ok" : "failed");
    if (c.result == api::EntryResult::kOk) {
      out_.Null("message");
    } else {
      out_.String("message", WellFormedUtf8(c.message));
      ++failed_;
    }
    out_.Number("status", status);
    worst_ = std::max(worst_, status);
    out_.EndObject();
  }

  // How the archive ends, reported as the table form reports it.
  void Verdict(const api::WalkVerdict& verdict) {
    if (ReportVerdict(archive_, verdict) == kExitOk) return;
    // The archive's end outweighs an entry's header as the document's error.
    error_ = Failure{verdict.damage, kExitData};
    worst_ = std::max<int>(worst_, kExitData);
  }

  // The failure that ended the document early (reported).
  void Failed(const std::exception& ex) {
    int s = Report(archive_, ex);
    error_ = Failure{WellFormedUtf8(MessageOf(ex)), s};
    worst_ = std::max(worst_, s);
  }

  // Patterns that matched no entry, reported as the table form reports them.
  void Unmatched(const std::vector<std::string>& patterns) {
    worst_ = std::max(worst_, ReportUnmatched(archive_, patterns));
  }

  // Ends the document; the exit status.
  int Finish() {
    if (!in_entries_) out_.BeginArray("entries");
    out_.EndArray();
    out_.Number("entry_count", count_);
    out_.Number("original_total", original_);
    out_.Number("packed_total", packed_);
    RatioPercent(out_, "ratio_percent", packed_, original_);
    if (error_) {
      out_.BeginObject("error");
      out_.String("message", error_->message);
      out_.Number("status", error_->status);
      out_.EndObject();
    }
    if (with_test_) {
      out_.Number("failed_count", failed_);
      out_.Bool("ok", worst_ == kExitOk);
    }
    out_.EndObject();
    return worst_;
  }

 private:
  void BeginEntry(const api::ArchiveEntry& e) {
    out_.BeginObject();
    EntryFields(out_, e);
    original_ += e.original_size;
    packed_ += e.packed_size;
    ++count_;
  }

  void Damage(const std::string& subject, const std::string& message) {
    Complain(subject, message);
    if (!error_) error_ = Failure{message, kExitData};
    worst_ = std::max<int>(worst_, kExitData);
  }

  JsonWriter out_;
  const std::string& archive_;  // the archive's path as given
  bool with_test_;              // test --json: results and their totals
  bool in_entries_ = false;     // the entries array is open
  std::int64_t original_ = 0, packed_ = 0, count_ = 0;
  int failed_ = 0;
  int worst_ = kExitOk;
  std::optional<Failure> error_;  // the document's error
};

}  // namespace

int PrintJsonListing(const std::string& archive_path, const JsonSelection& selection,
                     bool with_test, std::int32_t key, unsigned jobs) {
  JsonListing listing(archive_path, selection, with_test);
  api::EntrySelection selected = SelectionOf(selection.patterns, selection.excludes);
  try {
    std::unique_ptr<TFileStream> file = api::open_archive(archive_path);
    TArchiver archiver;
    archiver.Key = key;
    api::ArchiveWalk walk(archiver, *file);
    listing.Header(walk.info());
    if (with_test) {
      api::CheckOptions options;
      options.key = key;
      options.threads = jobs;
      options.selection = &selected;
      file->SetPosition(walk.info().start);
      api::CheckReport report =
          api::check_archive(*file, options, [&](const api::EntryCheck& c) { listing.Tested(c); });
      listing.Verdict(report.walk);
    } else {
      std::int64_t counted = 0;  // original sizes walked, for the sound-header rule
      std::optional<api::WalkVerdict> stopped;
      while (const api::ArchiveEntry* e = walk.next()) {
        counted += e->original_size;
        if (!selected.selects(e->name)) continue;
        listing.Listed(*e);
        // Past damage its header shows, only over a sound header, as test.
        const std::int64_t left = std::max<std::int64_t>(walk.info().total_size - counted, 0);
        if (!HeaderDamage(*e).empty() &&
            api::after_damaged_entry(*file, walk.info(), *e, left) == api::PastDamage::kUnsound) {
          stopped = walk.verdict();
          stopped->damage = api::past_damage_text(*e);
          stopped->kind = api::WalkDamage::kDamagedHeader;
          stopped->header_damaged = true;
          break;
        }
      }
      listing.Verdict(stopped ? *stopped : walk.verdict());
    }
    listing.Unmatched(selected.unmatched());
  } catch (const std::exception& ex) {
    listing.Failed(ex);
  }
  return listing.Finish();
}

}  // namespace kolt::cli
