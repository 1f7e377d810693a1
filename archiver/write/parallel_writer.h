// SPDX-License-Identifier: MIT
// ParallelArchiveWriter: ArchiveWriter's archive, byte for byte, coded on
// a pool of threads.
//
// Entries are coded side by side, and with several candidate methods (auto)
// the candidates of one entry run side by side too; each entry's input is
// opened once and its candidates read it at their own positions. The
// archive is written on the caller's thread in the order entries were
// added, with the choices ArchiveWriter makes (writer_rules.h), so its bytes
// do not depend on the number of threads or on timing.
//
// Entries are started by their deadline, not their place: an entry whose
// size the caller gave starts early enough to be done when the writing
// reaches it, so one large entry does not hold every other thread idle
// behind it (see Add).
//
// Memory is bounded whatever the files: at most `window` entries and
// `window_bytes` of entry data are in flight (Add waits, writing finished
// entries, when either is reached; an entry counts with at most
// `memory_entry_limit` bytes, the most it holds in memory);
// an entry of at most `memory_entry_limit` bytes is read into memory once
// and its candidates spool to memory; a larger one is read from its file and
// its candidates spool to unnamed temporary files in `spool_folder`. A
// candidate stops as soon as its output shows it cannot win, and the losers'
// spools are dropped when an entry is settled.
//
// Failures keep archive order: an entry that failed (open, read, a source
// that shrank, a name or size the format cannot hold) raises its exception
// from the Add or Finish call that reaches it, after every entry before it
// has been written and nothing after it; the writer then stops (later calls
// raise WriterError). With on_failure set, returning true instead skips the
// entry (nothing of it is written) and goes on. Every callback runs on the
// caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/work_pool.h"
#include "archive_writer.h"
#include "entry_input.h"

namespace kolt {

class ParallelArchiveWriter {
 public:
  struct Options {
    WriteMethod method = WriteMethod::kAuto;
    Lh5Level lh5_level = Lh5Level::kExact;  // the LH5 encoder, lh5 and auto alike
    std::int32_t key = 0;                   // 0: no key
    unsigned threads = 0;                   // coding threads; 0: the machine's hardware threads
    std::size_t window = 0;                 // entries in flight; 0: 256 per thread
    std::int64_t window_bytes = 0;          // entry bytes in flight; 0: 8 MiB per thread
    std::int64_t memory_entry_limit = 256 * 1024;  // larger entries spool to files
    std::string spool_folder = {};                 // "": the host's temporary folder
    // As ArchiveWriter::Options (called from time to time while waiting too).
    std::function<void(std::int64_t bytes_done)> bytes_done = {};
    std::function<void(const std::string& subject, std::string_view text)> warning = {};
    // After each entry is written, in archive order.
    std::function<void(const WrittenEntry&)> written = {};
    // A failed entry: true skips it and goes on; false (or unset) stops.
    std::function<bool(const std::exception& error)> on_failure = {};
  };

  // What an entry's opener gives: the input and the entry's attributes.
  struct OpenedEntry {
    std::unique_ptr<EntryInput> input;
    std::uint32_t dos_date_time = 0;
    std::uint16_t attributes = 0;
  };
  using Opener = std::function<OpenedEntry()>;

  // Writes the archive header at out's position at once (patched by Finish).
  ParallelArchiveWriter(TStream& out, Options options);
  // Stops the work still running and waits for it; what was written stays.
  ~ParallelArchiveWriter();
  ParallelArchiveWriter(const ParallelArchiveWriter&) = delete;
  ParallelArchiveWriter& operator=(const ParallelArchiveWriter&) = delete;

  // Queues a host file as the next entry (as ArchiveWriter::AddFile; the
  // file is opened once even when it is named twice or through hard links
  // while both entries are in flight, as the open is exclusive;
  // file is opened on a worker thread).
  void AddFile(std::string host_path, std::string entry_name, std::int64_t expected_size = -1);
  // Queues an entry whose input `open` makes on a worker thread; an
  // exception from it is the entry's failure. expected_size (-1: unknown)
  // only schedules: an entry is started by the latest moment it can start
  // and still be done when the archive reaches it, reckoned from the
  // expected sizes before it and its own; the archive is the same whatever
  // it says.
  void Add(Opener open, std::string entry_name, std::int64_t expected_size = -1);
  // Writes every entry queued so far, then copies an entry of another
  // archive unchanged (ArchiveWriter::AddRaw), on the caller's thread;
  // `written` is not called for it.
  void AddRaw(TStream& source, const TEntryHeader& header, const ShortString& name);
  // Writes every entry queued so far (for a caller that writes to the
  // output between entries); raises as Add does.
  void WriteQueued();
  // Writes every queued entry, then patches TotalSize.
  void Finish();

  const std::vector<WrittenEntry>& Entries() const { return entries_; }
  unsigned Threads() const { return pool_ ? pool_->Threads() : 0; }

 private:
  struct Candidate;
  struct Slot;
  void Start(const std::shared_ptr<Slot>& slot);
  void RunCandidate(const std::shared_ptr<Slot>& slot, std::size_t i);
  void Settle(Slot& slot);
  void WriteHead();
  void WriteSlot(Slot& slot);
  void ReportProgress();
  void Stop();
  OpenedEntry OpenFile(const std::string& host_path);

  TStream& out_;                              // the archive being written
  Options options_;                           // as given, defaults filled in
  std::int64_t start_ = 0;                    // archive header position in out_
  std::int64_t total_ = 0;                    // sum of the original sizes written
  std::uint64_t next_index_ = 0;              // archive position of the next Add
  std::int64_t expected_before_ = 0;          // expected sizes of the entries added so far
  std::int64_t bytes_in_flight_ = 0;          // window cost of the entries queued, not written
  std::uint64_t head_index_ = 0;              // the entry WriteHead waits for; under mutex_
  std::vector<WrittenEntry> entries_;         // written, in order
  std::deque<std::shared_ptr<Slot>> window_;  // queued entries, archive order
  std::atomic<std::int64_t> units_{0};  // progress units (writer_rules::kProgressShares a byte)
  std::atomic<bool> stopping_{false};   // work still queued should end
  std::mutex mutex_;                    // guards Slot::settled
  std::condition_variable settled_;     // an entry was settled
  struct SharedOpen;
  std::mutex files_mutex_;  // guards open_files_
  // Files open for entries in flight, by device and inode.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<SharedOpen>> open_files_;
  bool failed_ = false;             // a failure stopped the writer
  bool finished_ = false;           // Finish() has run
  std::unique_ptr<WorkPool> pool_;  // last: stops before the rest goes
  WorkPool* workers_ = nullptr;     // the pool for tasks: still valid while it is joined
};

}  // namespace kolt
