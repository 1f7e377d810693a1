// ArchiveReader: the entries of an archive, one after another, and the
// expansion of one entry into a stream.
//
// It walks the archive with the component's own header readers
// (TArchiver::ReadArchiveHeader, ReadEntryHeader) and expands with
// TArchiver::ExpandEntry, so it sees the entries an expansion would see
// and checks checksums and keys as the expansion does. It writes no files:
// where an entry goes is the caller's choice (TArchiver::ExpandArchiveFile
// writes whole archives with the component's path checks).
//
// Archives are untrusted. Damaged headers raise the component's exceptions
// while iterating (EInvalidHeader, EInvalidHeaderArchiveType,
// EUnrecognizedCompressionMethod, EDamagedEntryHeader); damaged data raises
// on expansion (EBadChecksum, ELZHBadDecodeTable, EInvalidKey for a locked
// entry without the right key); the platform's stream errors pass through.
// One reader is used from one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/dos_services.h"
#include "../archiver.h"
#include "raw_codec.h"

namespace kolt::api {

// A DOS time stamp taken apart (local time, two-second steps).
struct DosDateTime {
  int year = 1980;  // 1980..2107
  int month = 0;    // 1..12 in a valid stamp
  int day = 0;      // 1..31 in a valid stamp
  int hour = 0;
  int minute = 0;
  int second = 0;  // even
};
DosDateTime UnpackDosDateTime(std::uint32_t packed);

struct ArchiveEntry {
  std::string name;              // UTF-8, separators as stored (backslashes)
  std::string stored_name;       // the stored bytes (code page 1252), unconverted
  std::int32_t original_size;    // expanded size, >= 0
  std::int32_t compressed_size;  // data bytes in the archive, >= 0
  Method method;                 // may lie outside the table in a damaged archive
  std::uint32_t dos_date_time;   // DOS packed: high word date, low word time
  std::uint16_t attributes;      // DOS attribute word (kAttrReadOnly, ...)
  bool locked;                   // needs the key to expand
  std::int32_t checksum;         // as stored (plus the key when locked)
  std::int32_t lock_mode;        // as stored; 2 means scrambled data
  std::int64_t data_position;    // stream position of the entry's data

  DosDateTime Time() const { return UnpackDosDateTime(dos_date_time); }
  bool ReadOnly() const { return (attributes & kAttrReadOnly) != 0; }
};

class ArchiveReader {
 public:
  // Opens a host file (EFOpenError) and reads the archive header.
  explicit ArchiveReader(const std::filesystem::path& file);
  // Reads the archive that begins at stream's position; the stream must be
  // seekable and outlive the reader.
  explicit ArchiveReader(TStream& stream);
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The key for locked entries (0: none). Never stored anywhere else.
  void SetKey(std::int32_t key) { archiver_.Key = key; }
  // The component that does the work, for its handlers (OnShowProgress,
  // OnExpand for method "CUS", OnRecognize before the first reader).
  TArchiver& Component() { return archiver_; }

  // The archive's method identifier ("LH5", ...), as stored.
  std::string MethodId() const { return std::string(id_.view()); }

  class Iterator {
   public:
    using value_type = ArchiveEntry;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::input_iterator_tag;

    Iterator() = default;
    const ArchiveEntry& operator*() const { return entry_; }
    const ArchiveEntry* operator->() const { return &entry_; }
    // Reads the next entry header; may raise for a damaged one.
    Iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& it, std::default_sentinel_t) {
      return it.reader_ == nullptr;
    }

   private:
    friend class ArchiveReader;
    explicit Iterator(ArchiveReader* reader, std::int64_t first);

    ArchiveReader* reader_ = nullptr;  // null at the end
    ArchiveEntry entry_{};             // the current entry
    std::int64_t next_ = 0;            // position of the next entry header
    std::int32_t counted_ = 0;         // original sizes so far, as the expansion counts
  };

  // Entries from the first; each call starts again. Expanding an entry
  // while iterating is fine.
  Iterator begin() { return Iterator(this, first_entry_); }
  std::default_sentinel_t end() { return {}; }

  // Every entry at once.
  std::vector<ArchiveEntry> Entries();

  // Decodes entry into dest and verifies its checksum (and key).
  void Expand(const ArchiveEntry& entry, TStream& dest);
  // The same into memory.
  std::vector<std::uint8_t> Read(const ArchiveEntry& entry);

 private:
  void Open();

  std::unique_ptr<TStream> owned_;  // the file, when the reader opened it
  TStream& stream_;                 // where the archive is read from
  TArchiver archiver_;              // reads headers and expands entries
  TArchiveHeader header_;           // as read (or built for an empty stream)
  ShortString id_;                  // the header's method identifier
  std::int64_t first_entry_ = 0;    // position of the first entry header
};

}  // namespace kolt::api
