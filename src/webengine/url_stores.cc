/*
 * Opens, feeds and closes the URL stores of a UrlStoreSet. Opening resolves each history path,
 * resets the file store with pools and its deferred twin without them, and lets UrlStore_Open
 * merge the last raw log and index the cache file. Log writes go through the shared writer that
 * OpenCacheLogs keeps and FlushCacheLogs drops; while it is absent or a slot is -1, the log calls
 * return at once. Closing merges both file stores and frees all four of them.
 */
#include "webengine/url_stores.h"

#include <sys/stat.h>

#include <set>
#include <string>

#include "platform/os/atomic_file.h"
#include "webengine/engine_codes.h"
#include "webengine/engine_paths.h"
#include "webengine/url_record.h"

namespace {

// The twin gets the same path but no pools, and its reset result is not checked; only the main
// store is opened, so only it is merged and indexed here.
bool OpenHistory(UrlStore* store, UrlStore* deferred, const char* name) {
  std::string path;
  if (!ResolveEnginePath(name, &path)) return false;
  if (!UrlStore_Reset(store, path.c_str(), kUrlStoreEntries, kUrlStorePoolBytes, false)) return false;
  UrlStore_Reset(deferred, path.c_str(), kUrlStoreEntries, kUrlStorePoolBytes, true);
  return UrlStore_Open(store);
}

// Yields the writer's slot for the log, or -1 when the path cannot be resolved.
int OpenLog(qorMemLogger* writer, const char* name) {
  std::string path;
  return ResolveEnginePath(name, &path) ? writer->open(path.c_str(), 1) : -1;
}

// The URL is packed in its normal form; a pack of zero bytes writes nothing.
void AppendRecord(UrlStoreSet* set, int slot, const char* url, uint32_t kind) {
  uint8_t record[kCacheRecordMax];
  const size_t n = qorURLwrapper::instance()->pack(UrlStore_NormalForm(url), kind, record);
  if (n) set->logs->write(record, static_cast<uint32_t>(n), slot);
}

}  // namespace

bool OpenUrlStores(UrlStoreSet* set) {
  if (!set) return false;
  if (!OpenHistory(&set->datacache, &set->deferred_datacache, "*\\datacache")) return false;
  if (!OpenHistory(&set->hrefcache, &set->deferred_hrefcache, "*\\hrefcache")) return false;
  // A null path leaves the search store with whatever path it has.
  return UrlStore_Reset(&set->search, nullptr, kUrlStoreEntries, kUrlStorePoolBytes, false);
}

// The search store is neither merged nor freed here.
void CloseUrlStores(UrlStoreSet* set) {
  if (!set) return;
  UrlStore_MergeAndFree(&set->datacache);
  UrlStore_MergeAndFree(&set->hrefcache);
  for (UrlStore* s : {&set->datacache, &set->deferred_datacache, &set->hrefcache, &set->deferred_hrefcache})
    UrlStore_Free(s);
}

// The page log is tried only after the download log opened; if it fails, the download log is
// closed again and the writer is not kept.
bool OpenCacheLogs(UrlStoreSet* set, std::shared_ptr<qorMemLogger> writer) {
  if (!set || !writer) return false;
  const int data = OpenLog(writer.get(), "*\\datacache");
  const int href = data >= 0 ? OpenLog(writer.get(), "*\\hrefcache") : -1;
  if (href < 0) {
    if (data >= 0) writer->close(data);
    return false;
  }
  set->logs = std::move(writer);
  set->datacache_log = data;
  set->hrefcache_log = href;
  return true;
}

// Setting the slots to -1 makes the log calls below return without writing.
void FlushCacheLogs(UrlStoreSet* set) {
  if (!set || !set->logs) return;
  set->logs->close(set->datacache_log);
  set->logs->close(set->hrefcache_log);
  set->logs.reset();
  set->datacache_log = set->hrefcache_log = -1;
}

void LogPageUrl(UrlStoreSet* set, const char* url) {
  if (!set || !url || !set->logs || set->hrefcache_log < 0) return;
  // A page is skipped when the page history already has it or when its deferred twin holds an
  // index.
  if (UrlStore_Contains(&set->hrefcache, url) || UrlStore_HasIndex(&set->deferred_hrefcache)) return;
  if (set->net_mode == NETMODE_LOCAL) return;
  AppendRecord(set, set->hrefcache_log, url, _JOB_CONTENTPAGE);
}

void LogDownloadUrl(UrlStoreSet* set, const char* url) { LogDownloadUrls(set, {url}); }

// Null URLs are skipped, and one flush covers the whole batch.
void LogDownloadUrls(UrlStoreSet* set, const std::vector<const char*>& urls) {
  if (!set || urls.empty() || !set->logs || set->datacache_log < 0) return;
  if (UrlStore_HasIndex(&set->deferred_datacache) || set->net_mode == NETMODE_LOCAL) return;
  for (const char* url : urls)
    if (url) AppendRecord(set, set->datacache_log, url, _JOB_DOWNLOAD);
  set->logs->flush(set->datacache_log);
}

std::string NamingJournalPath(const UrlStoreSet& set) { return set.datacache.path + ".naming"; }

// Only regular files count; lstat does not follow links, so a link is skipped. Each folder is
// synced once, and a record in a folder that failed to sync is left out. For example, two files in
// A and one in B with B's sync failing: only A's two go on. The count is of URLs passed to
// LogDownloadUrls, even if no log is open to take them.
size_t LogJournaledDownloads(UrlStoreSet* set, const std::vector<NamingRecord>& journal) {
  if (!set || journal.empty()) return 0;
  std::vector<const NamingRecord*> named;
  std::set<std::string> folders;
  for (const NamingRecord& r : journal) {
    struct stat st;
    if (lstat(r.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    named.push_back(&r);
    folders.insert(tess::FolderOf(r.path));
  }
  std::set<std::string> unsynced;
  for (const std::string& folder : folders)
    if (!tess::SyncFolder(folder)) unsynced.insert(folder);
  std::vector<const char*> urls;
  for (const NamingRecord* r : named) {
    if (unsynced.count(tess::FolderOf(r->path))) continue;
    // The host's cached URLs are read first, so Contains also sees the history in the cache file.
    UrlStore_LoadHost(&set->datacache, r->origin.c_str());
    // A URL twice in one journal (a name that was taken) is recorded once.
    if (UrlStore_Contains(&set->datacache, r->origin.c_str()) || !UrlStore_Insert(&set->datacache, r->origin.c_str()))
      continue;
    urls.push_back(r->origin.c_str());
  }
  LogDownloadUrls(set, urls);
  return urls.size();
}

// A null set is never a known page.
bool IsKnownPage(const UrlStoreSet* set, const char* url) {
  return set && UrlStore_Contains(&set->hrefcache, url);
}
