/*
 * Exercises UILooper, which runs a handler on its own thread and reports the handler's hooks
 * (enter, message, pause, continue, leave, interrupt). It also covers UILoopBus, where several
 * threads serve one queue. post only queues a message; send waits for the handler's return value;
 * suspend, resume and stop control the thread; once a loop has stopped, both post and send return
 * LOOP_ERR_STOPPED. Recorder logs each hook call under a mutex so tests can wait for a log length.
 * Gate holds a handler inside a message until the test opens it. The fake and skipping clocks
 * control the sleep that follows a leave.
 */
#include "netenginer/ui_looper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netenginer/zt/thread.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/skipping_clock.h"
#include "support/wait_until.h"

namespace {

using Log = std::vector<std::string>;

// A handler that records every call; onmessage returns p1 * 2 + 1 unless `on` says otherwise.
class Recorder : public UIHandler {
 public:
  // When set, replaces the default result p1 * 2 + 1; tests use it to block, throw or reenter the
  // looper.
  std::function<int(std::uint32_t, MsgParam)> on;

  // Logs only p1, so tests tell messages apart by their first parameter; senders check the result
  // against p1 * 2 + 1.
  int onmessage(std::uint32_t id, MsgParam p1, MsgParam) override {
    add("msg " + std::to_string(p1));
    return on ? on(id, p1) : static_cast<int>(p1 * 2 + 1);
  }
  void onenter(std::uint32_t, MsgParam, MsgParam) override { add("enter"); }
  void onleave(std::uint32_t, MsgParam, MsgParam) override { add("leave"); }
  void onpause(std::uint32_t, MsgParam, MsgParam) override { add("pause"); }
  void oncontinue(std::uint32_t, MsgParam, MsgParam) override { add("continue"); }
  // For an interrupt, p1 carries a C string, and the tests expect it to read "Thread interrupted".
  void oninterrupt(std::uint32_t, MsgParam p1, MsgParam) override {
    add(std::string("interrupt ") + reinterpret_cast<const char*>(p1));
  }

  // Blocks until at least n entries are logged; add notifies after every push, so no entry is
  // missed.
  void waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return log_.size() >= n; });
  }
  // Returns a copy, so callers can inspect it while the loop keeps logging.
  Log log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

 private:
  // The notify comes after the lock is released, so woken waiters can take the mutex at once.
  void add(std::string s) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(std::move(s));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  Log log_;
};

// Posts a leave without stopping the loop: the loop thread ends after its sleep.
void PostLeave(UILooper& looper) {
  // The message is a local, and post returns before the loop reads it, so post presumably keeps
  // its own copy of the arguments.
  const TMSGArgs leave{MSG_LEAVE, 0, 0};
  looper.post(&leave);
}

// Holds handlers until opened.
class Gate {
 public:
  // Sets the flag under the lock before notifying, so a pass that starts later still sees the gate
  // open.
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // The predicate wait returns at once if the gate is already open, and it also survives spurious
  // wakeups.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// An ordinary message with id 7 that carries p1, with p2 set to 0.
TMSGArgs Msg(MsgParam p1) { return TMSGArgs{7, p1, 0}; }

// A short real pause for checks that something has NOT happened.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

TEST(UILooperTest, StartThenStopRunsEnterLeaveInterruptAndEndsTheThread) {
  Recorder rec;
  UILooper looper(100);
  looper.handler = &rec;
  looper.start();
  EXPECT_EQ(looper.stop(), 0);
  // stop queues a leave, so onleave runs; the sleep after the leave is then interrupted, which
  // gives the last line.
  EXPECT_EQ(rec.log(), (Log{"enter", "leave", "interrupt Thread interrupted"}));
  EXPECT_EQ(looper.threadState(), zt::THREAD_JOINED);
  EXPECT_EQ(looper.stop(), 0);  // a second stop returns at once
  const TMSGArgs m = Msg(1);
  EXPECT_EQ(looper.post(&m), LOOP_ERR_STOPPED);
  EXPECT_EQ(looper.send(&m), LOOP_ERR_STOPPED);
}

TEST(UILooperTest, PostBlocksWhileTheQueueIsFullAndOrderIsKept) {
  Recorder rec;
  Gate gate;
  rec.on = [&](std::uint32_t, MsgParam p1) {
    if (p1 == 1) gate.pass();
    return 0;
  };
  // The queue holds two messages. With message 1 held by the handler, messages 2 and 3 fill it, so
  // the fourth post has to block.
  UILooper looper(2);
  looper.handler = &rec;
  looper.start();
  const TMSGArgs m1 = Msg(1), m2 = Msg(2), m3 = Msg(3), m4 = Msg(4);
  looper.post(&m1);
  rec.waitFor(2);  // enter, msg 1: the handler now holds message 1
  looper.post(&m2);
  looper.post(&m3);
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    looper.post(&m4);
    posted = true;
  });
  // A real pause, so a post that should block has time to get through if it wrongly does not.
  Settle();
  EXPECT_FALSE(posted.load());
  // Messages 2 and 3 are still queued, while message 4 waits in post outside the queue.
  EXPECT_TRUE(looper.pending());
  gate.open();
  poster.join();
  rec.waitFor(5);
  EXPECT_EQ(rec.log(), (Log{"enter", "msg 1", "msg 2", "msg 3", "msg 4"}));
  looper.stop();
}

