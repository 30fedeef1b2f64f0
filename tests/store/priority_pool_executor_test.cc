#include "store/priority_pool_executor.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <system_error>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netenginer/net_log.h"
#include "netenginer/zt/condition.h"
#include "netenginer/zt/exceptions.h"
#include "netenginer/zt/wait.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/skipping_clock.h"
#include "support/wait_until.h"

namespace {

using zt::MakeRunnable;

using tess_test::WaitUntil;

using tess_test::LogCapture;

// How many captured lines start with `prefix`.
int Count(LogCapture& log, const std::string& prefix) {
  const auto lines = log.lines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
}

// Tasks that block in an interruptible wait of the thread layer until released, and record
// how they ended.
class Blockers {
 public:
  std::shared_ptr<zt::Runnable> make(int tag) {
    return MakeRunnable([this, tag] {
      zt::Guard<zt::Mutex> g(mutex_);
      ++started_;
      try {
        while (!released_) cond_.wait();
        ended_.push_back("released " + std::to_string(tag));
      } catch (const zt::Interrupted&) {
        ended_.push_back("interrupted " + std::to_string(tag));
        throw;  // the pool swallows it
      }
    });
  }
  void release() {
    zt::Guard<zt::Mutex> g(mutex_);
    released_ = true;
    cond_.broadcast();
  }
  int started() {
    zt::Guard<zt::Mutex> g(mutex_);
    return started_;
  }
  std::vector<std::string> ended() {
    zt::Guard<zt::Mutex> g(mutex_);
    return ended_;
  }

