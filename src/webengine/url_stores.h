#pragma once
// The five URL stores of a search and the two raw logs they fill: the download history
// ("datacache") and the page history ("hrefcache") with their deferred twins, which hold a
// history only when the site module moves one into them, and the search's own store without a
// file. Opening merges the raw logs of the last search and indexes the cache files; closing
// merges this search's logs and frees the stores.
//
// Threads: the search loop's thread, or the user-interface thread at start and stop while the
// loop has no work. The raw-log writes go through the cache-log writer, which takes the I/O lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netenginer/types.h"
#include "store/mem_logger.h"
#include "store/naming_journal.h"
#include "webengine/url_store.h"

struct UrlStoreSet {
  UrlStore datacache;
  UrlStore deferred_datacache;
  UrlStore hrefcache;
  UrlStore deferred_hrefcache;
  UrlStore search;
  std::shared_ptr<qorMemLogger> logs;  // the cache-log writer while the logs are open
  int datacache_log = -1;
  int hrefcache_log = -1;
  uint32_t net_mode = 0;
};

// Resets the stores on the history folder's "datacache" and "hrefcache" and opens the two file
// stores; false when a store's memory cannot be had or the folders are unknown.
bool OpenUrlStores(UrlStoreSet* set);
// Merges the two file stores' raw logs and frees the four file stores.
void CloseUrlStores(UrlStoreSet* set);
// Opens both raw logs for appending through `writer`; false (nothing left open) when either
// cannot be opened.
bool OpenCacheLogs(UrlStoreSet* set, std::shared_ptr<qorMemLogger> writer);
// Writes out and closes both raw logs.
void FlushCacheLogs(UrlStoreSet* set);
// Records a visited page in the page log, unless it is known already, history is off for pages
// or the task reads local files.
void LogPageUrl(UrlStoreSet* set, const char* url);
// Records a finished download in the download log, unless history is off for downloads or the
// task reads local files. The record goes to disk at once, so that a search cut short by a
// kill does not fetch and store the file again.
void LogDownloadUrl(UrlStoreSet* set, const char* url);
// The same for several stored files, written to disk together.
void LogDownloadUrls(UrlStoreSet* set, const std::vector<const char*>& urls);
// Where the download writer notes the files it is about to name (naming_journal.h): beside the
// download history.
std::string NamingJournalPath(const UrlStoreSet& set);
// Records the downloads of a journal that a kill left: those whose file lies under its name and
// that the history does not know yet. Their folders are synced first, so a record never stands
// for a name a power loss could still take. Returns how many it recorded.
size_t LogJournaledDownloads(UrlStoreSet* set, const std::vector<NamingRecord>& journal);
bool IsKnownPage(const UrlStoreSet* set, const char* url);
