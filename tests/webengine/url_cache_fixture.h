#pragma once
// Helpers of the URL cache tests: raw logs and cache files written with the real record codec.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webengine/engine_codes.h"
#include "webengine/url_record.h"

namespace tess_test {

using UrlAndKind = std::pair<std::string, uint32_t>;

// Writes a raw log of URL records.
inline bool WriteRawLog(const std::string& path, const std::vector<UrlAndKind>& urls) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return false;
  qorURLfile out(f.get());
  for (const auto& [url, kind] : urls)
    if (out.writeUrl(url, kind) != 0) return false;
  return true;
}

// Every URL record of a file, in order.
inline std::vector<std::string> ReadAllUrls(const std::string& path) {
  std::vector<std::string> urls;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return urls;
  qorURLfile in(f.get());
  std::string url;
  for (int64_t pos = 0; in.readUrl(&url, nullptr, pos) >= 0; pos = -1) urls.push_back(url);
  return urls;
}

struct IndexEntry {
  int64_t at;
  std::string host;
  uint32_t count, next;
};

inline std::vector<IndexEntry> ReadAllIndexes(const std::string& path) {
  std::vector<IndexEntry> entries;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return entries;
  qorURLfile in(f.get());
  IndexEntry e{};
  for (int64_t pos = 0; (e.at = in.readIndex(&e.host, &e.count, &e.next, pos)) >= 0; pos = e.at + 1)
    entries.push_back(e);
  return entries;
}

}  // namespace tess_test
