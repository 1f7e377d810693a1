// SPDX-License-Identifier: MIT
#include "archiver/writer/work_pool.h"

#include <algorithm>

namespace kolt {

WorkPool::WorkPool(unsigned threads) {
  // With no thread at all, submitted tasks would never run.
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker between its test and its wait cannot miss the wake-up.
    // Tasks still queued are run before the joins return.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkPool::Submit(std::uint64_t rank, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push(Task{rank, next_sequence_++, std::move(task)});
  }
  wake_.notify_one();
}

unsigned WorkPool::HardwareThreads() {
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void WorkPool::Run() {
  for (;;) {
    std::function<void()> body;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      // top() is const, hence the cast to move the body out; pop follows under the same lock, so
      // no other worker sees the emptied task.
      body = std::move(const_cast<Task&>(queue_.top()).body);
      queue_.pop();
    }
    body();  // noexcept by contract; a throw ends the process via the thread
  }
}

}  // namespace kolt
