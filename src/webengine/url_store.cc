#include "webengine/url_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "netenginer/hash_table.h"
#include "netenginer/net_log.h"
#include "platform/os/atomic_file.h"
#include "url_normal_form.h"
#include "webengine/url_record.h"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File OpenFile(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode), std::fclose); }

std::string CachePath(const UrlStore& store) { return store.path + ".cac"; }

void FreePools(UrlStore* store) {
  DestroyHashBucket(store->bucket);
  DestroyDataPacket(store->pool);
  store->bucket = nullptr;
  store->pool = nullptr;
}

void CloseInput(UrlStore* store) {
  if (!store->input) return;
  NETLOG(2, "_CloseCacheFile " << CachePath(*store));
  std::fclose(store->input);
  store->input = nullptr;
}

bool MakePools(UrlStore* store) {
  store->bucket = CreateHashBucket(store->entries, sizeof(char*));
  store->pool = CreateDataPacket(store->pool_bytes);
  if (!store->bucket || !store->pool) {
    FreePools(store);
    return false;
  }
  store->deferred = false;
  NETLOG(2, "### " << store->path << " Reset memory ###");
  return true;
}

void AddRun(CacheHost& host, CacheRun run) {
  host.runs.push_back(run);
  host.total += run.count;
}

// Opens the cache file for appending and patching, creating it when missing.
File OpenForUpdate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return File(nullptr, std::fclose);
  FILE* f = fdopen(fd, "r+b");
  if (!f) ::close(fd);
  return File(f, std::fclose);
}

// Counts the URL records after `start` up to the next index record; its offset in `next`, or -1
// when none follows.
uint32_t CountUntilIndex(qorURLfile* file, int64_t start, int64_t* next) {
  uint32_t counted = 0;
  int64_t pos = start;
  *next = -1;
  for (;;) {
    uint32_t type = 0;
    const int64_t at = file->readAny(&type, pos);
    if (at < 0) return counted;
    if (type == kCacheIndexType) {
      *next = at;
      return counted;
    }
    if (file->readUrl(nullptr, nullptr, at) < 0) return counted;
    ++counted;
    pos = -1;
  }
}

// Writes the repaired count and next-offset of the index record at `at`.
void RepairIndex(const std::string& path, int64_t at, uint32_t count, int64_t next) {
  File f = OpenFile(path, "r+b");
  if (!f || fseeko(f.get(), at + 12, SEEK_SET) != 0) return;
  uint8_t words[8];
  for (int i = 0; i < 4; ++i) {
    words[i] = static_cast<uint8_t>(count >> (8 * i));
    words[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(next) >> (8 * i));
  }
  std::fwrite(words, 1, sizeof words, f.get());
}

}  // namespace

const char* UrlStore_NormalForm(const char* url) {
  thread_local std::string normal;  // reused: a lookup costs no allocation
  if (url != normal.c_str()) tess_url::NormalUrlInto(url, &normal);
  return normal.c_str();
}

CacheHost& CacheHostIndex::Enter(const std::string& key) {
  auto [it, fresh] = hosts.try_emplace(key);
  if (fresh) {
    it->second.host = key;
    order.push_back(key);
  }
  return it->second;
}

UrlStore::~UrlStore() { UrlStore_Free(this); }

bool UrlStore_Reset(UrlStore* store, const char* path, uint32_t entries, uint32_t pool_bytes, bool deferred) {
  if (!store) return false;
  if (path) store->path = path;
  store->deferred = false;
  store->entries = entries;
  store->pool_bytes = pool_bytes;
  store->index.clear();
  if (store->bucket && store->pool && store->bucket->tables[0]->requested >= entries &&
      store->pool->block_size >= pool_bytes) {
    HashBucket_Empty(store->bucket);
    DataPacket_Empty(store->pool);
    return true;
  }
  FreePools(store);
  if (deferred) {
    store->deferred = true;
    return true;
  }
  return MakePools(store);
}

void UrlStore_Free(UrlStore* store) {
  if (!store) return;
  CloseInput(store);
  if (store->bucket || store->pool) NETLOG(2, "### " << store->path << " Clear memory ###");
  FreePools(store);
  store->index.clear();
}

bool UrlStore_Contains(const UrlStore* store, const char* url) {
  if (!store || !url || store->deferred || !store->bucket) return false;
  return HashBucket_Find(store->bucket, UrlStore_NormalForm(url)) != nullptr;
}