 private:
  zt::Mutex mutex_;
  zt::Condition cond_{mutex_};
  bool released_ = false;
  int started_ = 0;
  std::vector<std::string> ended_;
};

// Records the order in which tasks ran, and whether an interruption was pending for them.
class Order {
 public:
  std::shared_ptr<zt::Runnable> make(std::string tag) {
    return MakeRunnable([this, tag] {
      bool interrupted = false;
      try {
        zt::Thread::sleep(0);  // ends at once, raising a pending interruption
      } catch (const zt::Interrupted&) {
        interrupted = true;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ran_.push_back(interrupted ? tag + "!" : tag);
    });
  }
  std::vector<std::string> ran() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ran_;
  }
  std::size_t size() { return ran().size(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> ran_;
};

// From here on the kernel refuses to start another thread in this process (clone3 fails
// with EAGAIN), as it does when a thread limit is reached.
void RefuseNewThreads() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
}

// The refusal is set up in a child process of its own, which reports by its exit code.
TEST(PriorityPoolDeathTest, AWorkerThatCouldNotStartIsNotWaitedFor) {
  EXPECT_EXIT(
      {
        PriorityPoolExecutor pool(1, 20'000);
        RefuseNewThreads();
        bool refused = false;
        try {
          pool.size(3);
        } catch (const std::system_error&) {
          refused = true;
        }
        const bool one_left = pool.executers() == 1;
        const bool ended = pool.cancel();  // would give up after 20 s waiting for ghosts
        std::_Exit(refused && one_left && ended ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PriorityPoolTest, HigherPrioritiesRunFirstComparedUnsigned) {
  struct Case {
    std::vector<std::uint32_t> submitted;
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {{4, 9, 6, 9}, {"9", "9", "6", "4"}},
      {{10, 0xFFFFFFFF}, {"4294967295", "10"}},
      {{1, 5, 7, 2, 3}, {"7", "5", "3", "2", "1"}},
  };
  for (const auto& c : cases) {
    PriorityPoolExecutor pool(1);
    Order order;
    pool.pause_async();
    for (auto p : c.submitted) pool.execute(order.make(std::to_string(p)), p);
    pool.resume();
    ASSERT_TRUE(WaitUntil([&] { return order.size() == c.expect.size(); }));
    EXPECT_EQ(order.ran(), c.expect);
  }
}

TEST(PriorityPoolTest, PauseSyncReturnsAtOnceWhenIdleAndReportsAWaitThatGaveUp) {
  tess_test::ScopedFakeClock clock;
  LogCapture log;
  PriorityPoolExecutor pool(1);
  EXPECT_TRUE(pool.pause_sync());
  EXPECT_EQ(Count(log, "pause_sync"), 0);

  pool.resume();
  Blockers blockers;
  pool.execute(blockers.make(1));
  ASSERT_TRUE(WaitUntil([&] { return blockers.started() == 1; }));
  bool idle = true;
  std::thread waiter([&] { idle = pool.pause_sync(); });
  clock.AwaitWaiters(1);
  clock.Advance(kPoolWaitMs);
  waiter.join();
  EXPECT_FALSE(idle);  // the task still runs
  EXPECT_EQ(Count(log, "pause_sync wait for _isEmptyWorker"), 1);
  blockers.release();
  EXPECT_TRUE(pool.cancel());
}

TEST(PriorityPoolTest, ASynchronousWaitGivesUpAfterFifteenSecondsOfTheProcessClock) {
  PriorityPoolExecutor pool(1);
  Blockers blockers;
  pool.execute(blockers.make(1));
  ASSERT_TRUE(WaitUntil([&] { return blockers.started() == 1; }));
  {
    tess_test::ScopedSkippingClock clock;
    EXPECT_FALSE(pool.pause_sync());
    EXPECT_EQ(clock.waits(), std::vector<std::uint64_t>{15000});
  }
  blockers.release();
  EXPECT_TRUE(pool.cancel());
}

TEST(PriorityPoolTest, ClearSyncInterruptEndsABlockedTaskAndDropsTheQueue) {
  tess_test::ScopedFakeClock clock;
  LogCapture log;
  PriorityPoolExecutor pool(1);
  // The task sees the interruption in its wait, then lingers until the clear is waiting for
  // it, so that the clear surely finds it running.
  std::atomic<bool> interrupted{false}, let_go{false};
  pool.execute(MakeRunnable([&] {
    try {
      zt::Thread::sleep(zt::kForever);
    } catch (const zt::Interrupted&) {
      interrupted = true;
      while (!let_go) std::this_thread::yield();
      throw;  // the pool swallows it
    }
  }));
  ASSERT_TRUE(WaitUntil([&] { return pool.workers() == 1; }));
  Order order;
  pool.execute(order.make("queued"));
  std::thread opener([&] {
    clock.AwaitWaiters(1);  // the clear waits for the running task
    let_go = true;
  });
  EXPECT_TRUE(pool.clear_sync_interrupt());
  opener.join();
  EXPECT_TRUE(interrupted.load());
  EXPECT_EQ(pool.queued(), 0u);
  EXPECT_EQ(Count(log, "clear_sync_interrupt wait for _isEmptyWorker"), 1);
  pool.execute(order.make("after"));
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 1; }));
  EXPECT_EQ(order.ran(), (std::vector<std::string>{"after"}));
}

TEST(PriorityPoolTest, AnInterruptReachesOnlyTasksSubmittedBeforeIt) {
  PriorityPoolExecutor pool(1);
  Blockers blockers;
  Order order;
  pool.execute(blockers.make(1));
  ASSERT_TRUE(WaitUntil([&] { return blockers.started() == 1; }));
  pool.execute(order.make("before"), 9);
  pool.interrupt();
  pool.execute(order.make("after"), 5);
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(blockers.ended(), (std::vector<std::string>{"interrupted 1"}));
  EXPECT_EQ(order.ran(), (std::vector<std::string>{"before!", "after"}));
}

TEST(PriorityPoolTest, ShrinkingEndsTheSurplusWorkersAndInterruptsRunningTasksOnce) {
  LogCapture log;
  PriorityPoolExecutor pool(10);
  Blockers blockers;
  for (int i = 0; i < 10; ++i) pool.execute(blockers.make(i));
  ASSERT_TRUE(WaitUntil([&] { return pool.workers() == 10; }));
  pool.size(1);
  ASSERT_TRUE(WaitUntil([&] { return pool.executers() == 1; }));
  EXPECT_EQ(Count(log, "3. Force Quit Thread"), 9);  // each was running a task
  ASSERT_TRUE(WaitUntil([&] { return blockers.ended().size() == 10; }));
  const auto ended = blockers.ended();
  EXPECT_TRUE(std::all_of(ended.begin(), ended.end(),
                          [](const auto& e) { return e.rfind("interrupted", 0) == 0; }));
  // Idle surplus workers end too, each once: from their wait for a task, or, for one that was
  // still starting when the pool shrank, at its first look for one. Each says so before it
  // leaves the count.
  const auto quits = [&] {
    return Count(log, "1. Force Quit Thread") + Count(log, "2. Force Quit Thread") + Count(log, "3. Force Quit Thread");
  };
  const int before = quits();
  pool.size(4);
  ASSERT_TRUE(WaitUntil([&] { return pool.executers() == 4; }));
  pool.size(2);
  ASSERT_TRUE(WaitUntil([&] { return pool.executers() == 2; }));
  EXPECT_EQ(quits() - before, 2);
}

TEST(PriorityPoolTest, AShrinkBeforeTheWorkersRegisteredStillLeavesTheRequestedCount) {
  PriorityPoolExecutor pool(10);
  pool.size(1);
  pool.size(3);
  ASSERT_TRUE(WaitUntil([&] { return pool.executers() == 3; }));
  Order order;
  for (int i = 0; i < 20; ++i) pool.execute(order.make("t"));
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 20; }));
  EXPECT_EQ(pool.executers(), 3u);
}

