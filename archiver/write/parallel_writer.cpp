// SPDX-License-Identifier: MIT
// ParallelArchiveWriter: workers open entries and run their candidates;
// the caller's thread settles nothing itself, it only writes settled
// entries in order. An entry's life: queued (Add) → opened and its
// candidates submitted (Start, a worker) → each candidate coded into its
// spool (RunCandidate) → settled by the last candidate to end (Settle:
// winner chosen, losers dropped) → written at its turn (WriteSlot).
#include "archiver/write/parallel_writer.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "archiver/codecs/codecs.h"
#include "archiver/write/auto_choice.h"
#include "archiver/write/spool.h"
#include "archiver/write/writer_rules.h"
#include "platform/dos_services.h"
#include "platform/host_files.h"

namespace kolt {
namespace {

constexpr std::int64_t kNoResult = std::numeric_limits<std::int64_t>::max();

// Thrown inside a codec run to end it early; never leaves this file.
struct CandidateBeaten {};  // its output can no longer win
struct RunStopped {};       // the writer is stopping

}  // namespace

struct ParallelArchiveWriter::Candidate {
  std::uint8_t method = 0;
  std::unique_ptr<Spool> spool;                     // the coded bytes while they may win
  std::atomic<std::int64_t> final_size{kNoResult};  // coded size once complete and smaller
  std::uint32_t sum = 0;                            // byte sum of the input it coded
  bool fits = false;                                // complete and smaller than the data
  std::exception_ptr error;                         // a failure other than losing
};

struct ParallelArchiveWriter::Slot {
  std::uint64_t index = 0;                             // place in the archive
  std::uint64_t rank = 0;                              // the pool's order: lower starts first
  std::int64_t cost = 0;                               // its share of the byte window
  std::string entry_name;                              // as given (1252 bytes)
  Opener open;                                         // makes the input, on a worker
  OpenedEntry opened;                                  // the input and attributes, once open
  std::int64_t size = 0;                               // the input's recorded size
  std::string subject;                                 // the input's name for warnings
  std::exception_ptr error;                            // the entry's failure, if any
  std::vector<std::unique_ptr<Candidate>> candidates;  // in tie order
  std::int64_t weight = 0;                             // progress units per byte a candidate reads
  std::atomic<std::size_t> pending{0};                 // candidates still running
  int winner = -1;                                     // index into candidates; -1 stores the data
  bool changed = false;                                // the source changed while read (a warning)
  bool settled = false;  // ready to write; guarded by the writer's mutex_
};

ParallelArchiveWriter::ParallelArchiveWriter(TStream& out, Options options)
    : out_(out), options_(std::move(options)) {
  options_.threads = WorkPool::ThreadsFor(options_.threads);
  if (options_.window == 0) options_.window = 256 * static_cast<std::size_t>(options_.threads);
  if (options_.window_bytes <= 0) {
    options_.window_bytes = (std::int64_t{8} << 20) * static_cast<std::int64_t>(options_.threads);
  }
  start_ = writer_rules::WriteStartHeader(out_, options_.method, options_.key);
  pool_ = std::make_unique<WorkPool>(options_.threads);
  workers_ = pool_.get();
}

ParallelArchiveWriter::~ParallelArchiveWriter() {
  Stop();
  pool_.reset();  // every task ends before the state it uses goes
}

void ParallelArchiveWriter::Stop() {
  stopping_.store(true);
}

// One open of a file that several entries in flight name.
struct ParallelArchiveWriter::SharedOpen {
  std::mutex mutex;                      // guards done
  std::condition_variable opened;        // done became true
  bool done = false;                     // the open has ended, well or not
  std::shared_ptr<FileEntryInput> file;  // the open file; null when it failed
};

namespace {

// An entry's view of a shared open, under the entry's own path.
class SharedFileInput : public EntryInput {
 public:
  SharedFileInput(std::shared_ptr<void> hold, FileEntryInput& file, std::string path)
      : hold_(std::move(hold)), file_(file), path_(std::move(path)) {}
  std::int64_t Size() const override { return file_.Size(); }
  std::int64_t ReadAt(std::int64_t pos, void* buffer, std::int64_t n) override {
    return file_.ReadAt(pos, buffer, n);
  }
  bool ChangedSinceOpen() override { return file_.ChangedSinceOpen(); }
  std::string Describe() const override { return path_; }

