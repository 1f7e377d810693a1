// SPDX-License-Identifier: MIT
#include "archiver/api/archive_check.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "archiver/api/entry_name.h"
#include "archiver/api/sound_header.h"
#include "archiver/api/span_stream.h"
#include "archiver/api/stored_size.h"
#include "archiver/archiver_errors.h"
#include "archiver/common/work_pool.h"
#include "archiver/read/file_source.h"
#include "platform/cp1252.h"

namespace kolt::api {
namespace {

// Passes everything to another stream and counts what it took.
class CountingStream : public TStream {
 public:
  CountingStream(TStream& to, bool sums) : to_(to), sums_(sums) {}
  std::int64_t Read(void* buffer, std::int64_t count) override { return to_.Read(buffer, count); }
  // Summed chunk by chunk as the copy hands them over, while still hot.
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    std::int64_t n = to_.Write(buffer, count);
    if (n > 0) {
      count_ += n;
      if (sums_) {
        sum_ = StoredByteSum(sum_, static_cast<const std::uint8_t*>(buffer),
                             static_cast<std::size_t>(n));
      }
    }
    return n;
  }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    return to_.Seek(offset, origin);
  }
  std::int64_t Size() override { return to_.Size(); }
  std::string Describe() const override { return to_.Describe(); }
  std::int64_t count() const { return count_; }
  std::uint32_t sum() const { return sum_; }

 private:
  TStream& to_;             // where the bytes go
  bool sums_;               // a stored entry's copy: its bytes are summed
  std::int64_t count_ = 0;  // bytes to_ took
  std::uint32_t sum_ = 0;   // their byte sum, when sums_
};

// Builds an entry's outcome and adds it to the report.
void Report(CheckReport& report, const ArchiveEntry& entry, std::exception_ptr error,
            std::int64_t decoded, const EntryReport& on_entry) {
  EntryResult result = EntryResult::kOk;
  std::string message;
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      result = result_of(e);
      // The whole text: what() would stop at a NUL of a name.
      const auto* k = dynamic_cast<const Exception*>(&e);
      message = k != nullptr ? WellFormedUtf8(k->Message()) : e.what();
    } catch (...) {
      result = EntryResult::kFailed;
      message = "unknown failure";
    }
    ++report.failed;
    report.worst = std::max(report.worst, result);
  }
  if (on_entry) on_entry(EntryCheck{entry, result, error, message, decoded});
}

// An entry no extraction writes for its name, as extract refuses it.
std::exception_ptr RefusedName(const ArchiveEntry& entry) {
  std::optional<std::string> why = NotAFileName(entry.stored_name);
  return why ? std::make_exception_ptr(ENotAFileName("refused: " + *why)) : nullptr;
}

// A failure of the entry's data (not a refusal of its name, not memory):
// past one, the check reads on only over a sound header.
bool DataFailed(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const EntryResult r = result_of(e);
    return r == EntryResult::kDamaged || r == EntryResult::kKey || r == EntryResult::kIo;
  } catch (...) {
  }
  return false;
}

// TotalSize less the original sizes so far, as the sound-header rule takes it.
std::int64_t TotalLeft(const ArchiveInfo& info, std::int64_t counted) {
  return std::max<std::int64_t>(std::int64_t{info.total_size} - counted, 0);
}

// The walk's verdict when the check stops at a damaged entry that no sound
// header follows.
WalkVerdict StoppedAt(WalkVerdict verdict, const ArchiveEntry& failed) {
  verdict.damage = past_damage_text(failed);
  verdict.kind = WalkDamage::kDamagedHeader;
  verdict.header_damaged = true;
  return verdict;
}

// Where a check stops: after a damaged entry no sound header follows.
class DamageStop {
 public:
  explicit DamageStop(TStream& source) : source_(source) {}
  // After entry's result, total_left as the rule takes it.
  void judge(const ArchiveInfo& info, const ArchiveEntry& entry, const std::exception_ptr& error,
             std::int64_t total_left) {
    if (!at_ && DataFailed(error) &&
        after_damaged_entry(source_, info, entry, total_left) == PastDamage::kUnsound) {
      at_ = entry;
    }
  }
  bool stopped() const { return at_.has_value(); }
  // The walk's verdict, or where the check stopped.
  WalkVerdict verdict(const ArchiveWalk& walk) const {
    return at_ ? StoppedAt(walk.verdict(), *at_) : walk.verdict();
  }

 private:
  TStream& source_;                 // the archive, read at the bytes after a damaged entry
  std::optional<ArchiveEntry> at_;  // the entry the check stopped at
};

