// Feeds arbitrary bytes to the URL cache readers, once as a cache file and once as a raw log.
// Reading a cache file (with its repair of cut blocks) must end; a raw log merged into an empty
// cache file must leave every URL of the log that a record can hold findable through its host.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../scratch_folder.h"
#include "webengine/url_record.h"
#include "webengine/url_store.h"

namespace {

const std::string& Folder() { return fuzz::ScratchFolder("url-cache-fuzz", {"cache.cac", "log", "log.cac"}); }

void ReadAsCache(const uint8_t* data, size_t size) {
  const std::string base = Folder() + "/cache";
  fuzz::WriteInput(base + ".cac", data, size);
  UrlStore store;
  if (!UrlStore_Reset(&store, base.c_str(), 251, 0x1000, false)) std::abort();
  _LoadIndex(base + ".cac", &store.index);
  std::vector<std::string> hosts = store.index.order;
  for (const std::string& host : hosts) _LoadCache(&store, host);
}

void MergeAsLog(const uint8_t* data, size_t size) {
  const std::string log = Folder() + "/log";
  fuzz::WriteInput(log, data, size);
  std::remove((log + ".cac").c_str());
  std::vector<std::string> urls;
  {
    FILE* f = std::fopen(log.c_str(), "rb");
    qorURLfile in(f);
    std::string url, key;
    for (int64_t pos = 0; in.readUrl(&url, nullptr, pos) >= 0; pos = -1)
      if (CacheHostOf(url, &key) && IsRecordableText(key) && IsRecordableText(url)) urls.push_back(url);
    std::fclose(f);
  }
  UrlStore store;
  if (!UrlStore_Reset(&store, log.c_str(), 251, 0x1000, false)) std::abort();
  if (!UrlStore_Open(&store)) std::abort();
  for (const std::string& url : urls) {
    UrlStore_LoadHost(&store, url.c_str());
    if (!UrlStore_Contains(&store, url.c_str())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAsCache(data, size);
  MergeAsLog(data, size);
  return 0;
}