TEST(UILooperTest, EachSendGetsItsOwnResultWhileOthersPostIntoAFullQueue) {
  Recorder rec;
  UILooper looper(3);
  looper.handler = &rec;
  looper.start();
  constexpr int kSenders = 4, kPosters = 2, kEach = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s)
    threads.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        // p1 is unique across senders, at most 300299, so p1 * 2 + 1 still fits in int. A wrong
        // result means some send got another message's reply.
        const MsgParam p1 = static_cast<MsgParam>(s * 100000 + i);
        const TMSGArgs m = Msg(p1);
        if (looper.send(&m) != static_cast<int>(p1 * 2 + 1)) ++wrong;
      }
    });
  for (int p = 0; p < kPosters; ++p)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        const TMSGArgs m = Msg(1);
        looper.post(&m);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  const TMSGArgs pause{MSG_PAUSE, 0, 0}, cont{MSG_CONTINUE, 0, 0};
  // Pause and continue sent through send return 0 rather than a handler result.
  EXPECT_EQ(looper.send(&pause), 0);
  EXPECT_EQ(looper.send(&cont), 0);
  looper.stop();
}

TEST(UILooperTest, WithoutAHandlerASendGetsMinusOne) {
  UILooper looper(4);
  looper.start();
  const TMSGArgs m = Msg(5);
  // With no handler set, a send still completes and returns -1 instead of hanging.
  EXPECT_EQ(looper.send(&m), -1);
  looper.stop();
}

TEST(UILooperTest, EachSuspendHoldsTheThreadUntilResume) {
  Recorder rec;
  UILooper looper(10);
  looper.handler = &rec;
  looper.start();
  for (int round = 0; round < 2; ++round) {
    const TMSGArgs before = Msg(10 + round);
    looper.post(&before);
    // suspend returns only after message 10 has been handled and onpause has run.
    EXPECT_EQ(looper.suspend(), 0);
    // Everything posted before suspend was handled when it returned.
    EXPECT_EQ(rec.log().back(), "pause");
    EXPECT_EQ(looper.threadState(), zt::THREAD_SUSPENDED);
    // Another thread's message waits until the thread is released.
    const TMSGArgs during = Msg(20 + round);
    std::thread([&] { looper.post(&during); }).join();
    Settle();
    // The message posted during the suspension is queued but not handled until resume.
    EXPECT_EQ(rec.log().back(), "pause");
    // The log shows "msg 20" before "continue", so the message queued during the suspension is
    // handled before the continue hook runs.
    EXPECT_EQ(looper.resume(), 0);
    EXPECT_EQ(looper.threadState(), zt::THREAD_RUNNING);
  }
  looper.stop();
  const Log log = rec.log();
  // Only the first nine entries are compared; stop adds its own leave and interrupt lines after
  // them.
  EXPECT_EQ(Log(log.begin(), log.begin() + 9),
            (Log{"enter", "msg 10", "pause", "msg 20", "continue", "msg 11", "pause", "msg 21",
                 "continue"}));
}

TEST(UILooperTest, PendingIsFalseWhileTheHandlerWorksOnTheLastMessage) {
  Recorder rec;
  Gate gate;
  rec.on = [&](std::uint32_t, MsgParam) {
    gate.pass();
    return 0;
  };
  UILooper looper(10);
  looper.handler = &rec;
  looper.start();
  const TMSGArgs m = Msg(1);
  looper.post(&m);
  rec.waitFor(2);
  // pending looks only at the queue: the message the handler is holding has already been taken
  // from it.
  EXPECT_FALSE(looper.pending());
  gate.open();
  looper.stop();
}