 private:
  std::shared_ptr<void> hold_;  // keeps the open alive
  FileEntryInput& file_;        // the open
  std::string path_;            // this entry's name for the file
};

}  // namespace

ParallelArchiveWriter::OpenedEntry ParallelArchiveWriter::OpenFile(const std::string& host_path) {
  const std::int64_t limit = options_.memory_entry_limit;
  auto opened = [](std::unique_ptr<EntryInput> input, const FileEntryInput& file) {
    OpenedEntry e;
    e.dos_date_time = file.DosDateTime();
    e.attributes = file.Attributes();
    e.input = std::move(input);
    return e;
  };
  auto own = [&] {
    auto file = std::make_unique<FileEntryInput>(host_path, limit);
    const FileEntryInput& f = *file;
    return opened(std::move(file), f);
  };
  std::optional<HostFileInfo> st = QueryHostFile(host_path);
  if (!st) return own();  // raises the open's error
  const std::pair<std::uint64_t, std::uint64_t> id{st->device, st->file_id};
  std::shared_ptr<SharedOpen> shared;
  bool first = false;
  {
    std::lock_guard lock(files_mutex_);
    std::erase_if(open_files_, [](const auto& kv) { return kv.second.expired(); });
    shared = open_files_[id].lock();
    if (!shared) {
      shared = std::make_shared<SharedOpen>();
      open_files_[id] = shared;
      first = true;
    }
  }
  if (first) {
    try {
      shared->file = std::make_shared<FileEntryInput>(host_path, limit);
    } catch (...) {
      {
        std::lock_guard lock(shared->mutex);
        shared->done = true;
      }
      shared->opened.notify_all();
      throw;
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->done = true;
    }
    shared->opened.notify_all();
  } else {
    // The first is opening it now (it waits for nothing else).
    std::unique_lock lock(shared->mutex);
    shared->opened.wait(lock, [&] { return shared->done; });
  }
  if (!shared->file) return own();  // the first failed: this one reports its own error
  FileEntryInput& file = *shared->file;
  return opened(std::make_unique<SharedFileInput>(shared, file, host_path), file);
}

void ParallelArchiveWriter::AddFile(std::string host_path, std::string entry_name,
                                    std::int64_t expected_size) {
  Add([this, host_path = std::move(host_path)] { return OpenFile(host_path); },
      std::move(entry_name), expected_size);
}

void ParallelArchiveWriter::Add(Opener open, std::string entry_name, std::int64_t expected_size) {
  if (failed_) throw WriterError("The archive writer stopped at an earlier failure");
  if (finished_) throw WriterError("Archive already finished");
  const std::int64_t size = std::max<std::int64_t>(expected_size, 0);
  // An unknown size may be anything up to what an entry holds in memory.
  const std::int64_t cost = std::min(expected_size < 0 ? options_.memory_entry_limit : size,
                                     std::max<std::int64_t>(options_.memory_entry_limit, 1));
  while (!window_.empty() &&
         (window_.size() >= options_.window || bytes_in_flight_ + cost > options_.window_bytes)) {
    WriteHead();
  }
  auto slot = std::make_shared<Slot>();
  slot->index = next_index_++;
  slot->entry_name = std::move(entry_name);
  slot->open = std::move(open);
  slot->cost = cost;
  // Coding one byte takes one thread a unit of time; the writing reaches
  // this entry after about expected_before_ / threads units, so it must
  // start by then less its own size. Ranks are that moment times threads,
  // offset to stay unsigned; ties (equal sizes) keep archive order.
  const auto threads = static_cast<std::int64_t>(options_.threads);
  const std::int64_t latest_start =
      expected_before_ - std::min<std::int64_t>(size, std::int64_t{1} << 32) * threads;
  slot->rank = static_cast<std::uint64_t>(latest_start + (std::int64_t{1} << 60));
  expected_before_ += std::min<std::int64_t>(size, std::int64_t{1} << 32);
  bytes_in_flight_ += cost;
  window_.push_back(slot);
  pool_->Submit(slot->rank, [this, slot] { Start(slot); });
}

void ParallelArchiveWriter::AddRaw(TStream& source, const TEntryHeader& header,
                                   const ShortString& name) {
  if (failed_) throw WriterError("The archive writer stopped at an earlier failure");
  if (finished_) throw WriterError("Archive already finished");
  while (!window_.empty()) WriteHead();
  try {
    writer_rules::CopyRawEntry(out_, source, header, name, total_);
  } catch (...) {
    failed_ = true;
    Stop();
    throw;
  }
  total_ += header.OriginalSize;
  TEntryHeader h = header;
  h.NameLength = static_cast<std::uint16_t>(name.size());
  entries_.push_back({name, h});
}

void ParallelArchiveWriter::WriteQueued() {
  if (failed_) throw WriterError("The archive writer stopped at an earlier failure");
  if (finished_) throw WriterError("Archive already finished");
  while (!window_.empty()) WriteHead();
}

void ParallelArchiveWriter::Finish() {
  if (finished_) return;
  if (failed_) throw WriterError("The archive writer stopped at an earlier failure");
  while (!window_.empty()) WriteHead();
  finished_ = true;
  pool_.reset();
  writer_rules::WriteFinalHeader(out_, start_, options_.method, options_.key, total_, entries_);
  ReportProgress();
}

// --- Workers -------------------------------------------------------------------

void ParallelArchiveWriter::Start(const std::shared_ptr<Slot>& slot) {
  if (stopping_.load()) {
    Settle(*slot);
    return;
  }
  std::vector<std::uint8_t> methods;
  try {
    slot->opened = slot->open();
    if (!slot->opened.input) throw WriterError("No input for \"" + slot->entry_name + "\"");
    slot->size = slot->opened.input->Size();
    slot->subject = slot->opened.input->Describe();
    EntryInput& input = *slot->opened.input;
    methods = auto_choice::EntryCandidates(
        options_.method, slot->size, [&](std::int64_t pos, std::uint8_t* buffer, std::int64_t n) {
          return input.ReadAt(pos, buffer, std::min(n, slot->size - pos));
        });
  } catch (...) {
    slot->error = std::current_exception();
  }
  if (slot->error || slot->size == 0 || methods.empty()) {
    Settle(*slot);
    return;
  }
  slot->weight = writer_rules::ProgressWeight(methods.size());
  for (std::uint8_t m : methods) {
    slot->candidates.push_back(std::make_unique<Candidate>());
    slot->candidates.back()->method = m;
  }
  slot->pending.store(slot->candidates.size());
  for (std::size_t i = 1; i < slot->candidates.size(); ++i) {
    // Through workers_: pool_ reads null while the pool is being joined.
    workers_->Submit(slot->rank, [this, slot, i] { RunCandidate(slot, i); });
  }
  RunCandidate(slot, 0);
}

void ParallelArchiveWriter::RunCandidate(const std::shared_ptr<Slot>& slot, std::size_t i) {
  Slot& s = *slot;
  Candidate& c = *s.candidates[i];
  const std::int64_t size = s.size;
  // Output already as large as a finished rival (or the data) cannot win:
  // a rival earlier in tie order wins at equal size, a later one only
  // when smaller. Either way the winner is what the full runs would pick.
  auto cannot_win = [&s, i, size](std::int64_t written) {
    if (written >= size) return true;
    for (std::size_t j = 0; j < s.candidates.size(); ++j) {
      if (j == i) continue;
      std::int64_t rival = s.candidates[j]->final_size.load(std::memory_order_acquire);
      if (rival != kNoResult && (j < i ? rival <= written : rival < written)) return true;
    }
    return false;
  };
  const std::int64_t weight = s.weight;
  EntryInputStream view(*s.opened.input, [this, weight](std::int64_t n) {
    if (stopping_.load(std::memory_order_relaxed)) throw RunStopped{};
    units_.fetch_add(n * weight, std::memory_order_relaxed);
  });
  try {
    if (stopping_.load()) throw RunStopped{};
    // The budget keeps a candidate below the data's size: room for that.
    c.spool = std::make_unique<Spool>(size <= options_.memory_entry_limit, size,
                                      options_.spool_folder, [cannot_win](std::int64_t total) {
                                        if (cannot_win(total)) throw CandidateBeaten{};
                                      });
    CodecFrame frame(view, *c.spool, static_cast<std::int32_t>(size),
                     {.expanding = false, .key = options_.key});
    RunEncoder(frame, c.method, options_.lh5_level);
    frame.Flush();
    if (view.Delivered() < size) {
      writer_rules::ThrowShrank(s.opened.input->Describe(), view.Delivered(), size);
    }
    // Flush passed cannot_win, so the result is smaller than the data.
    c.sum = frame.Checksum();
    c.fits = true;
    c.final_size.store(c.spool->Size(), std::memory_order_release);
  } catch (const EUnableToCompress&) {
  } catch (const CandidateBeaten&) {
  } catch (const RunStopped&) {
  } catch (...) {
    c.error = std::current_exception();
  }
  if (!c.fits && c.spool) c.spool->Release();
  // The rest of this candidate's share is done: it will read no more.
  units_.fetch_add((size - view.Delivered()) * weight, std::memory_order_relaxed);
  if (s.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) Settle(s);
}

void ParallelArchiveWriter::Settle(Slot& s) {
  for (const auto& c : s.candidates) {
    if (!s.error && c->error) s.error = c->error;  // the first in tie order
  }
  if (!s.error && !s.candidates.empty()) {
    std::int64_t best = s.size;
    for (std::size_t i = 0; i < s.candidates.size(); ++i) {
      const Candidate& c = *s.candidates[i];
      if (c.fits && writer_rules::Beats(c.spool->Size(), best)) {
        best = c.spool->Size();
        s.winner = static_cast<int>(i);
      }
    }
    for (std::size_t i = 0; i < s.candidates.size(); ++i) {
      if (static_cast<int>(i) != s.winner && s.candidates[i]->spool) {
        s.candidates[i]->spool->Release();
      }
    }
    if (s.winner >= 0) {
      // The data is read for good: look for change now and let the file go.
      try {
        std::uint8_t extra = 0;
        s.changed =
            s.opened.input->ReadAt(s.size, &extra, 1) > 0 || s.opened.input->ChangedSinceOpen();
        s.opened.input.reset();
      } catch (...) {
        s.error = std::current_exception();
      }
    }
  }
  bool head = false;
  {
    std::lock_guard lock(mutex_);
    s.settled = true;
    head = s.index == head_index_;
  }
  // Only the entry the caller's thread waits for wakes it.
  if (head) settled_.notify_all();
}

// --- The caller's thread --------------------------------------------------------

void ParallelArchiveWriter::ReportProgress() {
  if (options_.bytes_done) options_.bytes_done(units_.load() / writer_rules::kProgressShares);
}

void ParallelArchiveWriter::WriteHead() {
  std::shared_ptr<Slot> slot = window_.front();
  {
    std::lock_guard lock(mutex_);
    head_index_ = slot->index;
  }
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (settled_.wait_for(lock, std::chrono::milliseconds(100), [&] { return slot->settled; })) {
        break;
      }
    }
    ReportProgress();
  }
  window_.pop_front();
  bytes_in_flight_ -= slot->cost;
  WriteSlot(*slot);
  ReportProgress();
}

