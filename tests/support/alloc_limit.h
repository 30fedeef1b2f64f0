#pragma once
// Checks that a piece of work never holds more than a given number of heap bytes at once.
//
// Under AddressSanitizer or ThreadSanitizer, which reserve terabytes of shadow memory so that an
// address-space limit cannot work, the sanitizer's allocation hooks count the live bytes while
// the work runs in this process. Elsewhere the work runs in a forked child whose address space
// is limited to what it already maps plus the limit, so an allocation beyond it fails there.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>

#include "netenginer/sanitizer_build.h"

#if TESS_ASAN || TESS_TSAN
// The sanitizers' allocator interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#define TESS_TEST_ALLOC_HOOKS 1
#endif

namespace tess_test {

#if TESS_TEST_ALLOC_HOOKS
namespace alloc_limit_detail {
inline std::atomic<size_t> live{0};
inline std::atomic<size_t> peak{0};
inline void OnMalloc(const volatile void*, size_t size) {
  const size_t now = live.fetch_add(size) + size;
  size_t old = peak.load();
  while (now > old && !peak.compare_exchange_weak(old, now)) {
  }
}
inline void OnFree(const volatile void* p) {
  if (p) live.fetch_sub(__sanitizer_get_allocated_size(p));
}
}  // namespace alloc_limit_detail
#endif

// True when `work` returns true and holds at most `limit` heap bytes beyond what was live when
// it began.
inline bool RunsWithinMemory(size_t limit, const std::function<bool()>& work) {
#if TESS_TEST_ALLOC_HOOKS
  namespace d = alloc_limit_detail;
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(d::OnMalloc, d::OnFree) != 0;
  if (!installed) return false;
  const size_t base = d::live.load();
  d::peak.store(base);
  const bool ok = work();
  return ok && d::peak.load() - base <= limit;
#else
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit cap{mapped + limit, mapped + limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
    _exit(work() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

}  // namespace tess_test