bool UrlStore_Insert(UrlStore* store, const char* url) {
  if (!store || !url) return false;
  if ((store->deferred || !store->bucket) && !MakePools(store)) return false;
  const char* normal = UrlStore_NormalForm(url);
  void* slot = HashBucket_InsertString(store->bucket, normal);
  if (!slot) return false;
  const char* copy = DataPacket_InsertString(store->pool, normal);
  if (!copy) return false;
  HashSlot_Set(slot, copy);
  return true;
}

bool UrlStore_HasIndex(const UrlStore* store) { return store && !store->index.empty(); }

void UrlStore_LoadHost(UrlStore* store, const char* url) {
  thread_local std::string key;  // reused: a lookup costs no allocation
  // Without an index no host is there to read.
  if (store && url && !store->index.empty() && CacheHostOf(url, &key)) _LoadCache(store, key);
}

uint32_t _LoadCache(UrlStore* store, const std::string& key) {
  auto it = store->index.hosts.find(key);
  if (it == store->index.hosts.end() || it->second.loaded || it->second.runs.empty()) return 0;
  CacheHost& host = it->second;
  host.loaded = true;
  if (!store->input) {
    NETLOG(2, "_OpenCacheFile " << CachePath(*store));
    store->input = std::fopen(CachePath(*store).c_str(), "rb");
    if (!store->input) return 0;
  }
  qorURLfile file(store->input);
  uint32_t inserted = 0;
  std::string url;
  for (const CacheRun& run : host.runs) {
    int64_t pos = run.offset;
    for (uint32_t i = 0; i < run.count; ++i, pos = -1) {
      if (file.readUrl(&url, nullptr, pos) < 0) break;
      if (UrlStore_Insert(store, url.c_str())) ++inserted;
    }
  }
  NETLOG(2, "_LoadCache [" << inserted << "] For " << key);
  return inserted;
}

uint32_t _LoadRecord(const std::string& raw_log, CacheHostIndex* index) {
  File log = OpenFile(raw_log, "rb");
  if (!log) return 0;
  qorURLfile file(log.get());
  uint32_t number = 0;
  std::string url, key;
  int64_t pos = 0;
  for (int64_t at; (at = file.readUrl(&url, nullptr, pos)) >= 0; pos = -1) {
    ++number;
    // A URL whose host or length no cache record can hold stays out of the history.
    if (!CacheHostOf(url, &key) || !IsRecordableText(key) || !IsRecordableText(url)) continue;
    CacheHost& host = index->Enter(key);
    if (host.runs.empty() || number > host.runs.back().last + kRunGap) {
      AddRun(host, CacheRun{at, number, number, 1});
    } else {
      host.runs.back().last = number;
      host.runs.back().count++;
      host.total++;
    }
  }
  NETLOG(2, "_LoadRecord [" << number << "] From " << raw_log);
  return number;
}

uint32_t _LoadIndex(const std::string& cache_file, CacheHostIndex* index) {
  File cache = OpenFile(cache_file, "rb");
  if (!cache) return 0;
  index->Enter(kEmptyHostKey);
  if (fseeko(cache.get(), 0, SEEK_END) != 0) return 0;
  const int64_t size = ftello(cache.get());
  qorURLfile file(cache.get());
  uint32_t records = 0;
  std::string host;
  int64_t pos = 0;
  for (;;) {
    uint32_t count = 0, next = 0;
    const int64_t at = file.readIndex(&host, &count, &next, pos);
    if (at < 0) break;
    ++records;
    const int64_t data = ftello(cache.get());
    CacheHost& entry = index->Enter(host);
    if (next > at && next <= size) {
      AddRun(entry, CacheRun{data, 0, count, count});
      pos = next;
      continue;
    }
    // A block whose end was never written (or points nowhere sensible): count its records up to
    // the next index record; without one, the index ends here.
    int64_t following = -1;
    const uint32_t counted = CountUntilIndex(&file, data, &following);
    if (following < 0) {
      AddRun(entry, CacheRun{data, 0, count, count});
      break;
    }
    if (next == 0 && counted <= count) RepairIndex(cache_file, at, counted, following);
    AddRun(entry, CacheRun{data, 0, counted, counted});
    pos = following;
  }
  NETLOG(2, "_LoadIndex [" << index->hosts.size() << "] <" << records << "> From " << cache_file);
  return records;
}

