// SPDX-License-Identifier: MIT
// WorkPool: a fixed set of threads that run submitted tasks, lowest rank
// first (ties in submission order).
//
// Ranks let a pipeline that must hand results out in order favour the work
// it will need first: the writer ranks every task by its entry's place in
// the archive, so the entry at the head is never starved by later ones.
// Tasks must not throw (the pool ends the process if one does: a lost
// exception would hang whoever waits for the task). The destructor runs
// every task still queued, then joins the threads.
//
// A submit wakes a worker only when one is idle: while every worker is busy
// it costs a lock and a queue push, and workers take the next task without
// sleeping in between.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/core_count.h"

namespace kolt {

class WorkPool {
 public:
  // threads >= 1 (0 is taken as 1).
  explicit WorkPool(unsigned threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void Submit(std::uint64_t rank, std::function<void()> task);
  // As Submit; the task is given the index (0 .. Threads() - 1) of the
  // worker that runs it. A worker runs one task at a time, so state kept
  // per index is never used by two tasks at once and needs no lock.
  void SubmitIndexed(std::uint64_t rank, std::function<void(unsigned worker)> task);
  unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

  // The machine's hardware threads, at least 1.
  static unsigned HardwareThreads();
  // A caller's thread count: 0 means every core this process may use (its
  // affinity mask and CPU quota: UsableCores()), the one such rule for the
  // check, the extractor and the writer.
  static unsigned ThreadsFor(unsigned requested) {
    return requested == 0 ? UsableCores() : requested;
  }
  // The same for work whose cost is coding: 0 means one thread for each
  // bytes_per_thread of coded data begun, up to ThreadsFor(0). File system
  // work gets slower with threads (they contend for the same folders), so
  // an archive of stored entries is extracted on one.
  static unsigned ThreadsForCoding(unsigned requested, std::int64_t coded_bytes,
                                   std::int64_t bytes_per_thread) {
    if (requested != 0) return requested;
    const std::int64_t wanted = 1 + std::max<std::int64_t>(coded_bytes, 0) / bytes_per_thread;
    return static_cast<unsigned>(std::min<std::int64_t>(wanted, UsableCores()));
  }

 private:
  struct Task {
    std::uint64_t rank;                     // lower runs first
    std::uint64_t sequence;                 // submission order among equal ranks
    std::function<void()> body;             // the work (or null, then indexed)
    std::function<void(unsigned)> indexed;  // the work, told its worker's index
    bool operator>(const Task& o) const {
      return rank != o.rank ? rank > o.rank : sequence > o.sequence;
    }
  };
  void Push(Task task);
  void Run(unsigned worker);

  std::mutex mutex_;              // guards the queue, idle_ and stopping_
  std::condition_variable wake_;  // a task arrived, or stopping
  std::priority_queue<Task, std::vector<Task>, std::greater<>> queue_;  // waiting tasks
  std::uint64_t next_sequence_ = 0;                                     // for ties
  unsigned idle_ = 0;                                                   // workers waiting on wake_
  unsigned wakes_due_ = 0;            // wakes sent that no waiter has returned from yet
  bool stopping_ = false;             // the destructor has begun
  std::vector<std::thread> threads_;  // the workers
};

}  // namespace kolt
