// Messages per second posted to and dispatched by a UILooper, beside an Asio io_context run
// by one thread; tasks per second through the priority pool, beside an asio::thread_pool of
// the same size.
#include <asio.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "netenginer/ui_looper.h"
#include "store/priority_pool_executor.h"

namespace {

// Work per timed iteration; throughput is reported as iterations times these counts.
constexpr int kMessages = 200'000;
constexpr int kTasks = 100'000;

class Counter : public UIHandler {
 public:
  int onmessage(std::uint32_t, MsgParam p1, MsgParam) override {
    // Summing every payload gives DoNotOptimize a result that depends on each dispatched message.
    sum_ += p1;
    return 0;
  }
  std::uint64_t sum_ = 0;
};

void BM_Loop_UILooper(benchmark::State& state) {
  Counter counter;
  UILooper looper(100);
  looper.handler = &counter;
  looper.start();
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      const TMSGArgs m{1, static_cast<MsgParam>(i), 0};
      looper.post(&m);
    }
    const TMSGArgs sync{2, 0, 0};
    looper.send(&sync);  // returns once every earlier message was dispatched
  }
  looper.stop();
  benchmark::DoNotOptimize(counter.sum_);
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_Loop_AsioPost(benchmark::State& state) {
  asio::io_context io;
  // The guard keeps io.run() from returning while the queue is empty between iterations; resetting
  // it lets run() return so the join can finish.
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) asio::post(io, [&sum, i] { sum += static_cast<std::uint64_t>(i); });
    // The promise is posted after the batch and waited on, so each iteration's time covers the
    // runner thread reaching it.
    std::promise<void> done;
    asio::post(io, [&] { done.set_value(); });
    done.get_future().wait();
  }
  guard.reset();
  runner.join();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Waits until `count` tasks have run.
class Countdown {
 public:
  void reset(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    left_ = n;
  }
  void done() {
    // fetch_sub returns the value before the decrement, so only the call that takes the count from
    // 1 to 0 notifies. Notifying under the mutex keeps the wake from landing between wait()'s
    // check and its sleep.
    if (left_.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      cv_.notify_all();
    }
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers a count that reached zero before the wait began, and spurious
    // wakeups.
    cv_.wait(lock, [&] { return left_.load() == 0; });
  }

 private:
  std::atomic<int> left_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
};

void BM_Pool_PriorityPool(benchmark::State& state) {
  const auto threads = static_cast<std::uint32_t>(state.range(0));
  PriorityPoolExecutor pool(threads);
  Countdown countdown;
  // One runnable is shared by every execute call. Priorities cycle through 4..10; for example, i =
  // 10 gives 4 + 3 = 7.
  auto task = zt::MakeRunnable([&] { countdown.done(); });
  for (auto _ : state) {
    countdown.reset(kTasks);
    for (int i = 0; i < kTasks; ++i) pool.execute(task, static_cast<std::uint32_t>(4 + i % 7));
    countdown.wait();
  }
  pool.cancel();
  state.SetItemsProcessed(state.iterations() * kTasks);
}

void BM_Pool_AsioThreadPool(benchmark::State& state) {
  asio::thread_pool pool(static_cast<std::size_t>(state.range(0)));
  Countdown countdown;
  for (auto _ : state) {
    countdown.reset(kTasks);
    for (int i = 0; i < kTasks; ++i) asio::post(pool, [&] { countdown.done(); });
    countdown.wait();
  }
  pool.join();
  state.SetItemsProcessed(state.iterations() * kTasks);
}

// Real time is used because the work runs on other threads, which the main thread's CPU time would
// not count.
BENCHMARK(BM_Loop_UILooper)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_AsioPost)->UseRealTime()->Unit(benchmark::kMillisecond);
// Each Arg becomes state.range(0), the pool's thread count: one run with 1 thread and one with 4.
BENCHMARK(BM_Pool_PriorityPool)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pool_AsioThreadPool)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
