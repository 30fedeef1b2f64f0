#pragma once
// The engine log: two process-wide switches, the one printer that serialises lines into its
// sink (or the standard output when it has none), and the optional engine hook.
//
// A line is built only when logging is enabled and the level reaches the line's threshold:
//   NETLOG(2, "cancel wait for _isEmptyExecuter");
//   NETLOG(3, "_workers= " << n);
// Below the threshold the stream expression is not evaluated at all.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>

void NetLog_Enable(unsigned char enabled);
unsigned char NetLog_IsEnabled();
void NetLog_SetLevel(int level);
int NetLog_GetLevel();

// True when a line of threshold t is to be built.
inline bool NetLog_Passes(int threshold) {
  return NetLog_IsEnabled() && NetLog_GetLevel() >= threshold;
}

// A log sink. Called by one thread at a time (under the printer's lock). A sink may itself log:
// the lock is recursive, so its line is printed in turn on the same thread.
class IPrinter {
 public:
  virtual ~IPrinter() = default;
  virtual void print(const char* text) = 0;
  virtual void show(const char* text) = 0;
};

// The engine printer: one instance, created on first use and kept until the process ends.
// Any thread may print; lines are serialised by the printer's lock.
class qorNetPrinter {
 public:
  static qorNetPrinter* instance();

  void print(const std::ostringstream& line) { print(line.str()); }
  void print(const std::string& text);

  // Application start-up sets the sink once, before engine threads run.
  void setSink(IPrinter* sink) { sink_.store(sink); }
  IPrinter* sink() const { return sink_.load(); }

 private:
  qorNetPrinter() = default;
  std::recursive_mutex mutex_;
  std::atomic<IPrinter*> sink_{nullptr};
};

#define NETLOG(threshold, expr)                     \
  do {                                              \
    if (NetLog_Passes(threshold)) {                 \
      std::ostringstream netlog_line_;              \
      netlog_line_ << expr;                         \
      qorNetPrinter::instance()->print(netlog_line_); \
    }                                               \
  } while (0)

// The engine hook: a function the host may install; the search loop calls it before every
// page is parsed.
using EngineHookFn = int (*)(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
void SetEngineHook(EngineHookFn fn);
bool HasEngineHook();
// The installed function's result, or 0 when none is installed.
int CallEngineHook(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c);
