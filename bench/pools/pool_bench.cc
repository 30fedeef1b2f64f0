// Loading and unloading a catalogue: hundreds of thousands of 72-byte nodes and short names
// taken and given back at once, from the pools and from the general heap side by side.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "netenginer/block_pool.h"
#include "netenginer/node_pool.h"
#include "netenginer/string_pool.h"

namespace {

constexpr int kNodes = 200000;

std::vector<size_t> NameLengths() {
  std::mt19937 rng(3);
  std::vector<size_t> lengths(kNodes);
  for (auto& n : lengths) n = 6 + rng() % 40;  // typical picture file names
  return lengths;
}

// The process-wide pools, as the catalogue uses them: created once, reused by every run.
void InitPools() {
  static const int ready = NodePool_Init();
  (void)ready;
}

void BM_NodesFromPool(benchmark::State& state) {
  InitPools();
  BlockPool* pool = g_node_pool;
  std::vector<void*> nodes(kNodes);
  for (auto _ : state) {
    for (auto& n : nodes) n = BlockPool_Alloc(pool);
    for (auto* n : nodes) BlockPool_Free(pool, n, 1);
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_NodesFromHeap(benchmark::State& state) {
  std::vector<void*> nodes(kNodes);
  for (auto _ : state) {
    for (auto& n : nodes) n = std::malloc(kNodePoolBlockSize);
    for (auto* n : nodes) std::free(n);
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_NamesFromPool(benchmark::State& state) {
  InitPools();
  StringPool* pool = g_string_pool;
  std::vector<size_t> lengths = NameLengths();
  std::vector<char*> names(kNodes);
  for (auto _ : state) {
    for (int k = 0; k < kNodes; ++k) {
      names[k] = StringPool_Alloc(pool, lengths[k] + 1);
      std::memset(names[k], 'n', lengths[k]);
      names[k][lengths[k]] = '\0';
    }
    for (char* s : names) StringPool_Free(pool, s);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_NamesFromHeap(benchmark::State& state) {
  std::vector<size_t> lengths = NameLengths();
  std::vector<char*> names(kNodes);
  for (auto _ : state) {
    for (int k = 0; k < kNodes; ++k) {
      names[k] = static_cast<char*>(std::malloc(lengths[k] + 1));
      std::memset(names[k], 'n', lengths[k]);
      names[k][lengths[k]] = '\0';
    }
    for (char* s : names) std::free(s);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

}  // namespace

BENCHMARK(BM_NodesFromPool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodesFromHeap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamesFromPool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamesFromHeap)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
