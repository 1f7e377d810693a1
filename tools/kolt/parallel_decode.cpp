/*
 * Decodes an archive's entries on a pool of threads while the calling thread walks the headers,
 * and reports the results in archive order. The walk puts a job for each entry into a window and
 * submits it; a worker decodes it from a reader of its own into a null stream, keeping just the
 * byte count or the failure. The caller waits for the oldest job when the window is full, and
 * empties the window after the walk. Workers and caller share a byte counter, a stop flag, and a
 * mutex with its condition variable.
 */
#include "tools/kolt/parallel_decode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "archiver/writer/work_pool.h"
#include "platform/host_file.h"
#include "platform/host_files.h"
#include "tools/kolt/cli_support.h"

namespace kolt::cli {
namespace {

// The archive from one position on, read without moving the descriptor's
// own offset (the header walk uses that), as a reader of its own.
class PositionalReader : public TStream {
 public:
  PositionalReader(int fd, std::int64_t start, std::atomic<std::int64_t>& counter,
                   const std::atomic<bool>& stopping)
      : fd_(fd), position_(start), counter_(counter), stopping_(stopping) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // Once the run is over a read gives 0 bytes, as at the end of the data, so a decoder still at
    // work runs dry.
    if (count <= 0 || stopping_.load(std::memory_order_relaxed)) return 0;
    // As a file stream: a failed read ends the data.
    std::int64_t done = std::max<std::int64_t>(ReadHostAt(fd_, position_, buffer, count), 0);
    position_ += done;
    // Relaxed order is enough, as the sum feeds nothing but the progress figure.
    counter_.fetch_add(done, std::memory_order_relaxed);
    return done;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    if (origin == SeekOrigin::kCurrent) offset += position_;
    if (origin == SeekOrigin::kEnd) {
      std::optional<HostFileInfo> info = QueryOpenHostFile(fd_);
      offset += info ? info->size : 0;
    }
    // A target before the start leaves the position as it was, and the caller gets that old
    // position back.
    if (offset >= 0) position_ = offset;
    return position_;
  }

 private:
  int fd_;                              // the archive, not owned
  std::int64_t position_;               // next byte to read
  std::atomic<std::int64_t>& counter_;  // bytes read by every reader
  const std::atomic<bool>& stopping_;   // the run is over: read nothing more
};

// Shared by the window and the worker's task. The worker writes error and decoded before it sets
// done under the mutex, and the caller reads them after seeing done under the same mutex, so they
// need no lock of their own.
struct Job {
  EntryView entry;
  ShortString id;
  std::exception_ptr error;  // the decoding's failure
  std::int64_t decoded = 0;  // bytes the decoding gave
  bool done = false;         // guarded by the run's mutex
};

}  // namespace

WalkVerdict DecodeEntriesOnPool(
    TArchiver& settings, TStream& stream, int fd, unsigned threads,
    const std::function<void(std::int32_t percent)>& tick,
    const std::function<void(const EntryView&, std::exception_ptr, std::int64_t decoded)>& report) {
  // At least 1, because the percentage divides by it.
  const std::int64_t archive_size = std::max<std::int64_t>(stream.Size(), 1);
  const std::int32_t key = settings.Key;
  std::atomic<std::int64_t> decoded{0};
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable finished;
  std::deque<std::shared_ptr<Job>> window;
  // Declared after the state its tasks refer to, so that it is destroyed, and its workers joined,
  // before that state goes.
  WorkPool pool(threads);
  // Bounds the jobs held at once: 8 threads allow 32.
  const std::size_t limit = 4 * static_cast<std::size_t>(pool.Threads());
  // Stops the workers' reads if report throws, before the pool joins them.
  struct StopOnExit {
    std::atomic<bool>& flag;
    ~StopOnExit() { flag.store(true); }
  } stop_on_exit{stopping};

  // Waits for the oldest job even when later ones are done, which keeps the reports in order. The
  // wait breaks off every 100 ms so that progress moves during a long entry.
  auto report_head = [&] {
    std::shared_ptr<Job> job = window.front();
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return job->done; })) {
          break;
        }
      }
      tick(static_cast<std::int32_t>(std::min<std::int64_t>(decoded.load(), archive_size) * 100 /
                                     archive_size));
    }
    window.pop_front();
    report(job->entry, job->error, job->decoded);
  };

  std::exception_ptr walk_error;
  WalkVerdict verdict;
  try {
    verdict = WalkArchive(settings, stream, [&](const EntryView& e, const ShortString& id) {
      while (window.size() >= limit) report_head();
      auto job = std::make_shared<Job>();
      job->entry = e;
      job->id = id;
      window.push_back(job);
      // The job is captured by value, so it lives as long as either side needs it. Each task makes
      // its own archiver and shares no decoder state.
      pool.Submit(0, [job, fd, key, &decoded, &stopping, &mutex, &finished] {
        try {
          TArchiver archiver;
          archiver.Key = key;
          PositionalReader source(fd, job->entry.data_position, decoded, stopping);
          TNullStream sink;
          const TEntryHeader& h = job->entry.header;
          archiver.ExpandEntry(sink, source, h.CompressedSize, h.OriginalSize, h.Checksum, h.Method,
                               job->id, h.LockMode);
          // Not reached when decoding throws, so a failed entry reports 0 bytes.
          job->decoded = sink.size();
        } catch (...) {
          job->error = std::current_exception();
        }
        {
          std::lock_guard lock(mutex);
          job->done = true;
        }
        finished.notify_all();
      });
    });
  } catch (...) {
    // Held until the entries already queued have been reported, then raised again below.
    walk_error = std::current_exception();
  }
  while (!window.empty()) report_head();
  if (walk_error) std::rethrow_exception(walk_error);
  return verdict;
}

}  // namespace kolt::cli