TEST(UILooperTest, APostedLeaveEndsTheLoopAfterItsSleepAndFailsLaterSends) {
  tess_test::ScopedFakeClock clock;
  Recorder rec;
  {
    UILooper looper(10);
    looper.handler = &rec;
    looper.start();
    PostLeave(looper);
    // Waits until the loop thread sleeps on the fake clock after handling the leave.
    clock.AwaitWaiters(1);  // asleep after the leave
    int late = 0;
    std::thread sender([&] {
      const TMSGArgs m = Msg(3);
      late = looper.send(&m);
    });
    // Ending the sleep by time lets the thread exit; the send made during the sleep gets
    // LOOP_ERR_STOPPED, not a handler result.
    clock.Advance(kLeaveSleepMs);
    sender.join();
    EXPECT_EQ(late, LOOP_ERR_STOPPED);
    EXPECT_TRUE(tess_test::WaitUntil([&] { return looper.threadState() == zt::THREAD_JOINED; }));
  }
  // Nothing interrupted the sleep, so no interrupt line appears, and the stop run by the
  // destructor adds nothing.
  EXPECT_EQ(rec.log(), (Log{"enter", "leave"}));
}

TEST(UILooperTest, APostedLeaveSleepsFiveSecondsOfTheProcessClock) {
  tess_test::ScopedSkippingClock clock;
  Recorder rec;
  UILooper looper(10);
  looper.handler = &rec;
  looper.start();
  PostLeave(looper);
  ASSERT_TRUE(tess_test::WaitUntil([&] { return looper.threadState() == zt::THREAD_JOINED; }));
  // The leave sleep is a single wait of 5000 ms on the process clock.
  EXPECT_EQ(clock.waits(), std::vector<std::uint64_t>{5000});
}

TEST(UILooperTest, StoppingALoopAsleepAfterAPostedLeaveCutsTheSleepShort) {
  tess_test::ScopedFakeClock clock;  // never advanced: only the stop can end the sleep
  Recorder rec;
  UILooper looper(10);
  looper.handler = &rec;
  looper.start();
  PostLeave(looper);
  clock.AwaitWaiters(1);
  // Nothing advances the fake clock, so stop returning here shows it cut the sleep short.
  EXPECT_EQ(looper.stop(), 0);
  EXPECT_EQ(looper.threadState(), zt::THREAD_JOINED);
  // Only one leave is logged: the loop is already past its posted leave, so the stop's own leave
  // is never handled.
  EXPECT_EQ(rec.log(), (Log{"enter", "leave", "interrupt Thread interrupted"}));
}

TEST(UILooperTest, AStopQueuedBehindAPostedLeaveReturnsOnceTheThreadEnded) {
  tess_test::ScopedFakeClock clock;  // never advanced unless the stop hangs
  Recorder rec;
  Gate gate;
  rec.on = [&](std::uint32_t, MsgParam) {
    gate.pass();
    return 0;
  };
  // A looper on a queue the test can look into, its hooks going to the recorder.
  struct Looper : CThreadLooper {
    // Messages go to the recorder through the handler, and the overrides below forward the loop's
    // own hooks to it.
    Looper(std::shared_ptr<sQueue<TMSG>> q, Recorder& r) : CThreadLooper(std::move(q)), rec(r) {
      handler = &r;
    }
    void onenter(std::uint32_t i, MsgParam a, MsgParam b) override { rec.onenter(i, a, b); }
    void onleave(std::uint32_t i, MsgParam a, MsgParam b) override { rec.onleave(i, a, b); }
    void oninterrupt(std::uint32_t i, MsgParam a, MsgParam b) override {
      rec.oninterrupt(i, a, b);
    }
    Recorder& rec;
  };
  auto queue = std::make_shared<sQueue<TMSG>>(10);
  auto looper = std::make_shared<Looper>(queue, rec);
  looper->start();
  // p1 is 1, so the recorder logs "msg 1" and the gate then holds the loop inside the handler.
  queue->add(TMSG(7, nullptr, 1, 0));
  rec.waitFor(2);  // the loop holds message 1
  queue->add(TMSG(MSG_LEAVE, nullptr, 0, 0));
  auto stopped = std::async(std::launch::async, [&] { return looper->stop(); });
  // Two messages are queued once the stop has added its leave behind the posted one, so the stop
  // is now waiting.
  EXPECT_TRUE(tess_test::WaitUntil([&] { return queue->size() >= 2; }));  // the stop's own leave is queued
  gate.open();
  // Waits up to 20 real seconds. If the stop has not returned, advancing the fake clock releases
  // it so the test can fail instead of hanging.
  const bool returned = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!returned) clock.Advance(kLeaveSleepMs);
  EXPECT_TRUE(returned) << "stop waited for the leave sleep";
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_EQ(looper->threadState(), zt::THREAD_JOINED);
  // The posted leave was handled and its sleep interrupted by the stop; the stop's own queued
  // leave never ran.
  EXPECT_EQ(rec.log(), (Log{"enter", "msg 1", "leave", "interrupt Thread interrupted"}));
}

