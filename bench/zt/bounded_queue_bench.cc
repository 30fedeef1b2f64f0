// Messages per second through the thread layer's bounded queue, beside a plain mutex and
// condition-variable queue of the same capacity, with one producer and with four.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "netenginer/zt/bounded_queue.h"

namespace {

// Measures messages per second through zt::BoundedQueue and through PlainQueue, a mutex and
// condition-variable queue, both holding at most kCapacity items. Each iteration builds a fresh
// queue and starts one or four producer threads that add their share of kMessages, while the
// benchmark thread takes every message with next() and then joins the producers. Both queue types
// must offer a constructor taking a capacity, add and next.
constexpr std::size_t kCapacity = 100;
constexpr int kMessages = 200'000;

struct Msg {
  std::uint32_t id;
  std::uintptr_t p1, p2;
};

class PlainQueue {
 public:
  explicit PlainQueue(std::size_t capacity) : capacity_(capacity) {}
  void add(Msg m) {
    std::unique_lock<std::mutex> lock(mutex_);
    // add blocks while kCapacity items wait, so producers run at most 100 messages ahead of the
    // consumer.
    not_full_.wait(lock, [&] { return items_.size() < capacity_; });
    items_.push_back(m);
    not_empty_.notify_one();
  }
  Msg next() {
    std::unique_lock<std::mutex> lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty(); });
    Msg m = items_.front();
    items_.pop_front();
    not_full_.notify_one();
    return m;
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<Msg> items_;
};

template <class Queue>
void RunThrough(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  // With four producers each sends 50,000; the item count below uses the same product.
  const int per_producer = kMessages / producers;
  for (auto _ : state) {
    Queue queue(kCapacity);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
      threads.emplace_back([&] {
        for (int i = 0; i < per_producer; ++i)
          queue.add(Msg{static_cast<std::uint32_t>(i), 0, 0});
      });
    std::uint64_t sum = 0;
    // Taking exactly what was sent lets every producer finish, so the joins return.
    for (int i = 0; i < per_producer * producers; ++i) sum += queue.next().id;
    for (auto& t : threads) t.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * per_producer * producers);
}

void BM_ZtBoundedQueue(benchmark::State& state) { RunThrough<zt::BoundedQueue<Msg>>(state); }
void BM_PlainQueue(benchmark::State& state) { RunThrough<PlainQueue>(state); }

// UseRealTime times wall clock, which covers the producer threads' work too.
BENCHMARK(BM_ZtBoundedQueue)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainQueue)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