void ParallelArchiveWriter::WriteSlot(Slot& s) {
  std::int64_t header_pos = -1;
  std::string subject = s.subject.empty() ? s.entry_name : s.subject;
  try {
    if (s.error) std::rethrow_exception(s.error);
    if (stopping_.load()) throw WriterError("The archive writer was stopped");
    ShortString name = writer_rules::StoredName(s.entry_name);
    writer_rules::CheckTotal(total_, s.size, s.entry_name);
    EntryInput* input = s.opened.input.get();

    header_pos = out_.Position();
    std::uint8_t raw[kEntryHeaderSize] = {};
    out_.WriteBuffer(raw, kEntryHeaderSize);  // patched below
    out_.WriteBuffer(name.data(), static_cast<std::int64_t>(name.size()));

    std::uint8_t method = kMethodStored;
    std::int64_t coded = s.size;
    std::uint32_t sum = 0;
    if (s.winner >= 0) {
      Candidate& c = *s.candidates[static_cast<std::size_t>(s.winner)];
      c.spool->CopyTo(out_);
      method = c.method;
      coded = c.spool->Size();
      sum = c.sum;
      c.spool.reset();
    } else {
      std::vector<std::uint8_t> chunk(static_cast<std::size_t>(
          std::min<std::int64_t>(std::max<std::int64_t>(s.size, 1), 1 << 20)));
      for (std::int64_t pos = 0; pos < s.size;) {
        std::int64_t want =
            std::min<std::int64_t>(s.size - pos, static_cast<std::int64_t>(chunk.size()));
        std::int64_t n = input->ReadAt(pos, chunk.data(), want);
        if (n <= 0) writer_rules::ThrowShrank(subject, pos, s.size);
        out_.WriteBuffer(chunk.data(), n);
        for (std::int64_t k = 0; k < n; ++k) sum += chunk[static_cast<std::size_t>(k)];
        pos += n;
        if (s.candidates.empty()) {
          units_.fetch_add(n * writer_rules::kProgressShares, std::memory_order_relaxed);
        }
      }
      if (input != nullptr) {
        std::uint8_t extra = 0;
        s.changed = input->ReadAt(s.size, &extra, 1) > 0 || input->ChangedSinceOpen();
      }
    }
    TEntryHeader header =
        writer_rules::EntryHeader(name, s.opened.dos_date_time, s.opened.attributes, s.size, method,
                                  coded, sum, options_.key);
    const std::int64_t end = out_.Position();
    out_.SetPosition(header_pos);
    EncodeEntryHeader(header, raw);
    out_.WriteBuffer(raw, kEntryHeaderSize);
    out_.SetPosition(end);
    total_ += s.size;
    entries_.push_back({name, header});
    s.opened.input.reset();
  } catch (...) {
    s.opened.input.reset();
    if (header_pos >= 0) {
      // Nothing of a failed entry stays, so a skip leaves a sound archive.
      try {
        out_.SetPosition(header_pos);
        out_.SetSize(header_pos);
      } catch (const std::exception&) {
      }
    }
    if (options_.on_failure) {
      try {
        throw;
      } catch (const std::exception& e) {
        if (options_.on_failure(e)) return;
      } catch (...) {
      }
    }
    failed_ = true;
    Stop();
    throw;
  }
  if (s.changed && options_.warning) options_.warning(subject, kFileChangedText);
  if (options_.written) options_.written(entries_.back());
}

}  // namespace kolt