// Whether the options take the entry (and the selection records it).
bool Selected(const CheckOptions& options, const ArchiveEntry& e) {
  if (options.select && !options.select(e)) return false;
  return options.selection == nullptr || options.selection->selects(e.name);
}

CheckReport CheckOnOneThread(TStream& source, const CheckOptions& options,
                             const EntryReport& on_entry) {
  TArchiver archiver;
  archiver.Key = options.key;
  if (options.on_progress) {
    archiver.OnShowProgress = [&options](std::int32_t& p) { options.on_progress(p); };
  }
  ArchiveWalk walk(archiver, source);
  CheckReport report;
  report.info = walk.info();
  std::int64_t counted = 0;
  DamageStop stop(source);
  while (const ArchiveEntry* e = stop.stopped() ? nullptr : walk.next()) {
    counted += e->original_size;
    if (!Selected(options, *e)) continue;
    if (options.on_start) options.on_start(*e);
    NullSink sink;
    std::exception_ptr error = RefusedName(*e);
    try {
      if (!error) expand_entry(archiver, report.info, *e, source, sink);
    } catch (...) {
      error = std::current_exception();
    }
    Report(report, *e, error, sink.size(), on_entry);
    stop.judge(report.info, *e, error, TotalLeft(report.info, counted));
  }
  report.walk = stop.verdict(walk);
  return report;
}

// Entries with less coded data than this go to the workers in batches of
// consecutive entries: one task for a single small entry costs about what
// decoding it does, and decoding them on the walking thread made it the
// slowest thread of the run.
constexpr std::int32_t kBatchBelow = 4 * 1024;
// A batch is handed over once its decoded sizes reach this, or it holds
// kBatchEntries entries: large enough that a task's cost is lost in it,
// small enough to spread over the workers.
constexpr std::int64_t kBatchBytes = 256 * 1024;
constexpr std::size_t kBatchEntries = 256;

struct Job {
  ArchiveEntry entry;
  std::uint64_t index = 0;        // place in the archive
  std::exception_ptr error;       // the decoding's failure
  std::int64_t decoded = 0;       // bytes the decoding gave
  std::int64_t total_left = 0;    // TotalSize less the original sizes up to this one's
  std::atomic<bool> done{false};  // set once, after the fields above (see PoolRun::head)
  Job* next = nullptr;            // the next job of its batch; set before it is handed over
};

// What a pool run's workers share; owned by the run, outliving the pool.
struct PoolRun {
  const TFileStream& file;            // the archive
  std::int64_t size = 0;              // its size when the check began
  const ArchiveInfo* info;            // the archive header
  std::atomic<bool> stopping{false};  // on_entry threw: read nothing more
  // The walking thread waits for one job at a time, named by head. A worker
  // marks its job done, then looks at head; the walking thread sets head,
  // then looks at done (both in one total order): one of them sees the
  // other, so a worker takes the mutex only for the job waited for.
  std::mutex mutex;                                    // held to wait on finished, and to wake it
  std::condition_variable finished;                    // the job at head is done
  std::atomic<std::uint64_t> head{~std::uint64_t{0}};  // the job waited for; none at first
  // One component per worker, kept for the run: its codec state is reused
  // from entry to entry instead of being built anew for each.
  std::vector<std::unique_ptr<TArchiver>> archivers;

  PoolRun(const TFileStream& f, std::int64_t s, const ArchiveInfo* i) : file(f), size(s), info(i) {}

  void MakeArchivers(unsigned workers, std::int32_t key) {
    archivers.resize(workers);
    for (auto& a : archivers) {
      a = std::make_unique<TArchiver>();
      a->Key = key;
    }
  }

  // Returns once job is done, on the walking thread.
  void WaitFor(const Job& job) {
    if (job.done.load(std::memory_order_acquire)) return;
    std::unique_lock lock(mutex);
    head.store(job.index);
    finished.wait(lock, [&] { return job.done.load(); });
  }

  // A worker's decoding of one job, then the hand-back.
  void Decode(Job& job, TArchiver& archiver) {
    NullSink sink;
    try {
      FileSource source(file, job.entry.data_offset, size, &stopping);
      expand_entry(archiver, *info, job.entry, source, sink);
    } catch (...) {
      job.error = std::current_exception();
    }
    job.decoded = sink.size();
    const std::uint64_t index = job.index;  // once done, the job may be gone
    job.done.store(true);
    // Only the job the walking thread waits for wakes it. The lock orders
    // the wake after its look at done: it either saw done or is waiting.
    if (head.load() == index) {
      { std::lock_guard lock(mutex); }
      finished.notify_one();
    }
  }

