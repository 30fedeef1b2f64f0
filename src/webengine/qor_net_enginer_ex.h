#pragma once
// The engine bridge: the facade whose upward operations turn the engine's reports into events
// of a 1024-event ring that the bottom panel drains on its own thread, and `qorrobot`, the
// process-wide owner of the bridge while the engine is open. The engine knows no window: the
// panel gives the bridge a wake callback (which posts WM_ENGINE_EVENT to it) and runs
// EngineTimerProc from its one-second timer.
//
// Threads: the bridge is made, opened, closed and deleted on the user-interface thread, which
// also drains it; engine threads push into it. The wake callback runs on the pushing thread,
// outside the ring's lock.
#include <cstdint>
#include <functional>
#include <string>

#include "netenginer/types.h"
#include "webengine/engine_events.h"
#include "webengine/qor_net_enginer.h"

class qorrobot;

class qorNetEnginerEx : public qorNetEnginer {
 public:
  qorNetEnginerEx(qorrobot* owner, std::function<void()> wake);
  // Closes an engine that is still open, so no job can push any more, then frees the
  // payloads still in the ring.
  ~qorNetEnginerEx() override;

  int sendmessage(uint32_t code, MsgParam p1, MsgParam p2) override;
  int postmessage(uint32_t code, MsgParam p1, MsgParam p2) override;

  void PushEvent(uint32_t id, MsgParam p1, MsgParam p2) { ring_.Push(id, p1, p2); }
  // Copies up to *n events, oldest first; *n becomes the number copied.
  size_t DrainEvents(EngineUiEvent* out, size_t* n) { return ring_.Drain(out, n); }
  size_t count() { return ring_.count(); }
  // The events the ring dropped since the last call, the panel being too far behind.
  size_t TakeDroppedEvents() { return ring_.TakeDropped(); }
  // The last _NET_EXCEPTION text.
  std::string status() { return ring_.status(); }
  // Asks the panel to drain.
  void Wake() const {
    if (wake_) wake_();
  }

 private:
  qorrobot* owner_;
  std::function<void()> wake_;
  EngineEventRing ring_;
};

class qorrobot {
 public:
  // Created on first use, which also switches engine logging on at level 2.
  static qorrobot* instance();
  virtual ~qorrobot();

  qorNetEnginerEx* bridge() const { return bridge_; }
  // Makes the bridge for a task start (none may exist yet); the caller then opens it.
  qorNetEnginerEx* CreateBridge(std::function<void()> wake);
  // Closes the engine and deletes the bridge.
  void DeleteBridge();

 private:
  qorrobot() = default;
  qorNetEnginerEx* bridge_ = nullptr;
};

// The bridge's one-second tick on the user-interface thread: the search loop's OnTIMER, then a
// wake of the panel.
void EngineTimerProc();
