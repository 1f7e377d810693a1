// SPDX-License-Identifier: MIT
// ArchiveWalk: the entries of an archive, one after another, as the
// expansion would take them, and how the archive ends.
//
// The walk reads headers with the component's own readers
// (TArchiver::ReadArchiveHeader, ReadEntryHeader) and keeps the
// expansion's stopping rules (the end of the stream, a cut-short header,
// TotalSize reached), so it visits exactly the entries an expansion would.
// Where the expansion stops silently it also says why, and whether that is
// the archive's real end: a cut-short archive, bytes after the last entry
// and a TotalSize that disagrees with the entries are damage (the verdict's
// kind says which).
//
// Who walks: ArchiveReader, check_archive, the Extractor's open() (its run
// then reads the same headers with ReadEntryHeader, in step with its
// writes), the Editor, and kolt's list, cat, list --json, test --json and
// convert. The component's own expansion, and so the launcher, read the
// headers with ReadEntryHeader under the same stopping rules.
//
// Archives are untrusted: sizes are checked before they are used to move,
// names are never cut or changed. One walk is used from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../platform/api_export.h"
#include "../../platform/dos_attributes.h"
#include "../archiver.h"
#include "raw_codec.h"

namespace kolt::api {

class ReadAhead;  // the library's own

// A DOS time stamp taken apart (local time, two-second steps).
struct KOLT_API DosDateTime {
  int year = 1980;  // 1980..2107
  int month = 0;    // 1..12 in a valid stamp
  int day = 0;      // 1..31 in a valid stamp
  int hour = 0;     // 0..23 in a valid stamp
  int minute = 0;   // 0..59 in a valid stamp
  int second = 0;   // even, 0..58 in a valid stamp

  // The fields name a real date and time (a damaged or zero stamp does not).
  bool valid() const;
  // "YYYY-MM-DD hh:mm:ss".
  std::string text() const;
  // "YYYY-MM-DDThh:mm:ss" (ISO 8601 without a zone: DOS times carry none).
  std::string iso_text() const;
};
KOLT_API DosDateTime unpack_dos_date_time(std::uint32_t packed);

// The stream from the walk's start is shorter than an archive header (0
// bytes included), so it is no archive, although the component's
// expansion takes it for one without entries.
class KOLT_API ENotAnArchive : public Exception {
 public:
  using Exception::Exception;
};

// The archive header as read.
struct ArchiveInfo {
  std::string method_id;         // UTF-8 text of the three stored characters
  std::string stored_method_id;  // the stored bytes, for the component
  std::uint8_t archive_type = 1;
  std::int32_t total_size = 0;  // sum of the entries' original sizes, as stored
  std::int32_t lock_mode = 0;   // 2 when written under a key; entries carry their own
  std::int64_t start = 0;       // stream position of the archive header
  std::int64_t size = 0;        // bytes of the archive from start to the stream's end
};

// One entry. Field names are the ones of kolt's JSON listing.
struct ArchiveEntry {
  std::string name;                 // UTF-8, separators as stored (backslashes)
  std::string stored_name;          // the stored bytes (code page 1252), unconverted
  std::int32_t original_size = 0;   // expanded size, >= 0
  std::int32_t packed_size = 0;     // data bytes in the archive, >= 0
  Method method = Method::kStored;  // may lie outside the table in a damaged archive
  std::uint32_t dos_date_time = 0;  // DOS packed: high word date, low word time
  DosDateTime date_time;            // dos_date_time taken apart (once, by the walk)
  std::uint16_t attributes = 0;     // DOS attribute word (kAttrReadOnly, ...)
  bool locked = false;              // lock_mode > 0: needs the key to expand
  std::int32_t checksum = 0;        // as stored (plus the key when locked)
  std::int32_t lock_mode = 0;       // as stored; 2 means scrambled data
  std::int64_t header_offset = 0;   // stream position of the entry header
  std::int64_t data_offset = 0;     // stream position of the entry's data

