/*
 * Hands out process-wide ThreadLocal keys, starting at 1, and gives each thread its own map from
 * key to type-erased value.
 */
#include "netenginer/zt/thread_local.h"

namespace zt::detail {

std::uint64_t NextThreadLocalKey() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

std::unordered_map<std::uint64_t, std::shared_ptr<void>>& ThreadLocalSlots() {
  thread_local std::unordered_map<std::uint64_t, std::shared_ptr<void>> slots;
  return slots;
}

}  // namespace zt::detail
