#pragma once
// Running the web engine from a window test as the program does: the engine's clock ticked as
// the bottom panel's one-second timer ticks it, the window events in between.
#include <QApplication>

#include <functional>
#include <source_location>

#include "support/wait_until.h"
#include "webengine/qor_net_enginer_ex.h"

namespace tess_test {

// Lets the engine run until `done` holds, with `after` (what a window does with the engine's
// events) after each turn; WaitUntil's deadline and failure. The waits only pace it.
inline bool RunEngineUntil(const std::function<bool()>& done, const std::function<void()>& after = {},
                           std::source_location where = std::source_location::current()) {
  return WaitUntil(done, [&after] {
    if (qorrobot::instance()->bridge()) EngineTimerProc();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (after) after();
  }, where);
}

}  // namespace tess_test
