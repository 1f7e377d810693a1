// SPDX-License-Identifier: MIT
#include "archiver/common/work_pool.h"

#include <algorithm>

namespace kolt {

WorkPool::WorkPool(unsigned threads) {
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Run(i); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkPool::Submit(std::uint64_t rank, std::function<void()> task) {
  Push(Task{rank, 0, std::move(task), {}});
}

void WorkPool::SubmitIndexed(std::uint64_t rank, std::function<void(unsigned worker)> task) {
  Push(Task{rank, 0, {}, std::move(task)});
}

void WorkPool::Push(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    task.sequence = next_sequence_++;
    queue_.push(std::move(task));
    // A sleeper not yet woken: wake one. Otherwise every sleeper already has
    // a wake coming and will look at the queue, and busy workers take the
    // task when they are done, so a busy pool costs no system call.
    if (idle_ > wakes_due_) {
      ++wakes_due_;
      wake = true;
    }
  }
  if (wake) wake_.notify_one();
}

unsigned WorkPool::HardwareThreads() {
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void WorkPool::Run(unsigned worker) {
  for (;;) {
    Task task{};
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty() && !stopping_) {
        ++idle_;
        do {
          wake_.wait(lock);
          // Every return settles a wake due, whoever it was meant for, so
          // wakes_due_ never counts a wake that will not come (a count too
          // low only costs a needless wake).
          if (wakes_due_ > 0) --wakes_due_;
        } while (queue_.empty() && !stopping_);
        --idle_;
      }
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(const_cast<Task&>(queue_.top()));
      queue_.pop();
    }
    // noexcept by contract; a throw ends the process via the thread
    if (task.body) {
      task.body();
    } else {
      task.indexed(worker);
    }
  }
}

}  // namespace kolt