  // Hands a job (with the rest of its batch) to the pool; should the pool
  // have no memory for the task, the walking thread decodes it itself
  // (with its own component), since the walk will wait for it.
  void HandOver(WorkPool& pool, Job* first, TArchiver& own) {
    try {
      // Two pointers: small enough for the task to need no allocation.
      pool.SubmitIndexed(
          0, [r = this, first](unsigned worker) { r->DecodeBatch(first, *r->archivers[worker]); });
    } catch (const std::bad_alloc&) {
      DecodeBatch(first, own);
    }
  }

  // A batch in order. Once a job is done the walking thread may drop it,
  // so its successor is read first.
  void DecodeBatch(Job* first, TArchiver& archiver) {
    for (Job* job = first; job != nullptr;) {
      Job* next = job->next;
      Decode(*job, archiver);
      job = next;
    }
  }
};

// Consecutive small jobs gathered into one task.
struct Batch {
  Job* first = nullptr;     // null while empty
  Job* last = nullptr;      // the last job added
  std::int64_t bytes = 0;   // its decoded sizes
  std::size_t entries = 0;  // its jobs

  // Adds a job; true once the batch is full.
  bool Add(Job& job) {
    (first == nullptr ? first : last->next) = &job;
    last = &job;
    bytes += job.entry.original_size;
    return ++entries >= kBatchEntries || bytes >= kBatchBytes;
  }
  // The first job (null when empty); the batch is empty after.
  Job* Take() {
    Job* taken = first;
    *this = Batch{};
    return taken;
  }
};

// Stops the workers' reads when a check ends early (on_entry threw),
// before the pool joins them.
struct StopOnExit {
  std::atomic<bool>& flag;
  ~StopOnExit() { flag.store(true); }
};

// The walk's next entry; null at the end, or when the walk failed (its
// failure kept in error).
const ArchiveEntry* NextOf(ArchiveWalk& walk, std::exception_ptr& error) {
  try {
    return walk.next();
  } catch (...) {
    error = std::current_exception();
    return nullptr;
  }
}

CheckReport CheckOnPool(const TFileStream& file, std::int64_t start, std::int64_t size,
                        unsigned threads, const CheckOptions& options,
                        const EntryReport& on_entry) {
  TArchiver archiver;
  archiver.Key = options.key;
  CheckReport report;
  PoolRun run(file, size, &report.info);
  // Jobs in archive order; a deque keeps each job where it is while later
  // ones are added and earlier ones reported.
  std::deque<Job> window;
  std::uint64_t next_index = 0;  // index of the next job, in archive order
  WorkPool pool(threads);
  run.MakeArchivers(pool.Threads(), options.key);
  // Entries in flight, bounded by their coded bytes rather than their
  // count: while a slow entry holds the head, the other threads go on with
  // the entries after it. A job holds no data, so the bounds only keep the
  // reports from falling far behind the decoding.
  const std::size_t max_entries = 1024 * static_cast<std::size_t>(pool.Threads());
  const std::int64_t max_bytes = (std::int64_t{16} << 20) * pool.Threads();
  std::int64_t bytes_in_flight = 0;
  StopOnExit stop_on_exit{run.stopping};

  auto hand_over = [&](Job* first) { run.HandOver(pool, first, archiver); };
  FileSource judged(file, start, size, nullptr);
  DamageStop stop(judged);
  Batch batch;  // being gathered
  auto close_batch = [&] {
    if (Job* first = batch.Take()) hand_over(first);
  };
  auto report_head = [&] {
    if (!window.front().done.load(std::memory_order_acquire)) {
      close_batch();  // what is waited for may be in it
      // Jobs end about in the order they were handed over: waiting for one
      // a quarter of the window on lets the walking thread sleep once for
      // many reports, not once for each.
      run.WaitFor(window[window.size() / 4]);
      run.WaitFor(window.front());
    }
    // Out of the window first: should on_entry throw, no job is left that
    // is reported twice.
    ArchiveEntry entry = std::move(window.front().entry);
    std::exception_ptr error = std::move(window.front().error);
    const std::int64_t decoded = window.front().decoded;
    const std::int64_t total_left = window.front().total_left;
    window.pop_front();
    bytes_in_flight -= entry.packed_size;
    if (options.on_start) options.on_start(entry);
    Report(report, entry, error, decoded, on_entry);
    stop.judge(report.info, entry, error, total_left);
  };

  FileSource walk_source(file, start, size, nullptr);
  ArchiveWalk walk(archiver, walk_source);
  report.info = walk.info();
  // A failure of the walk itself ends it; the entries found so far are
  // still reported, then it passes through. The callbacks' exceptions pass
  // through at once, and no callback is called after one threw.
  std::exception_ptr walk_error;
  std::int64_t counted = 0;
  while (const ArchiveEntry* e = stop.stopped() ? nullptr : NextOf(walk, walk_error)) {
    counted += e->original_size;
    if (!Selected(options, *e)) continue;
    while (!stop.stopped() && !window.empty() &&
           (window.size() >= max_entries || bytes_in_flight + e->packed_size > max_bytes)) {
      report_head();
    }
    if (stop.stopped()) break;
    Job& job = window.emplace_back();
    job.entry = *e;
    job.index = next_index++;
    job.total_left = TotalLeft(report.info, counted);
    bytes_in_flight += e->packed_size;
    if (std::exception_ptr refused = RefusedName(*e)) {
      job.error = refused;
      job.done.store(true);
      continue;
    }
    if (e->packed_size >= kBatchBelow) {
      close_batch();  // the entries before it are handed over first
      hand_over(&job);
      continue;
    }
    if (batch.Add(job)) close_batch();
  }
  close_batch();
  // Past a stop, what was decoded is no entry's: none is reported.
  while (!stop.stopped() && !window.empty()) report_head();
  if (walk_error && !stop.stopped()) std::rethrow_exception(walk_error);
  report.walk = stop.verdict(walk);
  return report;
}

}  // namespace