// A throwing handler ends its loop with one line naming the loop and the exception; a
// cancellation thrown by the handler is its own, not the queue's, and is reported the same.
TEST(UILooperTest, AHandlerExceptionEndsTheLoopWithALogLine) {
  struct Case {
    std::function<void()> raise;
    const char* text;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("disk full"); }, "disk full"},
      {[] { throw zt::Cancellation(); }, "Canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tess_test::LogCapture log;
    Recorder rec;
    rec.on = [&](std::uint32_t, MsgParam) -> int {
      c.raise();
      return 0;
    };
    // The second argument names the loop, and the failure's log line has to contain that name.
    UILooper looper(10, "thumbnail worker");
    looper.handler = &rec;
    looper.start();
    const TMSGArgs m = Msg(1);
    // The exception ends the loop while the send waits, so the send gets LOOP_ERR_STOPPED.
    EXPECT_EQ(looper.send(&m), LOOP_ERR_STOPPED);
    EXPECT_EQ(looper.stop(), 0);
    EXPECT_EQ(looper.post(&m), LOOP_ERR_STOPPED);
    const auto lines = log.lines();
    // Exactly one line is logged per failure, even though stop runs afterwards.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("thumbnail worker"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
  }
}

TEST(UILooperTest, DestroyingALooperThatHandledALeaveDoesNotWaitForItsThread) {
  tess_test::ScopedFakeClock clock;
  Recorder rec;
  std::shared_ptr<zt::ThreadControl> loop_thread;
  rec.on = [&](std::uint32_t, MsgParam) {
    // Captures the loop thread from inside the handler, so the test can watch it after the looper
    // is gone.
    loop_thread = zt::CurrentThread();
    return 0;
  };
  {
    UILooper looper(10);
    looper.handler = &rec;
    looper.start();
    const TMSGArgs who = Msg(1), leave{MSG_LEAVE, 0, 0};
    looper.send(&who);
    looper.post(&leave);
    clock.AwaitWaiters(1);
  }  // the loop thread still sleeps on the fake clock: returning here shows nothing waited
  // The destructor neither joined the thread nor ended its sleep.
  EXPECT_FALSE(loop_thread->hasEnded());
  clock.Advance(kLeaveSleepMs);
  loop_thread->waitEnded();
  // The sleep ran out on the clock, not by interruption, so no interrupt line was logged.
  EXPECT_EQ(rec.log(), (Log{"enter", "msg 1", "leave"}));  // the owner is not called back
}

TEST(UILooperTest, AHandlerCannotWaitForItsOwnLoop) {
  Recorder rec;
  UILooper looper(2);
  std::vector<int> inner;
  // Reentering its own loop from the handler would deadlock; each call has to return LOOP_ERR_SELF
  // at once.
  rec.on = [&](std::uint32_t, MsgParam p1) {
    if (p1 != 1) return 0;
    const TMSGArgs m = Msg(2);
    inner.push_back(looper.send(&m));
    inner.push_back(looper.suspend());
    inner.push_back(looper.stop());
    return 0;
  };
  looper.handler = &rec;
  looper.start();
  const TMSGArgs m = Msg(1);
  // The outer send still returns the handler's 0 after the three refused calls.
  EXPECT_EQ(looper.send(&m), 0);
  EXPECT_EQ(inner, (std::vector<int>{LOOP_ERR_SELF, LOOP_ERR_SELF, LOOP_ERR_SELF}));
  EXPECT_EQ(looper.stop(), 0);
}

