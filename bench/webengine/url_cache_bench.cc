// URL history lookups: 1,000,000 URLs over 10,000 hosts in the URL cache, found through the
// engine's own road (load the URL's host from the cache file on first touch, then look the URL
// up), beside a std::unordered_set<std::string> holding the same URLs. Memory per URL is the
// heap in use (malloc statistics) after building each side, divided by the URL count.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "webengine/engine_codes.h"
#include "webengine/url_record.h"
#include "webengine/url_store.h"

namespace {

constexpr int kHosts = 10000;
constexpr int kPerHost = 100;
constexpr int kUrls = kHosts * kPerHost;

std::string Url(int host, int n) {
  char text[128];
  std::snprintf(text, sizeof text, "http://www.host%05d.example/gallery/%04d/picture_%06d.jpg", host, n % 37, n);
  return text;
}

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The URLs in a shuffled order, and as many unknown URLs of the same hosts.
struct Data {
  std::vector<std::string> known, unknown;
  std::string folder;
  Data() {
    for (int h = 0; h < kHosts; ++h)
      for (int i = 0; i < kPerHost; ++i) {
        known.push_back(Url(h, i));
        unknown.push_back(Url(h, kPerHost + i));
      }
    std::mt19937 rng(7);
    std::shuffle(known.begin(), known.end(), rng);
    std::shuffle(unknown.begin(), unknown.end(), rng);
    char dir[] = "/tmp/url-cache-bench-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    folder = dir;
    // One search's downloads in the raw log, merged into the cache file as a stop does.
    std::unique_ptr<FILE, int (*)(FILE*)> log(std::fopen((folder + "/datacache").c_str(), "wb"), std::fclose);
    qorURLfile out(log.get());
    for (const std::string& url : known)
      if (out.writeUrl(url, _JOB_DOWNLOAD) != 0) std::abort();
    log.reset();
    UrlStore store;
    if (!UrlStore_Reset(&store, Base().c_str(), kUrlStoreEntries, kUrlStorePoolBytes, false) ||
        !UrlStore_Merge(&store))
      std::abort();
  }
  ~Data() { std::filesystem::remove_all(folder); }
  std::string Base() const { return folder + "/datacache"; }
};

const Data& TheData() {
  static Data data;
  return data;
}

// A store opened on the cache file with every host touched once.
struct LoadedStore {
  UrlStore store;
  size_t bytes = 0;
  LoadedStore() {
    const Data& d = TheData();
    const size_t before = HeapInUse();
    if (!UrlStore_Reset(&store, d.Base().c_str(), kUrlStoreEntries, kUrlStorePoolBytes, false) ||
        !UrlStore_Open(&store))
      std::abort();
    for (const std::string& url : d.known) UrlStore_LoadHost(&store, url.c_str());
    bytes = HeapInUse() - before;
  }
};

LoadedStore& TheStore() {
  static LoadedStore store;
  return store;
}

struct LoadedSet {
  std::unordered_set<std::string> set;
  size_t bytes = 0;
  LoadedSet() {
    const size_t before = HeapInUse();
    for (const std::string& url : TheData().known) set.insert(url);
    bytes = HeapInUse() - before;
  }
};

LoadedSet& TheSet() {
  static LoadedSet set;
  return set;
}

void Report(benchmark::State& state, size_t bytes) {
  state.SetItemsProcessed(state.iterations() * kUrls);
  state.counters["bytes_per_url"] = static_cast<double>(bytes) / kUrls;
}

// Opening the history and the lazy reads of all 10,000 hosts, as a search meets them.
void BM_UrlStoreOpenAndLoadHosts(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    UrlStore store;
    UrlStore_Reset(&store, d.Base().c_str(), kUrlStoreEntries, kUrlStorePoolBytes, false);
    UrlStore_Open(&store);
    for (const std::string& url : d.known) UrlStore_LoadHost(&store, url.c_str());
    benchmark::DoNotOptimize(store.bucket);
  }
  state.SetItemsProcessed(state.iterations() * kUrls);
}

void BM_UrlStoreLookupKnown(benchmark::State& state) {
  LoadedStore& s = TheStore();
  const Data& d = TheData();
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string& url : d.known) {
      UrlStore_LoadHost(&s.store, url.c_str());
      found += UrlStore_Contains(&s.store, url.c_str());
    }
    if (found != d.known.size()) std::abort();
  }
  Report(state, s.bytes);
}

void BM_UrlStoreLookupUnknown(benchmark::State& state) {
  LoadedStore& s = TheStore();
  const Data& d = TheData();
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string& url : d.unknown) {
      UrlStore_LoadHost(&s.store, url.c_str());
      found += UrlStore_Contains(&s.store, url.c_str());
    }
    if (found) std::abort();
  }
  Report(state, s.bytes);
}

void BM_UnorderedSetLookupKnown(benchmark::State& state) {
  LoadedSet& s = TheSet();
  const Data& d = TheData();
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string& url : d.known) found += s.set.count(url);
    if (found != d.known.size()) std::abort();
  }
  Report(state, s.bytes);
}

void BM_UnorderedSetLookupUnknown(benchmark::State& state) {
  LoadedSet& s = TheSet();
  const Data& d = TheData();
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string& url : d.unknown) found += s.set.count(url);
    if (found) std::abort();
  }
  Report(state, s.bytes);
}

}  // namespace

BENCHMARK(BM_UrlStoreOpenAndLoadHosts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UrlStoreLookupKnown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UrlStoreLookupUnknown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedSetLookupKnown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedSetLookupUnknown)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