bool _AddIndex(UrlStore* store, const std::string& raw_log, const CacheHostIndex& index) {
  if (index.empty()) return true;
  File log = OpenFile(raw_log, "rb");
  const std::string cache_path = CachePath(*store);
  File cache = OpenForUpdate(cache_path);
  if (!log || !cache || fseeko(cache.get(), 0, SEEK_END) != 0) return false;
  const int64_t original = ftello(cache.get());
  qorURLfile in(log.get()), out(cache.get());
  bool ok = original >= 0 && out.writeTime() == 0;
  uint32_t entries = 0, duplicates = 0;
  std::string url, key;
  for (const std::string& name : index.order) {
    if (!ok) break;
    const CacheHost& host = index.hosts.at(name);
    ok = out.writeIndex(name, host.total) == 0;
    uint32_t written = 0;
    for (const CacheRun& run : host.runs) {
      const uint32_t span = run.last - run.first + 1;
      const bool mixed = run.count != span;
      int64_t pos = run.offset;
      for (uint32_t i = 0; ok && i < span; ++i, pos = -1) {
        uint32_t kind = 0;
        if (in.readUrl(&url, &kind, pos) < 0) break;
        if (!IsRecordableText(url)) continue;
        // Normalised once for the host key and the table both (UrlStore_NormalForm's buffer).
        const char* normal = UrlStore_NormalForm(url.c_str());
        if (mixed && (!CacheHostOfNormal(normal, &key) || key != name)) continue;
        if (!UrlStore_Insert(store, normal)) {
          ++duplicates;
          continue;
        }
        ok = out.writeUrl(url, kind) == 0;
        ++written;
      }
    }
    ok = ok && out.patchIndex(written) == 0;
    entries += written;
  }
  ok = ok && std::fflush(cache.get()) == 0 && fsync(fileno(cache.get())) == 0;
  if (!ok) {
    // Cut the file back to what it was; the raw log stays for the next merge. Should even that
    // fail, the unfinished block reads as one cut short.
    std::fflush(cache.get());
    if (original >= 0 && ftruncate(fileno(cache.get()), original) != 0)
      NETLOG(1, "_AddIndex cannot restore " << cache_path);
    return false;
  }
  NETLOG(2, "_AddIndex [" << entries << "] <" << duplicates << ">[" << index.order.size() << "] To " << cache_path);
  return std::fclose(cache.release()) == 0;
}

namespace {

// Folds the record log into the index file through the emptied table, which holds the log's
// entries afterwards. The table of a store that is `freeing` is made anew for the log's records
// alone: emptying a table sized for a whole history costs more than the fold.
bool FoldRecordLog(UrlStore* store, bool freeing) {
  CloseInput(store);
  CacheHostIndex raw;
  const uint32_t records = _LoadRecord(store->path, &raw);
  const uint32_t entries = store->entries;
  if (freeing) FreePools(store);
  const bool emptied =
      UrlStore_Reset(store, nullptr, freeing ? std::min(records, entries) : entries, store->pool_bytes, false);
  store->entries = entries;  // the store's own size, whatever the fold's table holds
  if (!emptied) return false;
  // The log goes only once the cache file's name is on disk too: a cache file made by this
  // merge is new in its folder.
  const std::string& log = store->path;
  const bool merged = _AddIndex(store, log, raw) && tess::SyncFolder(tess::FolderOf(log));
  if (merged) std::remove(log.c_str());
  return merged;
}

}  // namespace

bool UrlStore_Merge(UrlStore* store) {
  if (!store) return false;
  const bool merged = FoldRecordLog(store, false);
  UrlStore_Reset(store, nullptr, store->entries, store->pool_bytes, false);
  return merged;
}

bool UrlStore_MergeAndFree(UrlStore* store) {
  if (!store) return false;
  const bool merged = FoldRecordLog(store, true);
  UrlStore_Free(store);
  return merged;
}

bool UrlStore_Open(UrlStore* store) {
  if (!store) return false;
  UrlStore_Merge(store);
  _LoadIndex(CachePath(*store), &store->index);
  return store->bucket != nullptr;
}

bool UrlStore_Swap(UrlStore* target, UrlStore* source) {
  if (!target || !source) return false;
  if (!UrlStore_HasIndex(source)) return true;
  if (UrlStore_HasIndex(target)) return false;
  std::swap(target->index, source->index);
  std::swap(target->bucket, source->bucket);
  std::swap(target->pool, source->pool);
  std::swap(target->input, source->input);
  std::swap(target->deferred, source->deferred);
  std::swap(target->entries, source->entries);
  std::swap(target->pool_bytes, source->pool_bytes);
  return true;
}
