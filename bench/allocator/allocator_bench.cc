// Allocate/free pairs per second of the private heap allocator against glibc malloc, on the
// same mix of sizes (message payloads, file-store chunks and a few big blocks) and the same
// pattern: a window of live blocks in which each step frees one block and allocates another.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "netenginer/ram_alloc.h"

namespace {

constexpr size_t kHeapBytes = 0x800000;
constexpr size_t kLive = 256;

struct Mix {
  std::vector<size_t> sizes;
  std::vector<uint32_t> victims;
  Mix() {
    std::mt19937 rng(20101);
    for (int i = 0; i < 8192; ++i) {
      uint32_t pick = rng() % 100;
      size_t size = pick < 70   ? 16 + rng() % 497      // small payloads
                    : pick < 90 ? 512 + rng() % 3589    // texts and 4100-byte chunks
                                : 4100 + rng() % 12285;  // big blocks
      sizes.push_back(size);
      victims.push_back(rng() % kLive);
    }
  }
};

const Mix& TheMix() {
  static const Mix mix;
  return mix;
}

template <class Alloc, class Free>
void Run(benchmark::State& state, Alloc alloc, Free release) {
  const Mix& mix = TheMix();
  std::vector<void*> live(kLive);
  for (size_t i = 0; i < kLive; ++i) live[i] = alloc(mix.sizes[i]);
  size_t step = 0;
  for (auto _ : state) {
    size_t k = step % mix.sizes.size();
    uint32_t v = mix.victims[k];
    release(live[v]);
    live[v] = alloc(mix.sizes[k]);
    benchmark::DoNotOptimize(live[v]);
    ++step;
  }
  for (void* p : live) release(p);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RamAlloc(benchmark::State& state) {
  std::vector<uint8_t> memory(kHeapBytes);
  std::mutex lock;  // the pools hand their lock to the heap
  RamHandle h = Ram_InitialSystem(memory.data(), memory.size(), 257);
  Ram_SetLock(h, &lock);
  Run(
      state, [h](size_t n) { return Ram_Alloc(h, n, "bench", 1); },
      [h](void* p) { Ram_Free(h, p, "bench", 2); });
  Ram_Exit(h);
}

void BM_GlibcMalloc(benchmark::State& state) {
  Run(
      state, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}

BENCHMARK(BM_RamAlloc);
BENCHMARK(BM_GlibcMalloc);

}  // namespace

BENCHMARK_MAIN();
