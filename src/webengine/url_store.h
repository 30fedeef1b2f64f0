#pragma once
// A URL history in memory: a set of URLs (hash bucket and string pool) and an index of its cache
// file by host key, from which a host's URLs are read only when a URL of that host is first
// looked at. The raw log (the base path) collects a search's URLs; merging appends them to the
// cache file (the base path + ".cac") as one block per host after a time record.
//
// Threads: a store belongs to the search loop's thread, or to the user-interface thread at start
// and stop while the loop has no work; it has no lock.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

struct HashBucket;
struct DataPacket;

// Where the URLs of one host lie in a file: `count` records from `offset`, numbered
// `first`..`last` in the raw log (first 0 for a block of the cache file).
struct CacheRun {
  int64_t offset = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t count = 0;
};

struct CacheHost {
  std::string host;
  std::vector<CacheRun> runs;
  bool loaded = false;
  uint32_t total = 0;
};

// Host key -> its entry, with the keys in the order they were first met.
struct CacheHostIndex {
  std::unordered_map<std::string, CacheHost> hosts;
  std::vector<std::string> order;
  CacheHost& Enter(const std::string& key);
  bool empty() const { return hosts.empty(); }
  void clear() {
    hosts.clear();
    order.clear();
  }
};

constexpr uint32_t kUrlStoreEntries = 500000;
constexpr uint32_t kUrlStorePoolBytes = 0x100000;
constexpr uint32_t kRunGap = 10;  // a raw-log record further past a host's run starts a new one
constexpr const char* kEmptyHostKey = "<[+]>";

struct UrlStore {
  UrlStore() = default;
  ~UrlStore();
  UrlStore(const UrlStore&) = delete;
  UrlStore& operator=(const UrlStore&) = delete;

  std::string path;  // the raw log; the cache file is path + ".cac"
  HashBucket* bucket = nullptr;
  DataPacket* pool = nullptr;
  FILE* input = nullptr;  // the cache file while hosts are read from it
  bool deferred = false;  // no pools until the first insertion
  uint32_t entries = kUrlStoreEntries;
  uint32_t pool_bytes = kUrlStorePoolBytes;
  CacheHostIndex index;
};

// The URL in the one form the stores compare and keep it in (url_normal_form.h): one address
// spelled two ways is one entry. The text lives in a buffer of the thread until its next call;
// given that text back (to UrlStore_Insert, say), it returns it without normalising it again.
const char* UrlStore_NormalForm(const char* url);

// Empties the store for (path, sizes): existing pools that are large enough are emptied, others
// are freed and, unless `deferred`, made anew. The host index is emptied. A null path keeps the
// store's path. False when new pools cannot be made.
bool UrlStore_Reset(UrlStore* store, const char* path, uint32_t entries, uint32_t pool_bytes, bool deferred);
void UrlStore_Free(UrlStore* store);
bool UrlStore_Contains(const UrlStore* store, const char* url);
// True when the URL was new and is now in the set.
bool UrlStore_Insert(UrlStore* store, const char* url);
bool UrlStore_HasIndex(const UrlStore* store);
// Reads the URL's host from the cache file when the index has it and it is not read yet.
void UrlStore_LoadHost(UrlStore* store, const char* url);
// Merges the raw log, then indexes the cache file.
bool UrlStore_Open(UrlStore* store);
// Appends the raw log to the cache file and deletes the log; false (the log kept, the cache file
// as it was) when the cache file cannot be written.
bool UrlStore_Merge(UrlStore* store);
// UrlStore_Merge for a store that is done with: frees it after, without emptying its table first.
bool UrlStore_MergeAndFree(UrlStore* store);
// Gives `target` the source's history: false when the target has an index already; true without
// change when the source has none.
bool UrlStore_Swap(UrlStore* target, UrlStore* source);

// The steps of merging and opening, for the tests and the fuzzer.
uint32_t _LoadRecord(const std::string& raw_log, CacheHostIndex* index);
uint32_t _LoadIndex(const std::string& cache_file, CacheHostIndex* index);
bool _AddIndex(UrlStore* store, const std::string& raw_log, const CacheHostIndex& index);
uint32_t _LoadCache(UrlStore* store, const std::string& key);