  bool read_only() const { return (attributes & kAttrReadOnly) != 0; }
};

// What kind of damage the walk found, for callers that act on it; the
// text says the rest.
enum class WalkDamage {
  kNone,               // the archive is whole
  kCutShort,           // the archive ends inside an entry's data or header
  kDamagedHeader,      // an entry header that cannot be (a name length above 255, a negative size)
  kBytesAfterEnd,      // bytes follow the last entry that are no entry
  kTotalSizeMismatch,  // the archive header's TotalSize disagrees with the entries
};

// How the walk found the archive's end.
struct WalkVerdict {
  // Empty when the archive is whole and its TotalSize agrees with the
  // entries; else what is wrong ("truncated archive: ...", "... bytes after
  // the last entry ...", "TotalSize ... disagrees ...", a damaged header).
  std::string damage;
  WalkDamage kind = WalkDamage::kNone;  // empty damage: kNone
  // Sound but worth saying: an empty entry past TotalSize, which the
  // expansion leaves out.
  std::string warning;
  int entries = 0;  // entries visited
  // The damage is a damaged entry header (a name length above 255, a
  // negative size) where the archive should go on.
  bool header_damaged = false;
};

class KOLT_API ArchiveWalk {
 public:
  // Reads the archive header at stream's position through archiver (whose
  // OnRecognize is asked about an identifier outside the table). Raises
  // EInvalidHeader, EInvalidHeaderArchiveType, EUnrecognizedCompressionMethod
  // as the expansion does, and ENotAnArchive for fewer bytes than a header.
  // The stream must be seekable and outlive the walk.
  ArchiveWalk(TArchiver& archiver, TStream& stream);
  // Out of line: the read-ahead window below is the library's own.
  ~ArchiveWalk();
  ArchiveWalk(const ArchiveWalk&) = delete;
  ArchiveWalk& operator=(const ArchiveWalk&) = delete;

  const ArchiveInfo& info() const { return info_; }

  // The next entry the expansion would consider, or null at the end (then
  // verdict() is final). The stream is left at the entry's data, which the
  // caller may read; the next call seeks to the next header itself. An
  // entry whose data the archive cuts short is still given (its expansion
  // fails), and the walk ends after it. Raises nothing for a damaged entry
  // header: the walk ends with the damage in its verdict.
  const ArchiveEntry* next();

  const WalkVerdict& verdict() const { return verdict_; }

  // Whole entries past TotalSize, which the expansion leaves out, go to
  // beyond as the end is found (set before the first next(); must not read).
  void set_beyond(std::function<void(const ArchiveEntry&)> beyond) { beyond_ = std::move(beyond); }

  // Starts again at the first entry (the verdict is built anew).
  void rewind();

 private:
  KOLT_HIDDEN void look_past_total(std::int64_t header_position, TEntryHeader header,
                                   ShortString name);
  KOLT_HIDDEN bool total_agrees() const;

  TArchiver& archiver_;  // the header readers
  TStream& stream_;      // the archive
  // stream_ read through a window for the headers: a walk over a million
  // small entries costs a read per 64 KiB, not four system calls an entry.
  std::unique_ptr<ReadAhead> headers_;
  ArchiveInfo info_;                                 // the archive header
  TArchiveHeader header_{};                          // as the component read it
  std::function<void(const ArchiveEntry&)> beyond_;  // entries past TotalSize
  WalkVerdict verdict_;                              // so far; final once next() gave null
  ArchiveEntry entry_;                               // the entry last given
  std::int64_t next_header_ = 0;                     // stream position of the next entry header
  std::int32_t counted_ = 0;  // original sizes so far, wrapping as the expansion's
  bool last_empty_ = false;   // the last entry visited was empty
  bool given_ = false;        // entry_ was given and not yet stepped over
  bool done_ = false;         // the end was found
};

// Opens an archive file (a host path, UTF-8) for reading: read-only with a
// shared lock, so readers run side by side (a writer that holds the file
// exclusively keeps them out, and they it), and only a regular file, since
// the walk sizes and seeks its stream (a FIFO is refused before it blocks).
// EFOpenError naming the file otherwise.
KOLT_API std::unique_ptr<TFileStream> open_archive(const std::string& host_path);

// e as a header read at header_offset describes it, its data at
// data_offset (reusing e's strings, so a walk allocates nothing per entry).
KOLT_API void fill_entry(ArchiveEntry& e, const TEntryHeader& h, const ShortString& name,
                         std::int64_t header_offset, std::int64_t data_offset);

// A stored name (1252 bytes) as UTF-8 for a message or a terminal: control
// characters become escapes (\r, \n, \t, \xNN), so it shows what it holds
// and nothing in it can steer a terminal.
KOLT_API std::string printable_name(std::string_view stored);

// The archive's 1252 bytes of a UTF-8 name, as the format stores it.
// std::invalid_argument (a UTF-8 message naming what) when the name holds
// a character 1252 cannot hold or is longer than 255 bytes, which the
// format would cut: never mojibake, never a silent cut.
KOLT_API std::string stored_name_of(const std::string& utf8_name, const char* what = "entry name");
// Why the format cannot store a UTF-8 name, as stored_name_of's message
// goes on after the name ("is 279 bytes long ..."); empty when it can.
KOLT_API std::string stored_name_refusal(const std::string& utf8_name);

}  // namespace kolt::api