TEST(PriorityPoolTest, RefusesWorkAfterCancelAndAnEmptyPool) {
  PriorityPoolExecutor pool(2);
  EXPECT_TRUE(pool.cancel());
  EXPECT_TRUE(pool.isCanceled());
  EXPECT_EQ(pool.executers(), 0u);
  testing::internal::CaptureStdout();
  EXPECT_THROW(pool.execute(MakeRunnable([] {})), zt::Cancellation);
  EXPECT_THROW(pool.size(0), zt::InvalidOp);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Canceled\nInvalid operation\n");
}

TEST(PriorityPoolTest, ATaskThatThrowsDoesNotStopTheWorker) {
  PriorityPoolExecutor pool(1);
  Order order;
  pool.pause_async();
  pool.execute(MakeRunnable([] { throw std::runtime_error("task failure"); }), 9);
  pool.execute(order.make("next"), 1);
  pool.resume();
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 1; }));
  EXPECT_EQ(pool.executers(), 1u);
}

TEST(PriorityPoolTest, AClearLiftsAPauseAndDropsWhatWasQueued) {
  PriorityPoolExecutor pool(2);
  Order order;
  // Repeated: a worker woken by the lifted pause must never catch a dropped task.
  for (int i = 0; i < 200; ++i) {
    pool.pause();
    pool.execute(order.make("dropped"));
    EXPECT_EQ(pool.queued(), 1u);
    pool.clear_async();
  }
  pool.execute(order.make("runs"));
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 1; }));
  EXPECT_EQ(order.ran(), (std::vector<std::string>{"runs"}));
}

TEST(PriorityPoolTest, SuspendHoldsWorkersBetweenTasksUntilResume) {
  PriorityPoolExecutor pool(1);
  Order order;
  std::shared_ptr<zt::ThreadControl> worker;
  std::mutex m;
  pool.execute(MakeRunnable([&] {
    std::lock_guard<std::mutex> lock(m);
    worker = zt::CurrentThread();
  }));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return worker != nullptr && pool.workers() == 0;
  }));
  pool.suspend();
  EXPECT_EQ(worker->state(), zt::THREAD_SUSPENDED);
  pool.clear_async();  // lifts the queue's pause, but the worker stays held
  pool.execute(order.make("held"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(order.size(), 0u);
  pool.resume();
  EXPECT_EQ(worker->state(), zt::THREAD_RUNNING);
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 1; }));
}

// Holds a worker that has just taken a task until the test opens it.
struct TakeGate {
  std::mutex m;
  std::condition_variable cv;
  bool taken = false;
  bool open = false;
};
TakeGate* take_gate = nullptr;

void HoldAtTake() {
  std::unique_lock<std::mutex> lock(take_gate->m);
  take_gate->taken = true;
  take_gate->cv.notify_all();
  take_gate->cv.wait(lock, [] { return take_gate->open; });
}

// An owner that counts queued plus running tasks to tell an idle pool must never see zero
// while a worker holds a task it took but has not begun.
TEST(PriorityPoolTest, ATakenTaskCountsAsRunningBeforeItBegins) {
  TakeGate gate;
  take_gate = &gate;
  SetPoolTakeHookForTesting(HoldAtTake);
  PriorityPoolExecutor pool(1);
  Order order;
  pool.execute(order.make("taken"));
  {
    std::unique_lock<std::mutex> lock(gate.m);
    gate.cv.wait(lock, [&] { return gate.taken; });
  }
  EXPECT_EQ(pool.queued(), 0u);
  EXPECT_EQ(pool.workers(), 1u);
  EXPECT_EQ(order.size(), 0u);
  {
    std::lock_guard<std::mutex> lock(gate.m);
    gate.open = true;
    gate.cv.notify_all();
  }
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return pool.workers() == 0; }));
  pool.cancel();
  SetPoolTakeHookForTesting(nullptr);
  take_gate = nullptr;
}

TEST(PriorityPoolTest, DestroyingThePoolWaitsBoundedlyAndFreesNothingARunningTaskUses) {
  tess_test::ScopedFakeClock clock;
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<bool> finished{false};
  std::shared_ptr<zt::ThreadControl> worker;
  Order order;
  auto pool = std::make_unique<PriorityPoolExecutor>(1);
  // A task that ignores interruption (a plain wait) and still runs after the pool is gone.
  pool->execute(MakeRunnable([&] {
    std::unique_lock<std::mutex> lock(m);
    worker = zt::CurrentThread();
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    finished = true;
  }));
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return worker != nullptr; });
  }
  pool->execute(order.make("queued"));
  std::thread destroyer([&] { pool.reset(); });
  clock.AwaitWaiters(1);
  clock.Advance(kPoolWaitMs);
  destroyer.join();
  EXPECT_FALSE(finished.load());
  {
    std::lock_guard<std::mutex> lock(m);
    go = true;
  }
  cv.notify_all();
  worker->waitEnded();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(order.size(), 0u);  // the queued task was dropped
}

}  // namespace
