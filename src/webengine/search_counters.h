#pragma once
// The running tally of one search: the loop keeps it, posts a copy to the user interface every
// second and hands it to the site module with every page, so its 72-byte layout is fixed.
//
// Threads: changed on the search loop's thread only (and cleared at start, while the loop has
// no work).
#include <cstddef>
#include <cstdint>

#include "webengine/download_failure.h"

struct SearchCounters {
  uint32_t pages_running = 0;
  uint32_t pages_queued = 0;
  uint32_t pages_fetched = 0;
  uint32_t pages_failed = 0;
  uint32_t refused = 0;  // URLs already known
  uint32_t downloads_running = 0;
  uint32_t downloads_queued = 0;
  uint32_t downloads_ok = 0;
  uint32_t downloads_failed = 0;
  uint32_t logins_queued = 0;
  uint32_t logins_running = 0;
  uint32_t logins_ok = 0;
  uint32_t idle = 0;  // idle seconds of the end countdown
  uint32_t unused52 = 0;
  uint64_t bytes = 0;  // bytes received when the speed meter last measured
  uint32_t paused_notice = 0;
  uint32_t unused68 = 0;
};

static_assert(sizeof(SearchCounters) == 72);
static_assert(offsetof(SearchCounters, idle) == 48 && offsetof(SearchCounters, bytes) == 56 &&
              offsetof(SearchCounters, paused_notice) == 64);

// What the loop's counter report to the user interface carries: the counters, as the module
// sees them, and beside them the failed downloads by reason and the sizes they were held to.
struct SearchReport {
  SearchCounters counters;
  DownloadFailureTally failures;
  int32_t least_kept = 1;           // bytes: the smallest download kept
  int32_t most_kept = 0x7FFFFFFF;  // bytes: the largest download kept
};
