/*
 * OnBoundThread claims an unbound affinity by compare-and-swap from the empty id; on failure the
 * swap loads the owner, which is then compared with the caller.
 */
#include "netenginer/zt/thread_affinity.h"

#include <cstdio>
#include <cstdlib>

namespace zt {

bool ThreadAffinity::OnBoundThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id none;
  if (owner_.compare_exchange_strong(none, self, std::memory_order_acq_rel)) return true;
  return none == self;
}

void ContractBroken(const char* function, const char* contract) {
  std::fprintf(stderr, "contract broken: %s %s\n", function, contract);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zt
