#pragma once
// The size limits of the running search's downloads, set by the search loop when a search
// starts and read by every download job.
//
// Threads: set on the loop thread, read by pool threads; each field is an atomic.
#include <cstdint>

struct DownloadLimits {
  std::int32_t min_size = 1;
  std::int32_t max_size = 0x7FFFFFFF;
  // The stated length of the page a site answers for a file that is gone; -1 when none.
  std::int32_t magic_length = -1;
};

void SetDownloadLimits(const DownloadLimits& limits);
DownloadLimits GetDownloadLimits();
