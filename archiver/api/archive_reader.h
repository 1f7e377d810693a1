// SPDX-License-Identifier: MIT
// ArchiveReader: the entries of an archive, one after another, and the
// expansion of one entry into a stream.
//
// It walks the archive with ArchiveWalk (the component's own header readers
// and stopping rules) and expands with expand_entry (TArchiver::ExpandEntry
// plus the check of the decoded size), so it sees the entries an expansion
// would see and refuses what kolt test refuses. It writes no files: where an
// entry goes is the caller's choice (the extractor writes whole archives
// with kolt's rules). Names go in and out as UTF-8.
//
// Archives are untrusted. Damaged headers raise the component's exceptions
// while iterating (EInvalidHeader, EInvalidHeaderArchiveType,
// EUnrecognizedCompressionMethod, EDamagedEntryHeader); damaged data raises
// on expansion (EBadChecksum, among them EEntrySizeMismatch for data that
// decodes to another size than its header says; ELZHBadDecodeTable;
// EInvalidKey for a locked entry without the right key); the platform's
// stream errors pass through. Where the walk ended (a cut-short archive,
// bytes after the last entry, a disagreeing TotalSize) is in verdict().
// One reader is used from one thread at a time; several readers, in this
// process or others, may read one archive file at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../platform/api_export.h"
#include "archive_check.h"
#include "archive_walk.h"

namespace kolt::api {

class KOLT_API ArchiveReader {
 public:
  // Opens a host file with open_archive (shared with other readers;
  // EFOpenError) and reads the archive header.
  explicit ArchiveReader(const std::filesystem::path& file);
  // Reads the archive that begins at stream's position; the stream must be
  // seekable and outlive the reader.
  explicit ArchiveReader(TStream& stream);
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The key for locked entries (0: none). Never stored anywhere else.
  void set_key(std::int32_t key) { archiver_.Key = key; }
  // The component that does the work, for its handlers (OnShowProgress,
  // OnExpand for method "CUS"; OnRecognize is asked while opening, so it
  // only matters to a reader over a stream that is set up again).
  TArchiver& component() { return archiver_; }

  // The archive header; its method identifier ("LH5", ...) as UTF-8.
  const ArchiveInfo& info() const { return info_; }
  const std::string& method_id() const { return info_.method_id; }

  class Iterator {
   public:
    using value_type = ArchiveEntry;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::input_iterator_tag;

    Iterator() = default;
    const ArchiveEntry& operator*() const { return *entry_; }
    const ArchiveEntry* operator->() const { return entry_; }
    // Reads the next entry header; EDamagedEntryHeader for a damaged one.
    Iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& it, std::default_sentinel_t) {
      return it.entry_ == nullptr;
    }

   private:
    friend class ArchiveReader;
    explicit Iterator(ArchiveReader* reader);

    ArchiveReader* reader_ = nullptr;      // whose verdict the walk leaves
    std::unique_ptr<ArchiveWalk> walk_;    // this pass over the archive
    const ArchiveEntry* entry_ = nullptr;  // the current entry; null at the end
  };

  // Entries from the first; each call starts again. Expanding an entry
  // while iterating is fine.
  Iterator begin() { return Iterator(this); }
  std::default_sentinel_t end() { return {}; }

  // Every entry at once.
  std::vector<ArchiveEntry> entries();
  // The first entry whose name matches utf8_name as the expansion's list
  // does (ASCII letters in either case, every other character exactly),
  // '/' and '\' taken alike as separators, as patterns take them.
  // std::invalid_argument for a name the format cannot hold (see
  // stored_name_of); empty when no entry has it.
  std::optional<ArchiveEntry> find(const std::string& utf8_name);
  // How the last walk that reached the end found it.
  const WalkVerdict& verdict() const { return verdict_; }

  // Decodes entry into dest and verifies its checksum (and key) and its
  // decoded size (expand_entry). Returns the bytes written.
  std::int64_t expand(const ArchiveEntry& entry, TStream& dest);
  // The same into memory.
  std::vector<std::uint8_t> read(const ArchiveEntry& entry);

  // The whole archive checked as check_archive does (on options.threads
  // threads when the reader opened a file).
  CheckReport check(const CheckOptions& options, const EntryReport& on_entry = {});

 private:
  std::unique_ptr<TFileStream> owned_;  // the file, when the reader opened it
  TStream& stream_;                     // where the archive is read from
  TArchiver archiver_;                  // reads headers and expands entries
  ArchiveInfo info_;                    // the archive header
  WalkVerdict verdict_;                 // of the last walk that reached the end
};

}  // namespace kolt::api
