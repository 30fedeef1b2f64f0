/*
 * Holds the download size limits in three atomics, so pool threads read them without a lock.
 */
#include "webengine/download_limits.h"

#include <atomic>

namespace {
// These starting values match DownloadLimits' defaults, so reads before any Set see the defaults.
std::atomic<std::int32_t> g_min{1};
std::atomic<std::int32_t> g_max{0x7FFFFFFF};
std::atomic<std::int32_t> g_magic{-1};
}  // namespace

void SetDownloadLimits(const DownloadLimits& limits) {
  // Each field is stored separately, so a Get running during a Set may combine old and new fields.
  g_min.store(limits.min_size, std::memory_order_relaxed);
  g_max.store(limits.max_size, std::memory_order_relaxed);
  g_magic.store(limits.magic_length, std::memory_order_relaxed);
}

DownloadLimits GetDownloadLimits() {
  DownloadLimits l;
  l.min_size = g_min.load(std::memory_order_relaxed);
  l.max_size = g_max.load(std::memory_order_relaxed);
  l.magic_length = g_magic.load(std::memory_order_relaxed);
  return l;
}
