/*
 * Keeps the network mode and request delay in atomics. Under one mutex it also keeps a table from
 * each mode to its client maker and select hook. SetNetMode stores both values and then runs the
 * selected mode's hook, and MakeTransport builds a client with the current mode's maker. Both copy
 * the function out under the lock and call it after releasing it, so a maker or hook that calls
 * RegisterTransport does not lock the non-recursive mutex twice.
 */
#include "webengine/transport/transport.h"

#include <atomic>
#include <map>
#include <mutex>

#include "netenginer/zt/thread.h"
#include "webengine/transport/ftper_client.h"
#include "webengine/transport/w3c_client.h"

namespace {

struct Entry {
  TransportMaker make;
  std::function<void()> on_select;
};

struct Table {
  std::mutex lock;
  std::map<std::uint32_t, Entry> entries;
  Table() {
    // Mode 1 has no entry until something registers it, and until then MakeTransport returns null
    // for it.
    entries[NETMODE_WEB].make = [] { return std::make_unique<w3cclient>(); };
    entries[NETMODE_LOCAL].make = [] { return std::make_unique<ftperclient>(); };
  }
};

Table& Makers() {
  static Table* table = new Table;  // job threads may still build clients at exit
  return *table;
}

std::atomic<std::uint32_t> g_mode{NETMODE_WEB};
std::atomic<std::uint32_t> g_delay_ms{0};

}  // namespace

std::atomic<unsigned char> JobCutFlag{0};

TransportMaker RegisterTransport(std::uint32_t mode, TransportMaker make,
                                 std::function<void()> on_select) {
  Table& t = Makers();
  std::lock_guard<std::mutex> guard(t.lock);
  Entry& e = t.entries[mode];
  TransportMaker previous = std::move(e.make);
  e.make = std::move(make);
  e.on_select = std::move(on_select);
  // An entry with a hook but no maker stays, so its hook still runs while MakeTransport returns
  // null.
  if (!e.make && !e.on_select) t.entries.erase(mode);
  return previous;
}

void SetNetMode(std::uint32_t mode, std::uint32_t delay_ms) {
  g_mode.store(mode, std::memory_order_relaxed);
  g_delay_ms.store(delay_ms, std::memory_order_relaxed);
  std::function<void()> hook;
  {
    Table& t = Makers();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(mode);
    if (it != t.entries.end()) hook = it->second.on_select;
  }
  if (hook) hook();
}

std::uint32_t GetNetMode() { return g_mode.load(std::memory_order_relaxed); }

void NetModeDelay() {
  std::uint32_t ms = g_delay_ms.load(std::memory_order_relaxed);
  if (ms != 0) zt::Thread::sleep(ms);
}

std::unique_ptr<WebjobServiceImpl> MakeTransport() {
  TransportMaker make;
  {
    Table& t = Makers();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(GetNetMode());
    if (it == t.entries.end() || !it->second.make) return nullptr;
    make = it->second.make;
  }
  return make();
}
