/*
 * Keeps the engine log's process-wide state in atomics: the enable switch, the level (4 until
 * set), the hook and the printer pointer. The printer is created once by double-checked locking:
 * an acquire load on the fast path, then a recheck under a creation lock that is never destroyed.
 * print holds the printer's recursive lock, writes to the sink if one is set, and otherwise writes
 * to the standard output, flushing after each line.
 */
#include "netenginer/net_log.h"

#include <cstdio>

#include "netenginer/zt/mutex.h"
#include "netenginer/zt/thread_queue.h"

namespace {

std::atomic<unsigned char> g_enabled{0};
std::atomic<int> g_level{4};
std::atomic<EngineHookFn> g_hook{nullptr};
std::atomic<qorNetPrinter*> g_printer{nullptr};

zt::FastMutex& CreationLock() {
  static zt::FastMutex* const lock = new zt::FastMutex();  // outlives every exit-time line
  return *lock;
}

// Thread-layer trace lines use threshold 3, so they appear only when logging is enabled and the
// level is 3 or more.
void TraceThreadQueue(const char* text) { NETLOG(3, text); }

// The thread layer's exit line goes through the engine log.
const bool g_trace_installed = (zt::ThreadQueue::SetTrace(&TraceThreadQueue), true);

}  // namespace

void NetLog_Enable(unsigned char enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }
unsigned char NetLog_IsEnabled() { return g_enabled.load(std::memory_order_relaxed); }
void NetLog_SetLevel(int level) { g_level.store(level, std::memory_order_relaxed); }
int NetLog_GetLevel() { return g_level.load(std::memory_order_relaxed); }

qorNetPrinter* qorNetPrinter::instance() {
  qorNetPrinter* printer = g_printer.load(std::memory_order_acquire);
  if (printer) return printer;
  zt::Guard<zt::FastMutex> guard(CreationLock());
  printer = g_printer.load(std::memory_order_relaxed);
  if (!printer) {
    printer = new qorNetPrinter();  // kept until the process ends
    g_printer.store(printer, std::memory_order_release);
  }
  (void)g_trace_installed;
  return printer;
}

void qorNetPrinter::print(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (IPrinter* sink = sink_.load()) {
    sink->print(text.c_str());
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

void SetEngineHook(EngineHookFn fn) { g_hook.store(fn); }
bool HasEngineHook() { return g_hook.load() != nullptr; }

int CallEngineHook(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c) {
  EngineHookFn fn = g_hook.load();
  return fn ? fn(a, b, c) : 0;
}