EntryResult result_of(const std::exception& e) {
  if (dynamic_cast<const EInvalidKey*>(&e)) return EntryResult::kKey;
  if (dynamic_cast<const EBadChecksum*>(&e) || dynamic_cast<const ELZHBadDecodeTable*>(&e) ||
      dynamic_cast<const EDamagedEntryHeader*>(&e) || dynamic_cast<const EInvalidHeader*>(&e) ||
      dynamic_cast<const EInvalidHeaderArchiveType*>(&e) ||
      dynamic_cast<const EUnrecognizedCompressionMethod*>(&e) ||
      dynamic_cast<const EUnsafePath*>(&e) || dynamic_cast<const ENotAnArchive*>(&e)) {
    return EntryResult::kDamaged;
  }
  if (dynamic_cast<const EFOpenError*>(&e) || dynamic_cast<const EFCreateError*>(&e) ||
      dynamic_cast<const EInOutError*>(&e) || dynamic_cast<const EReadError*>(&e) ||
      dynamic_cast<const EWriteError*>(&e) || dynamic_cast<const EInsufficientDiskSpace*>(&e)) {
    return EntryResult::kIo;
  }
  return EntryResult::kFailed;
}

std::int64_t expand_entry(TArchiver& archiver, const ArchiveInfo& archive,
                          const ArchiveEntry& entry, TStream& source, TStream& dest) {
  // Damage known before a byte moves (the component finds it after the
  // copy, with the same exceptions).
  raise_size_fault(size_fault(entry));
  const bool stored = entry.method == Method::kStored;
  CountingStream counted(dest, stored);
  archiver.ExpandEntry(counted, source, entry.packed_size, entry.original_size, entry.checksum,
                       static_cast<std::uint8_t>(entry.method),
                       ShortString(archive.stored_method_id), entry.lock_mode);
  // The checksum alone would pass an entry that writes nothing (an
  // unknown method) or fewer bytes than its header promises.
  if (counted.count() != entry.original_size) {
    throw EEntrySizeMismatch(counted.count(), entry.original_size);
  }
  // The component copies stored data untested; the library does not.
  if (stored && stored_sum_fault(entry.checksum, entry.lock_mode, counted.sum())) {
    throw EBadChecksum();
  }
  return counted.count();
}

CheckReport check_archive(TStream& archive, const CheckOptions& options,
                          const EntryReport& on_entry) {
  auto* file = dynamic_cast<TFileStream*>(&archive);
  if (file == nullptr) return CheckOnOneThread(archive, options, on_entry);
  const std::int64_t start = archive.Position();
  const std::int64_t size = archive.Size();
  unsigned threads = WorkPool::ThreadsFor(options.threads);
  if (threads > 1) return CheckOnPool(*file, start, size, threads, options, on_entry);
  // One thread reads as the pool's workers do, so the reports agree.
  FileSource source(*file, start, size, nullptr);
  return CheckOnOneThread(source, options, on_entry);
}

CheckReport check_archive(const std::string& host_path, const CheckOptions& options,
                          const EntryReport& on_entry) {
  std::unique_ptr<TFileStream> file = open_archive(host_path);
  return check_archive(*file, options, on_entry);
}

}  // namespace kolt::api
