/*
 * Implements the engine bridge, whose upward messages land in an event ring, and the process-wide
 * qorrobot that owns at most one bridge.
 */
#include "webengine/qor_net_enginer_ex.h"

#include "netenginer/net_log.h"
#include "webengine/engine_codes.h"

namespace {

int IgnoreEngineHook(std::uintptr_t, std::uintptr_t, std::uintptr_t) { return 0; }

}  // namespace

qorNetEnginerEx::qorNetEnginerEx(qorrobot* owner, std::function<void()> wake)
    : owner_(owner), wake_(std::move(wake)), ring_([this] { Wake(); }) {}

qorNetEnginerEx::~qorNetEnginerEx() { close(); }

int qorNetEnginerEx::sendmessage(uint32_t code, MsgParam p1, MsgParam p2) {
  return ring_.Send(code, p1, p2);
}

int qorNetEnginerEx::postmessage(uint32_t code, MsgParam p1, MsgParam p2) {
  return ring_.Post(code, p1, p2);
}

qorrobot* qorrobot::instance() {
  // The lambda runs once, so logging and the ignoring hook are set only on first use.
  static qorrobot robot = [] {
    NetLog_Enable(1);
    NetLog_SetLevel(2);
    SetEngineHook(IgnoreEngineHook);
    return qorrobot();
  }();
  return &robot;
}

qorrobot::~qorrobot() { DeleteBridge(); }

qorNetEnginerEx* qorrobot::CreateBridge(std::function<void()> wake) {
  if (bridge_ == nullptr) bridge_ = new qorNetEnginerEx(this, std::move(wake));
  return bridge_;
}

void qorrobot::DeleteBridge() {
  if (bridge_ == nullptr) return;
  // Closing before the delete; the destructor's own close then finds no loop and returns at once.
  bridge_->close();
  delete bridge_;
  bridge_ = nullptr;
}

void EngineTimerProc() {
  qorNetEnginerEx* bridge = qorrobot::instance()->bridge();
  if (bridge == nullptr) return;
  bridge->handlemessage(OnTIMER, 0, 0);
  bridge->Wake();
}
