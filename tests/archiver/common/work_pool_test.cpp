// SPDX-License-Identifier: MIT
// WorkPool: tasks run lowest rank first, ties in submission order; an
// indexed task's worker index is its own while it runs; every task
// submitted is run, whether workers were asleep, busy or being stopped.
#include "archiver/common/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace kolt {
namespace {

// Counts down to zero; Wait returns once it got there.
class Countdown {
 public:
  explicit Countdown(int n) : left_(n) {}
  void Done() {
    std::lock_guard lock(mutex_);
    if (--left_ == 0) zero_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int left_;
};

// Holds a worker until opened.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(WorkPool, RunsLowestRankFirstAndTiesInSubmissionOrder) {
  struct Case {
    std::vector<std::uint64_t> ranks;  // submitted in this order, task k tagged k
    std::vector<int> expected;         // the tags in the order they ran
  };
  const Case cases[] = {
      {{3, 1, 2}, {1, 2, 0}},
      {{5, 5, 5, 5}, {0, 1, 2, 3}},
      {{2, 0, 2, 0, 1}, {1, 3, 4, 0, 2}},
      {{~std::uint64_t{0}, 0, ~std::uint64_t{0}}, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    std::vector<int> order;
    {
      WorkPool pool(1);
      Gate gate;
      Countdown started(1);
      // The one worker is held, so everything after queues up.
      pool.Submit(0, [&] {
        started.Done();
        gate.Pass();
      });
      started.Wait();
      for (std::size_t k = 0; k < c.ranks.size(); ++k) {
        if (k % 2 == 0) {
          pool.Submit(c.ranks[k], [&order, k] { order.push_back(static_cast<int>(k)); });
        } else {
          pool.SubmitIndexed(c.ranks[k], [&order, k](unsigned worker) {
            EXPECT_EQ(worker, 0u);
            order.push_back(static_cast<int>(k));
          });
        }
      }
      gate.Open();
    }  // the destructor runs what is queued
    EXPECT_EQ(order, c.expected);
  }
}

TEST(WorkPool, AWorkerIndexIsNeverInTwoTasksAtOnce) {
  for (unsigned threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    WorkPool pool(threads);
    ASSERT_EQ(pool.Threads(), threads);
    std::vector<std::atomic<int>> busy(threads);
    std::atomic<bool> clash{false}, out_of_range{false};
    constexpr int kTasks = 2000;
    Countdown done(kTasks);
    for (int k = 0; k < kTasks; ++k) {
      pool.SubmitIndexed(static_cast<std::uint64_t>(k % 7), [&](unsigned worker) {
        if (worker >= busy.size()) {
          out_of_range = true;
        } else {
          if (busy[worker].fetch_add(1) != 0) clash = true;
          std::this_thread::yield();
          busy[worker].fetch_sub(1);
        }
        done.Done();
      });
    }
    done.Wait();
    EXPECT_FALSE(out_of_range);
    EXPECT_FALSE(clash);
  }
}

TEST(WorkPool, EveryTaskRunsWhetherWorkersSleepOrAreBusy) {
  // Bursts after each quiet spell find the workers asleep; tasks submitted
  // from inside tasks find them busy. A lost wake would leave Wait hanging.
  struct Case {
    unsigned threads;
    int bursts;
    int per_burst;
    bool from_tasks;  // each task submits one more
  };
  const Case cases[] = {
      {1, 50, 1, false}, {2, 50, 3, false}, {4, 30, 17, false}, {3, 30, 5, true}, {8, 20, 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads);
    WorkPool pool(c.threads);
    for (int b = 0; b < c.bursts; ++b) {
      Countdown done(c.per_burst * (c.from_tasks ? 2 : 1));
      for (int k = 0; k < c.per_burst; ++k) {
        pool.Submit(0, [&] {
          if (c.from_tasks) pool.Submit(1, [&] { done.Done(); });
          done.Done();
        });
      }
      done.Wait();
      if (b % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

TEST(WorkPool, TheDestructorRunsWhatIsStillQueued) {
  for (unsigned threads : {1u, 3u}) {
    std::atomic<int> ran{0};
    {
      WorkPool pool(threads);
      for (int k = 0; k < 500; ++k) {
        if (k % 2 == 0) {
          pool.Submit(static_cast<std::uint64_t>(k), [&] { ran.fetch_add(1); });
        } else {
          pool.SubmitIndexed(0, [&](unsigned) { ran.fetch_add(1); });
        }
      }
    }
    EXPECT_EQ(ran.load(), 500);
  }
}

TEST(WorkPool, NoThreadsMeansOne) {
  WorkPool pool(0);
  EXPECT_EQ(pool.Threads(), 1u);
  EXPECT_GE(WorkPool::HardwareThreads(), 1u);
}

// A default count for coding work: a thread for each share of coded bytes
// begun, never more than the cores; a count asked for is kept.
TEST(WorkPool, ThreadsForCodingFollowTheCodedBytes) {
  constexpr std::int64_t kShare = 100;
  const unsigned cores = WorkPool::ThreadsFor(0);
  struct Case {
    unsigned requested;
    std::int64_t coded;
    unsigned threads;
  };
  const Case cases[] = {
      {0, 0, 1},                         // stored entries only
      {0, kShare - 1, 1},                // less than a share
      {0, kShare, std::min(2u, cores)},  // a share: a second thread
      {0, 3 * kShare + 1, std::min(4u, cores)},
      {0, std::int64_t{1} << 40, cores},  // never above the cores
      {0, -5, 1},                         // a damaged size counts nothing
      {3, 0, 3},                          // asked for: kept
      {1, std::int64_t{1} << 40, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkPool::ThreadsForCoding(c.requested, c.coded, kShare), c.threads)
        << c.requested << " " << c.coded;
  }
}

// Run by EveryCoreIsACoreThisProcessMayUse alone, in a child on one core.
TEST(WorkPool, DISABLED_EveryCoreOnOneCore) {
  EXPECT_EQ(WorkPool::ThreadsFor(0), 1u);
}

// "Every core" (-j 0, the default of kolt's create, test, extract and add)
// is the cores this process may use: on a machine's one core of many, one.
TEST(WorkPool, EveryCoreIsACoreThisProcessMayUse) {
  EXPECT_EQ(WorkPool::ThreadsFor(3), 3u);
  EXPECT_GE(WorkPool::ThreadsFor(0), 1u);
  EXPECT_LE(WorkPool::ThreadsFor(0), WorkPool::HardwareThreads());
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string taskset = test::FindProgram("taskset");
  if (ec || taskset.empty()) GTEST_SKIP() << "no taskset, or no path to this test program";
  const test::RunResult r =
      test::RunProgram({taskset, "-c", "0", self.string(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=WorkPool.DISABLED_EveryCoreOnOneCore"});
  if (r.out.find("DISABLED_EveryCoreOnOneCore") == std::string::npos) {
    GTEST_SKIP() << "taskset -c 0 did not start the child: " << r.err;
  }
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kolt
