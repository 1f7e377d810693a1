// SPDX-License-Identifier: MIT
#include "archiver/api/archive_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "archiver/read/read_ahead.h"
#include "platform/cp1252.h"
#include "platform/host_files.h"

namespace kolt::api {

// Walks an archive's entries in stored order without expanding them, and judges whether the stream
// agrees with its headers. The constructor reads the archive header and calls rewind(); each
// next() first steps over the data of the entry it gave before, then reads the following header
// and fills the shared entry_. When next() gives null, verdict_ holds the damage or warning found,
// chosen largely by comparing counted_ with the header's TotalSize. The free functions turn stored
// fields and names into the forms callers see and open the host file.
bool DosDateTime::valid() const {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it guards the index into kDays: unpacked dates can hold
  // month 0 or 13 to 15.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  // February has 29 days in the table, so common years are sorted out here: 2000 is a leap year,
  // 2100 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

std::string DosDateTime::text() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return buf;
}

std::string DosDateTime::iso_text() const {
  std::string t = text();
  // Index 10 is the space after the ten characters of a date such as 2025-01-01.
  t[10] = 'T';
  return t;
}

// Splits the bit fields without checking them, so a damaged stamp gives values that valid()
// rejects. For example, 0x5A216B5D has date 0x5A21 (45, 1, 1) and time 0x6B5D (13, 26, 29), which
// gives 2025-01-01 13:26:58.
DosDateTime unpack_dos_date_time(std::uint32_t packed) {
  unsigned date = packed >> 16, time = packed & 0xFFFF;
  DosDateTime t;
  t.year = 1980 + static_cast<int>(date >> 9);
  t.month = static_cast<int>((date >> 5) & 0x0F);
  t.day = static_cast<int>(date & 0x1F);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>((time >> 5) & 0x3F);
  // Seconds are stored in steps of two, so odd seconds cannot occur, and a stored 30 or 31 gives
  // 60 or 62.
  t.second = static_cast<int>(time & 0x1F) * 2;
  return t;
}

void fill_entry(ArchiveEntry& e, const TEntryHeader& h, const ShortString& name,
                std::int64_t header_offset, std::int64_t data_offset) {
  e.stored_name.assign(name.view());
  e.name = AnsiToUtf8(name.view());
  e.original_size = h.OriginalSize;
  e.packed_size = h.CompressedSize;
  e.method = static_cast<Method>(h.Method);
  e.dos_date_time = h.DateTime;
  e.date_time = unpack_dos_date_time(h.DateTime);
  e.attributes = h.Attributes;
  e.locked = h.LockMode > 0;
  e.checksum = h.Checksum;
  e.lock_mode = h.LockMode;
  e.header_offset = header_offset;
  e.data_offset = data_offset;
}

std::string printable_name(std::string_view ansi) {
  std::string out;
  for (char ch : ansi) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below.
    auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 ||
               c == 0x9D) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  // Converted last: the escapes are plain ASCII and come through unchanged. A backslash in the
  // name itself is not escaped, so the result is for display and cannot be turned back.
  return AnsiToUtf8(out);
}

// Returns the end of a sentence that the caller starts with the name; an empty string means the
// name can be stored.
std::string stored_name_refusal(const std::string& utf8_name) {
  std::optional<std::string> ansi = Utf8ToAnsi(utf8_name);
  if (!ansi) return "holds a character that the archive's code page (Windows-1252) lacks";
  // Counted after conversion, so an "é" takes one byte here although it takes two in UTF-8.
  if (ansi->size() > 255) {
    return "is " + std::to_string(ansi->size()) +
           " bytes long in the archive's code page; the format holds 255";
  }
  return {};
}

std::string stored_name_of(const std::string& utf8_name, const char* what) {
  std::string refusal = stored_name_refusal(utf8_name);
  if (!refusal.empty()) {
    throw std::invalid_argument(std::string(what) + " \"" + utf8_name + "\" " + refusal);
  }
  return *Utf8ToAnsi(utf8_name);
}

std::unique_ptr<TFileStream> open_archive(const std::string& host_path) {
  auto refuse = [&](bool folder) {
    return EFOpenError("Cannot read archive \"" + host_path +
                       "\": an archive must be a regular file" +
                       (folder ? " (this is a folder)" : ""));
  };
  try {
    return std::make_unique<TFileStream>(host_path, TFileStream::Mode::kOpenReadShared, true);
  } catch (const ENotRegularFile&) {
    throw refuse(false);
  } catch (const EFOpenError&) {
    // Say why a path that exists is no archive; anything else as it was.
    std::error_code ec;
    // With ec, a failed look gives false instead of throwing, so the bare throw passes on the
    // first open error.
    if (!std::filesystem::is_directory(FsPath(host_path), ec)) throw;
    throw refuse(true);
  }
}

