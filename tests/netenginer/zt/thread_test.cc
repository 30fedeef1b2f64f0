/*
 * Tests the zt thread layer: interruption, cancellation and suspension of threads blocked in its
 * wait points, the rules of Thread::wait, the release of a thread's Runnable, and helpers built on
 * threads (the shutdown task queue, thread-local values, singletons). Before interrupting or
 * suspending, the main thread polls an atomic flag through Raised until the worker reports that it
 * has reached its wait. The signal then lands while the worker is blocked rather than before it
 * starts.
 */
#include "netenginer/zt/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "netenginer/zt/condition.h"
#include "netenginer/zt/exceptions.h"
#include "netenginer/zt/singleton.h"
#include "netenginer/zt/thread_local.h"
#include "netenginer/zt/thread_queue.h"
#include "netenginer/zt/wait.h"
#include "support/wait_until.h"

namespace {

using zt::MakeRunnable;
using zt::Thread;

// Waits in a condition of the thread layer until it is told to stop or interrupted.
struct Blocker {
  zt::Mutex mutex;
  zt::Condition cond{mutex};
  bool release = false;
  std::atomic<bool> entered{false};

  // Returns the text of the exception that ended the wait, or "released".
  std::string block() {
    zt::Guard<zt::Mutex> g(mutex);
    // Set while holding the mutex, so once the main thread sees it the worker is in cond.wait or
    // about to enter it with the lock still held.
    entered = true;
    try {
      while (!release) cond.wait();
    } catch (const zt::Interrupted& e) {
      return e.what();
    }
    return "released";
  }
};

bool Raised(const std::atomic<bool>& flag) {
  // Polls until the flag is set; a false result means WaitUntil gave up, and the callers' ASSERT
  // then ends the test.
  return tess_test::WaitUntil([&] { return flag.load(); });
}

TEST(ThreadTest, InterruptEndsABlockedConditionWait) {
  Blocker blocker;
  std::string result;
  Thread t(MakeRunnable([&] { result = blocker.block(); }));
  ASSERT_TRUE(Raised(blocker.entered));
  t.interrupt();
  t.wait();
  EXPECT_EQ(result, "Thread interrupted");
  EXPECT_EQ(t.state(), zt::THREAD_JOINED);
}

TEST(ThreadTest, InterruptEndsASleepAndIsClearedByIt) {
  std::atomic<bool> started{false};
  std::string first;
  bool pending_after = true;
  Thread t(MakeRunnable([&] {
    started = true;
    try {
      Thread::sleep(60'000);
    } catch (const zt::Interrupted& e) {
      first = e.what();
    }
    // Read after the exception: false shows that ending the sleep also cleared the interruption.
    pending_after = Thread::interrupted();
  }));
  ASSERT_TRUE(Raised(started));
  t.interrupt();
  t.wait();
  EXPECT_EQ(first, "Thread interrupted");
  EXPECT_FALSE(pending_after);
}

TEST(ThreadTest, PendingInterruptionEndsTheNextWaitAtOnceUnlessCleared) {
  std::vector<std::string> seen;
  Thread t(MakeRunnable([&] {
    auto& self = *zt::CurrentThread();
    // The thread interrupts itself before any wait, so the next sleep throws at once instead of
    // waiting 60000.
    self.interrupt();
    EXPECT_TRUE(self.isInterrupted());
    try {
      Thread::sleep(60'000);
      seen.push_back("slept");
    } catch (const zt::Interrupted&) {
      seen.push_back("interrupted");
    }
    self.interrupt();
    seen.push_back(Thread::interrupted() ? "cleared" : "none");
    // interrupted() just above cleared the flag, so a zero-length sleep now returns normally.
    Thread::sleep(0);
    seen.push_back("slept");
  }));
  t.wait();
  EXPECT_EQ(seen, (std::vector<std::string>{"interrupted", "cleared", "slept"}));
}

TEST(ThreadTest, CancelInterruptsAndStaysMarked) {
  Blocker blocker;
  std::string result;
  bool canceled_inside = false;
  Thread t(MakeRunnable([&] {
    result = blocker.block();
    // Read after the interrupted wait: canceled() stays true even though the wait consumed the
    // interruption.
    canceled_inside = Thread::canceled();
  }));
  ASSERT_TRUE(Raised(blocker.entered));
  t.cancel();
  t.wait();
  EXPECT_EQ(result, "Thread interrupted");
  EXPECT_TRUE(canceled_inside);
  EXPECT_TRUE(t.isCanceled());
}

TEST(ThreadTest, SuspendHoldsTheThreadAtItsNextWaitPointUntilResumed) {
  std::mutex m;
  std::condition_variable_any cv;
  int stage = 0;         // guarded by m
  int passed = 0;        // guarded by m
  std::atomic<bool> waiting{false};
  Thread t(MakeRunnable([&] {
    for (int round = 1; round <= 2; ++round) {
      std::unique_lock<std::mutex> lock(m);
      waiting = true;
      zt::Wait(cv, lock, [&] { return stage >= round; });
      passed = round;
    }
  }));
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(Raised(waiting));
    t.suspend();
    EXPECT_EQ(t.state(), zt::THREAD_SUSPENDED);
    {
      std::lock_guard<std::mutex> lock(m);
      // waiting is cleared in the same critical section that raises stage, so the next round's
      // Raised waits for the worker to enter its wait again.
      waiting = false;
      stage = round;
    }
    cv.notify_all();
    // Held: the predicate holds but the thread stays in the wait, without the lock.
    for (int i = 0; i < 50; ++i) {
      std::lock_guard<std::mutex> lock(m);
      // Fifty locked reads give the worker time to pass if the suspension did not hold it; passed
      // must still show the previous round.
      ASSERT_EQ(passed, round - 1);
    }
    t.resume();
    EXPECT_EQ(t.state(), zt::THREAD_RUNNING);
    // Spins, taking and releasing the lock each pass, until the resumed worker records this round.
    while (true) {
      std::lock_guard<std::mutex> lock(m);
      if (passed == round) break;
    }
  }
  t.wait();
  EXPECT_EQ(passed, 2);
}

TEST(ThreadTest, SuspendAndResumeOnlyActInTheirStates) {
  Thread t(MakeRunnable([] {}));
  t.wait();
  // On a joined thread, suspend and resume change nothing.
  t.suspend();
  EXPECT_EQ(t.state(), zt::THREAD_JOINED);
  t.resume();
  EXPECT_EQ(t.state(), zt::THREAD_JOINED);
  // The main thread was not started by Thread, yet CurrentThread still gives it a control object
  // that reports running, and resume on a running thread is a no-op.
  EXPECT_EQ(zt::CurrentThread()->state(), zt::THREAD_RUNNING);
  zt::CurrentThread()->resume();
  EXPECT_EQ(zt::CurrentThread()->state(), zt::THREAD_RUNNING);
}

TEST(ThreadTest, WaitOnItselfIsInvalidAndATimedWaitReportsTheEnd) {
  std::atomic<bool> invalid{false};
  std::shared_ptr<Thread> self;
  std::mutex m;
  std::latch ready(1);
  std::latch finish(1);
  self = std::make_shared<Thread>(MakeRunnable([&] {
    // The thread starts inside make_shared, before self is assigned; the ready latch keeps the
    // worker from reading self until the main thread has set it.
    ready.wait();
    try {
      // A thread waiting for itself is refused with InvalidOp instead of blocking forever.
      self->wait();
    } catch (const zt::InvalidOp& e) {
      invalid = std::string(e.what()) == "Invalid operation";
    }
    finish.wait();
  }));
  ready.count_down();
  // The worker is held on the finish latch, so the short timed wait reports that it has not ended.
  EXPECT_FALSE(self->wait(20));
  finish.count_down();
  EXPECT_TRUE(self->wait(60'000));
  EXPECT_TRUE(invalid);
}

TEST(ThreadTest, TheThreadReleasesItsRunnableWhenItEnds) {
  auto task = MakeRunnable([] {});
  std::weak_ptr<zt::Runnable> watch = task;
  Thread t(std::move(task));
  t.wait();
  // After the move only the Thread held the Runnable, so the expired weak pointer shows the thread
  // dropped it when its run ended.
  EXPECT_TRUE(watch.expired());
}

TEST(ThreadQueueTest, ShutdownTasksAreRemovedOnlyOnce) {
  auto task = MakeRunnable([] {});
  auto& queue = zt::ThreadQueue::instance();
  queue.insertShutdownTask(task);
  EXPECT_TRUE(queue.removeShutdownTask(task));
  // The task was already removed, so the second removal finds nothing.
  EXPECT_FALSE(queue.removeShutdownTask(task));
}

TEST(ThreadLocalTest, EachThreadSeesItsOwnValue) {
  zt::ThreadLocal<int> value;
  value.set(7);
  int other_before = -1;
  Thread t(MakeRunnable([&] {
    other_before = value.get();
    value.set(9);
  }));
  t.wait();
  // A thread that never set the value reads the default 0, and its own set leaves the main
  // thread's 7 alone.
  EXPECT_EQ(other_before, 0);
  EXPECT_EQ(value.get(), 7);
  zt::ThreadLocal<int> fresh;
  EXPECT_EQ(fresh.get(), 0);
}

struct Counted {
  Counted() { ++made; }
  static inline std::atomic<int> made{0};
};

TEST(SingletonTest, ConcurrentFirstUseCreatesOneInstance) {
  constexpr int kThreads = 8;
  std::latch go(kThreads);
  std::vector<Counted*> got(kThreads);
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.push_back(std::make_unique<Thread>(MakeRunnable([&, i] {
      // All eight threads leave the latch together, so their first calls to instance race.
      go.arrive_and_wait();
      got[i] = zt::Singleton<Counted>::instance();
    })));
  for (auto& t : threads) t->wait();
  EXPECT_EQ(std::set<Counted*>(got.begin(), got.end()).size(), 1u);
  // made counts constructor runs: one means the race built a single object, not several with one
  // of them kept.
  EXPECT_EQ(Counted::made.load(), 1);
}

}  // namespace
