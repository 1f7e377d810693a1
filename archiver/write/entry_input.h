// SPDX-License-Identifier: MIT
// EntryInput: the data of one entry while the writer codes it, opened once
// and read at positions, so the candidate methods of one entry, and the
// entries that name one file, read it side by side.
//
// Size() is what the entry records, fixed when the input is opened. A
// source may still change afterwards; the writer detects it: ReadAt giving
// fewer bytes than Size() means the source shrank, a byte at Size() means
// it grew, and ChangedSinceOpen() reports what only the source can see (a
// file's size or time stamp moved while it was read).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/host_file.h"
#include "../../platform/host_files.h"
#include "../../platform/streams.h"

namespace kolt {

class EntryInput {
 public:
  virtual ~EntryInput() = default;
  // Bytes the entry records; never changes.
  virtual std::int64_t Size() const = 0;
  // Up to n bytes from pos; fewer only at the end of the source. Safe to
  // call from several threads at once. Raises EReadError when reading fails.
  virtual std::int64_t ReadAt(std::int64_t pos, void* buffer, std::int64_t n) = 0;
  // True when the source shows signs of change since it was opened.
  virtual bool ChangedSinceOpen() { return false; }
  // What to call it in messages (a host path, an entry name).
  virtual std::string Describe() const = 0;
};

// A host file (UTF-8 path): checked to be a regular file within the
// format's size limit (EFOpenError, WriterError from writer_rules.h),
// opened once, shared with other readers (writer_rules::OpenSource). A file of
// at most preload bytes is read whole at once and served from memory.
class FileEntryInput : public EntryInput {
 public:
  FileEntryInput(const std::string& host_path, std::int64_t preload);
  std::int64_t Size() const override { return size_; }
  std::int64_t ReadAt(std::int64_t pos, void* buffer, std::int64_t n) override;
  bool ChangedSinceOpen() override;
  std::string Describe() const override { return file_->Describe(); }

  // The file's time stamp and attributes when opened, as ArchiveWriter
  // takes them (QueryHostFile).
  std::uint32_t DosDateTime() const { return opened_.dos_date_time; }
  std::uint16_t Attributes() const { return opened_.attributes; }

 private:
  std::unique_ptr<HostFile> file_;  // the one open of the file
  HostFileInfo opened_;             // its state when opened
  std::int64_t size_ = 0;           // recorded size
  std::vector<std::uint8_t> data_;  // whole content when preloaded
  bool preloaded_ = false;          // data_ serves the reads
  std::int64_t preload_got_ = 0;    // bytes the preload delivered (< size_: shrank)
};

// Bytes in memory, owned.
class MemoryEntryInput : public EntryInput {
 public:
  MemoryEntryInput(std::vector<std::uint8_t> bytes, std::string name)
      : bytes_(std::move(bytes)), name_(std::move(name)) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t ReadAt(std::int64_t pos, void* buffer, std::int64_t n) override;
  std::string Describe() const override { return name_; }

 private:
  std::vector<std::uint8_t> bytes_;  // the data
  std::string name_;                 // for messages
};

// A TStream over an EntryInput with a position of its own, for one reader.
// Counts what it delivers; calls on_read(n) for every read that delivered
// n > 0 bytes (may throw to abandon the reader).
class EntryInputStream : public TStream {
 public:
  EntryInputStream(EntryInput& input, std::function<void(std::int64_t)> on_read = {})
      : input_(input), on_read_(std::move(on_read)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return input_.Size(); }
  std::string Describe() const override { return input_.Describe(); }
  std::int64_t Delivered() const { return delivered_; }

 private:
  EntryInput& input_;                          // shared with other readers
  std::function<void(std::int64_t)> on_read_;  // progress and cancellation
  std::int64_t position_ = 0;                  // next byte to read
  std::int64_t delivered_ = 0;                 // bytes handed out so far
};

}  // namespace kolt
