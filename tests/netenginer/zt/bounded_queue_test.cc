/*
 * Exercises BoundedQueue from several threads at once: many producers and consumers sharing a
 * small queue, add blocking while the queue is full, interrupt and cancel ending blocked calls,
 * suspension holding back a take, and close handing back what is left. Workers are zt::Thread
 * objects built from MakeRunnable lambdas and joined with wait(). The main thread reads their
 * vectors and flags only after joining, so those need no locking. Refused calls run with stdout
 * captured, and one test checks the printed text.
 */
#include "netenginer/zt/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netenginer/zt/thread.h"

namespace {

using zt::BoundedQueue;
using zt::MakeRunnable;
using zt::Thread;

TEST(BoundedQueueTest, ManyProducersLoseNothingAndKeepEachProducersOrder) {
  constexpr int kProducers = 8;
  constexpr int kConsumers = 3;
  constexpr int kPerProducer = 2000;
  constexpr int kStop = -1;
  // Capacity 4 against 8 x 2000 = 16000 items keeps producers blocking on a full queue most of the
  // time, so add and next really contend.
  BoundedQueue<std::pair<int, int>> queue(4);
  std::vector<std::vector<std::pair<int, int>>> got(kConsumers);
  std::vector<std::unique_ptr<Thread>> threads;
  for (int c = 0; c < kConsumers; ++c)
    threads.push_back(std::make_unique<Thread>(MakeRunnable([&, c] {
      for (;;) {
        auto item = queue.next();
        // A pair whose first value is kStop ends the consumer; producers only use 0 to 7 there, so
        // no real item matches.
        if (item.first == kStop) return;
        got[c].push_back(item);
      }
    })));
  std::vector<std::unique_ptr<Thread>> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.push_back(std::make_unique<Thread>(MakeRunnable([&, p] {
      for (int i = 0; i < kPerProducer; ++i) queue.add({p, i});
    })));
  for (auto& t : producers) t->wait();
  // The stop pairs go in only after every producer has finished, so in queue order they follow all
  // 16000 items; each consumer leaves at the first one it takes, so one pair per consumer is
  // needed.
  for (int c = 0; c < kConsumers; ++c) queue.add({kStop, 0});
  for (auto& t : threads) t->wait();

  std::map<int, int> count;
  for (const auto& list : got) {
    std::map<int, int> last;  // each consumer sees a producer's items in rising order
    for (auto [p, i] : list) {
      auto it = last.find(p);
      // A consumer takes items in queue order and each producer adds its own in rising i, so any
      // drop in i within one consumer's list means the queue reordered items.
      EXPECT_TRUE(it == last.end() || it->second < i) << "producer " << p;
      last[p] = i;
      ++count[p];
    }
  }
  // Summed over all consumers, each producer must show exactly 2000: fewer means an item was lost,
  // more means one was duplicated.
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(count[p], kPerProducer);
  EXPECT_TRUE(queue.empty());
}

TEST(BoundedQueueTest, AddBlocksWhileFullUntilOneIsTaken) {
  BoundedQueue<int> queue(2);
  queue.add(1);
  queue.add(2);
  std::atomic<bool> added{false};
  Thread producer(MakeRunnable([&] {
    queue.add(3);
    added = true;
  }));
  // The queue holds 2 of 2, so the third add cannot finish: the short timed wait on the producer
  // ends false and the flag is still unset.
  EXPECT_FALSE(producer.wait(30));
  EXPECT_FALSE(added.load());
  EXPECT_EQ(queue.size(), 2u);
  // Taking the oldest item frees one place; only then can the blocked add complete, and it appends
  // 3 behind 2.
  EXPECT_EQ(queue.next(), 1);
  producer.wait();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(queue.next(), 2);
  EXPECT_EQ(queue.next(), 3);
}

TEST(BoundedQueueTest, InterruptEndsABlockedTakeAndABlockedAdd) {
  BoundedQueue<int> empty(1);
  BoundedQueue<int> full(1);
  full.add(0);
  std::string take_result, add_result;
  Thread taker(MakeRunnable([&] {
    try {
      empty.next();
    } catch (const zt::Interrupted& e) {
      take_result = e.what();
    }
  }));
  Thread adder(MakeRunnable([&] {
    try {
      full.add(1);
    } catch (const zt::Interrupted& e) {
      add_result = e.what();
    }
  }));
  // Interrupting before or during the wait must both end it.
  taker.interrupt();
  adder.interrupt();
  taker.wait();
  adder.wait();
  EXPECT_EQ(take_result, "Thread interrupted");
  EXPECT_EQ(add_result, "Thread interrupted");
  // The interrupted add left the full queue unchanged at its single item.
  EXPECT_EQ(full.size(), 1u);
}

TEST(BoundedQueueTest, CancelRefusesAddsAndDrainsBeforeRefusingTakes) {
  BoundedQueue<int> queue(4);
  queue.add(5);
  std::string blocked_result;
  BoundedQueue<int> other(1);
  Thread taker(MakeRunnable([&] {
    try {
      other.next();
    } catch (const zt::Cancellation& e) {
      blocked_result = e.what();
    }
  }));
  // Cancelling the empty queue wakes the thread blocked in next with a Cancellation instead of an
  // item.
  other.cancel();
  taker.wait();
  EXPECT_EQ(blocked_result, "Canceled");

  queue.cancel();
  testing::internal::CaptureStdout();
  // After cancel, adds are refused at once, yet next still hands out the item queued earlier and
  // refuses only once the queue is drained.
  EXPECT_THROW(queue.add(6), zt::Cancellation);
  EXPECT_EQ(queue.next(), 5);
  EXPECT_THROW(queue.next(), zt::Cancellation);
  // Two lines were printed while capturing, matching the two refused calls made in that window.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Canceled\nCanceled\n");
}

TEST(BoundedQueueTest, ASuspendedThreadTakesNothingEvenWhenAnItemIsWaiting) {
  BoundedQueue<int> queue(2);
  queue.add(1);
  std::atomic<bool> released{false};
  bool released_before_take = false;
  std::thread taker([&] {
    const std::shared_ptr<zt::ThreadControl> self = zt::CurrentThread();
    // The thread suspends itself before calling next, so the item already queued must not be taken
    // until the releaser resumes it.
    self->suspend();
    // The release comes late on purpose: a take that ignores the suspension is done by then.
    std::thread releaser([&, self] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      released = true;
      self->resume();
    });
    EXPECT_EQ(queue.next(), 1);
    // Read right after next returns: true only if next waited out the suspension.
    released_before_take = released.load();
    releaser.join();
  });
  taker.join();
  EXPECT_TRUE(released_before_take);
}

TEST(BoundedQueueTest, CloseHandsBackWhatWasQueuedAndRefusesLaterAdds) {
  BoundedQueue<int> queue(4);
  queue.add(1);
  queue.add(2);
  // close returns the queued items in their order.
  EXPECT_EQ(queue.close(), (std::deque<int>{1, 2}));
  // After close, add reports refusal by returning false rather than throwing.
  EXPECT_FALSE(queue.add(3));
  testing::internal::CaptureStdout();
  EXPECT_THROW(queue.next(), zt::Cancellation);
  // Captured only to keep the refusal's printed text out of the test output.
  testing::internal::GetCapturedStdout();
}

}  // namespace
