// Timed waits run on the fake clock: each ends when the test moves the time past its deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include "support/fake_clock.h"
#include "netenginer/zt/bounded_queue.h"
#include "netenginer/zt/condition.h"
#include "netenginer/zt/thread.h"

namespace {

using zt::MakeRunnable;
using zt::Thread;

TEST(TimedWaitTest, EachTimedWaitExpiresExactlyAtItsDeadline) {
  tess_test::ScopedFakeClock clock;
  zt::Mutex mutex;
  zt::Condition cond(mutex);
  zt::BoundedQueue<int> empty(1), full(1);
  full.add(0);

  std::atomic<int> done{0};
  bool cond_result = true, add_result = true, sleep_done = false;
  std::string next_result;
  Thread a(MakeRunnable([&] {
    zt::Guard<zt::Mutex> g(mutex);
    cond_result = cond.wait(15'000);
    ++done;
  }));
  Thread b(MakeRunnable([&] {
    try {
      empty.next(15'000);
    } catch (const zt::Timeout& e) {
      next_result = e.what();
    }
    ++done;
  }));
  Thread c(MakeRunnable([&] {
    add_result = full.add(1, 15'000);
    ++done;
  }));
  Thread d(MakeRunnable([&] {
    Thread::sleep(15'000);
    sleep_done = true;
    ++done;
  }));
  // Waits until all four threads have registered their timed waits with the clock, so the advances
  // below count against every deadline.
  clock.AwaitWaiters(4);
  clock.Advance(14'999);
  // A short real pause: a wait that wrongly expired early would end in it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One time unit short of every deadline, nothing has returned and all four waits are still
  // registered.
  EXPECT_EQ(done.load(), 0);
  EXPECT_EQ(clock.waiters(), 4);
  // The last unit reaches all four deadlines at once.
  clock.Advance(1);
  a.wait();
  b.wait();
  c.wait();
  d.wait();
  // Each kind reports its timeout in its own way: the condition wait returns false, next throws
  // Timeout, add returns false, and sleep simply returns.
  EXPECT_FALSE(cond_result);
  EXPECT_EQ(next_result, "Timeout");
  EXPECT_FALSE(add_result);
  EXPECT_TRUE(sleep_done);
  // The timed-out add left the full queue at its one item.
  EXPECT_EQ(full.size(), 1u);
}

TEST(TimedWaitTest, ASignalBeforeTheDeadlineEndsTheWait) {
  tess_test::ScopedFakeClock clock;
  zt::Mutex mutex;
  zt::Condition cond(mutex);
  bool flag = false;
  bool result = false;
  Thread t(MakeRunnable([&] {
    zt::Guard<zt::Mutex> g(mutex);
    // The loop guards against a wake without the flag; a false result means the deadline passed
    // and ends the thread.
    while (!flag) {
      result = cond.wait(15'000);
      if (!result) return;
    }
  }));
  clock.AwaitWaiters(1);
  {
    zt::Guard<zt::Mutex> g(mutex);
    flag = true;
    cond.signal();
  }
  t.wait();
  // The clock was never advanced, so only the signal can have ended the wait.
  EXPECT_TRUE(result);
}

TEST(TimedWaitTest, InterruptEndsATimedWaitBeforeItsDeadline) {
  tess_test::ScopedFakeClock clock;
  std::string result;
  Thread t(MakeRunnable([&] {
    try {
      Thread::sleep(15'000);
    } catch (const zt::Interrupted& e) {
      result = e.what();
    }
  }));
  clock.AwaitWaiters(1);
  // Again the clock never moves, so only the interrupt can end the sleep.
  t.interrupt();
  t.wait();
  EXPECT_EQ(result, "Thread interrupted");
}

}  // namespace