TEST(UILooperTest, ALooperThatNeverStartedIsDestroyedAtOnce) {
  Recorder rec;
  auto looper = std::make_unique<UILooper>(1);
  looper->handler = &rec;
  const TMSGArgs m = Msg(1);
  // Before start, a post is accepted and queued.
  EXPECT_EQ(looper->post(&m), 0);
  EXPECT_EQ(looper->stop(), 0);
  EXPECT_EQ(looper->post(&m), LOOP_ERR_STOPPED);
  looper.reset();
  // Destroying the looper discarded the queued message: no hook, not even enter, ever ran.
  EXPECT_TRUE(rec.log().empty());
}

// exit() destroys the calling thread's thread-local objects before the static ones, so a bus
// that a static object stops in its destructor still waits on that thread then (the chat
// client's bus when the X server goes away and Qt calls exit()). As in the program, the thread
// layer is up before the bus's holder is made, so the bus goes first and its threads still run.
TEST(UILoopBusDeathTest, ABusStoppedByAStaticDestructorAtExitLetsTheProcessEndCleanly) {
  // The threadsafe style runs the test body in a freshly started process, so the loop threads
  // exist only in that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child only has to exit with code 0: a hang or crash while the static bus is destroyed
  // would fail the test.
  EXPECT_EXIT(
      {
        static Recorder rec;
        {
          UILooper earlier(1);
          earlier.start();
          earlier.stop();
        }
        static UILoopBus bus(2, 4);
        bus.handler = &rec;
        bus.start();
        const TMSGArgs m = Msg(1);
        bus.post(&m);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(UILoopBusTest, StoppingABusWithQueuedWorkHandlesAPrefixInOrder) {
  Recorder rec;
  Gate gate;
  rec.on = [&](std::uint32_t, MsgParam p1) {
    if (p1 == 0) gate.pass();
    return 0;
  };
  // One thread and room for 100 messages, so all 20 posts queue without blocking.
  UILoopBus bus(1, 100);
  bus.handler = &rec;
  bus.start();
  for (MsgParam i = 0; i < 20; ++i) {
    const TMSGArgs m = Msg(i);
    bus.post(&m);
  }
  // Enter and message 0 are logged, and message 0 is now held at the gate.
  rec.waitFor(2);
  std::thread stopper([&] { EXPECT_EQ(bus.stop(), 0); });
  gate.open();
  stopper.join();
  const Log log = rec.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), "enter");
  std::size_t i = 1;
  // The handled messages have to run 0, 1, 2 and so on with no gaps, whatever count the stop left
  // room for.
  for (; i < log.size() && log[i].rfind("msg ", 0) == 0; ++i)
    EXPECT_EQ(log[i], "msg " + std::to_string(i - 1));
  // Then the end: nothing more when the cancel was seen between two messages, the
  // interruption of a wait, or the leave followed by the interruption of its sleep.
  const Log tail(log.begin() + static_cast<std::ptrdiff_t>(i), log.end());
  EXPECT_TRUE(tail.empty() || tail == Log{"interrupt Thread interrupted"} ||
              tail == (Log{"leave", "interrupt Thread interrupted"}))
      << testing::PrintToString(tail);
  // A second stop of an already stopped bus returns 0.
  EXPECT_EQ(bus.stop(), 0);
}

TEST(UILoopBusTest, SeveralThreadsServeSendsAndPostsOfOneQueue) {
  Recorder rec;
  // Three threads share a queue of four, so sends from four threads contend for both queue space
  // and threads.
  UILoopBus bus(3, 4);
  std::atomic<int> stop_from_inside{0};
  rec.on = [&](std::uint32_t, MsgParam p1) {
    // stop called by any of the bus's own threads is refused with LOOP_ERR_SELF.
    if (p1 == 999) stop_from_inside = bus.stop();
    return static_cast<int>(p1 * 2 + 1);
  };
  bus.handler = &rec;
  bus.start();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int s = 0; s < 4; ++s)
    threads.emplace_back([&, s] {
      for (int i = 0; i < 200; ++i) {
        const MsgParam p1 = static_cast<MsgParam>(s * 1000 + i);
        const TMSGArgs m = Msg(p1);
        if (bus.send(&m) != static_cast<int>(p1 * 2 + 1)) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  const TMSGArgs inside = Msg(999);
  bus.send(&inside);
  EXPECT_EQ(stop_from_inside.load(), LOOP_ERR_SELF);
  // stop from outside the bus then succeeds, and later posts are refused.
  EXPECT_EQ(bus.stop(), 0);
  const TMSGArgs m = Msg(1);
  EXPECT_EQ(bus.post(&m), LOOP_ERR_STOPPED);
}

}  // namespace
