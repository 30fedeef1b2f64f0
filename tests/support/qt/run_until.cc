/*
 * Polls `done` through WaitUntil, processing Qt events for up to 10 ms between polls.
 */
#include "support/qt/run_until.h"

#include <QCoreApplication>

namespace tess_test {

bool RunUntil(const std::function<bool()>& done, std::source_location where) {
  return WaitUntil(done, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }, where);
}

}  // namespace tess_test