namespace {

std::string Quoted(std::string_view stored) {
  std::string quoted(1, '"');
  quoted += printable_name(stored);
  quoted += '"';
  return quoted;
}

std::string Bytes(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace

ArchiveWalk::~ArchiveWalk() = default;

ArchiveWalk::ArchiveWalk(TArchiver& archiver, TStream& stream)
    : archiver_(archiver), stream_(stream), headers_(std::make_unique<ReadAhead>(stream)) {
  // The archive begins where the stream stands: at position 100 of a 1000-byte stream, start is
  // 100 and size is 900.
  info_.start = stream_.Position();
  info_.size = stream_.Size() - info_.start;
  // The component reads a default header from a short stream and expands
  // nothing; a reader that took that for an empty archive would pass any
  // stray small file.
  if (info_.size < static_cast<std::int64_t>(kArchiveHeaderSize)) {
    // The size is negative when the stream stands past its end; the message then says 0 bytes.
    throw ENotAnArchive("not an archive: " + Bytes(std::max<std::int64_t>(info_.size, 0)) +
                        ", shorter than a header");
  }
  ShortString id;
  archiver_.ReadArchiveHeader(stream_, header_, id);
  info_.stored_method_id.assign(id.view());
  info_.method_id = AnsiToUtf8(id.view());
  info_.archive_type = header_.ArchiveType;
  info_.total_size = header_.TotalSize;
  info_.lock_mode = header_.LockMode;
  rewind();
}

// Resets only the walk's own state and moves no stream; next() seeks to next_header_ before it
// reads.
void ArchiveWalk::rewind() {
  verdict_ = {};
  counted_ = 0;
  last_empty_ = false;
  done_ = false;
  given_ = false;
  next_header_ = info_.start + static_cast<std::int64_t>(kArchiveHeaderSize);
}

// Archives from ArchiveWriter carry one more than the sum when the last
// entry (or every one) is empty, so that the expansion does not stop
// before it: their TotalSize agrees too.
bool ArchiveWalk::total_agrees() const {
  // With entries of 10 and 0 bytes, a TotalSize of 10 or 11 agrees; were the last entry not empty,
  // only the exact sum would.
  return counted_ == header_.TotalSize ||
         (header_.TotalSize == WrappingAdd(counted_, 1) && (verdict_.entries == 0 || last_empty_));
}

// The pointer leads to entry_, which a later call overwrites, so a caller that needs an entry
// longer must copy it.
const ArchiveEntry* ArchiveWalk::next() {
  if (done_) return nullptr;
  const std::int64_t end = info_.start + info_.size;
  if (given_) {
    given_ = false;
    const std::int64_t data_end = entry_.data_offset + entry_.packed_size;
    // Checked only on the call after the entry was given, so a cut entry still reaches the caller
    // first. With data at 500, a packed size of 300 and the end at 700, the message says 200 of
    // its 300 bytes.
    if (data_end > end) {
      verdict_.damage = "truncated archive: entry " + Quoted(entry_.stored_name) + " has " +
                        std::to_string(end - entry_.data_offset) + " of its " +
                        Bytes(entry_.packed_size) + " of data";
      verdict_.kind = WalkDamage::kCutShort;
      done_ = true;
      return nullptr;
    }
    next_header_ = data_end;
    counted_ = WrappingAdd(counted_, entry_.original_size);
    last_empty_ = entry_.original_size == 0;
  }
  const std::int64_t position = next_header_;
  if (position >= end) {
    // The stream ended where an entry did.
    done_ = true;
    if (!total_agrees()) {
      verdict_.damage =
          "TotalSize " + std::to_string(header_.TotalSize) +
          " disagrees with the entries, which hold " + Bytes(counted_) +
          (counted_ < header_.TotalSize
               ? "; the archive may be cut short after entry " + std::to_string(verdict_.entries)
               : "");
      verdict_.kind = WalkDamage::kTotalSizeMismatch;
    }
    return nullptr;
  }
  headers_->SetPosition(position);
  TEntryHeader h;
  ShortString name;
  bool whole;
  try {
    whole = archiver_.ReadEntryHeader(*headers_, h, name);
  } catch (const EDamagedEntryHeader& ex) {
    done_ = true;
    // The same unreadable bytes mean two things: stray data if the entries already add up to
    // TotalSize, a damaged header if more were due.
    if (total_agrees()) {
      verdict_.damage =
          Bytes(end - position) + " after the last entry, at offset " + std::to_string(position);
      verdict_.kind = WalkDamage::kBytesAfterEnd;
    } else {
      verdict_.damage = std::string(ex.what()) + ", at offset " + std::to_string(position);
      verdict_.kind = WalkDamage::kDamagedHeader;
      verdict_.header_damaged = true;
    }
    return nullptr;
  }
  if (!whole) {
    done_ = true;
    verdict_.damage = total_agrees() ? Bytes(end - position) + " after the last entry, at offset " +
                                           std::to_string(position)
                                     : "truncated archive: the entry header at offset " +
                                           std::to_string(position) + " is cut short";
    verdict_.kind = total_agrees() ? WalkDamage::kBytesAfterEnd : WalkDamage::kCutShort;
    return nullptr;
  }
  // The expansion stops once the sum reaches TotalSize, so this header lies past its end. After a
  // 10-byte entry, TotalSize 10 ends the walk before an empty one, while 11 lets it be given.
  if (counted_ >= header_.TotalSize) {
    done_ = true;
    look_past_total(position, h, name);
    return nullptr;
  }
  // A negative packed size would move the next header position backwards, and the walk could meet
  // the same headers again.
  if (h.OriginalSize < 0 || h.CompressedSize < 0) {
    done_ = true;
    verdict_.damage = "Damaged entry header: negative size for " + Quoted(name.view());
    verdict_.kind = WalkDamage::kDamagedHeader;
    verdict_.header_damaged = true;
    return nullptr;
  }
  fill_entry(entry_, h, name, position, headers_->Position());
  // The caller may read the data from the stream itself.
  stream_.SetPosition(entry_.data_offset);
  ++verdict_.entries;
  given_ = true;
  return &entry_;
}

// Past TotalSize: counts the whole entries that follow (which the
// expansion leaves out) and says what, if anything, is wrong.
void ArchiveWalk::look_past_total(std::int64_t header_position, TEntryHeader h, ShortString name) {
  // This is the stream position of the archive's end, not a length.
  const std::int64_t size = info_.start + info_.size;
  int whole = 0;
  std::int64_t sizes = 0;
  std::string first_name(name.view());
  std::int64_t position = header_position;
  std::int64_t header_at = header_position;
  ArchiveEntry e;
  // At the top of each round h and name hold a header already read, headers_ stands at its data,
  // and position is the end of the last whole entry.
  for (;;) {
    std::int64_t data = headers_->Position();
    if (h.OriginalSize < 0 || h.CompressedSize < 0 || data + h.CompressedSize > size) break;
    if (beyond_) {
      fill_entry(e, h, name, header_at, data);
      beyond_(e);
    }
    ++whole;
    sizes += h.OriginalSize;
    position = data + h.CompressedSize;
    headers_->SetPosition(position);
    if (position == size) break;
    header_at = position;
    try {
      if (!archiver_.ReadEntryHeader(*headers_, h, name)) break;
    } catch (const EDamagedEntryHeader&) {
      break;
    }
  }
  // Since position moves only past whole entries, the rest includes a header that failed: broken
  // at 900 with the end at 950, it is 50.
  std::int64_t rest = size - position;
  // No size added was negative, so a sum of 0 means that each entry counted here is empty.
  if (whole > 0 && rest == 0 && sizes == 0 && counted_ == header_.TotalSize) {
    verdict_.warning = "entry " + Quoted(first_name) +
                       " is empty and lies past TotalSize; the expansion leaves it out";
    return;
  }
  if (whole > 0) {
    verdict_.damage = "TotalSize " + std::to_string(header_.TotalSize) +
                      " disagrees with the entries: it ends the archive after " +
                      std::to_string(verdict_.entries) + " entries, but " + std::to_string(whole) +
                      " more (" + Bytes(sizes) + ") follow";
    verdict_.kind = WalkDamage::kTotalSizeMismatch;
    return;
  }
  // next() comes here only with counted_ at or above TotalSize, so a difference means that the
  // entries hold more than it says.
  if (counted_ != header_.TotalSize) {
    verdict_.damage = "TotalSize " + std::to_string(header_.TotalSize) +
                      " disagrees with the entries, which hold " + Bytes(counted_);
    verdict_.kind = WalkDamage::kTotalSizeMismatch;
    return;
  }
  verdict_.damage = Bytes(rest) + " after the last entry, at offset " + std::to_string(position);
  verdict_.kind = WalkDamage::kBytesAfterEnd;
}

}  // namespace kolt::api
