// The runtime's hooks: the engine log (on or off, its level, its sink, the engine hook) and
// the pools' sleeper.
#include "netenginer/net_log.h"
#include "netenginer/pool_wait.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] {
  const unsigned char enabled = NetLog_IsEnabled();
  const int level = NetLog_GetLevel();
  IPrinter* const sink = qorNetPrinter::instance()->sink();
  const pool_wait::Sleeper sleeper = pool_wait::SetSleeper(nullptr);
  pool_wait::SetSleeper(sleeper);
  return [enabled, level, sink, sleeper] {
    NetLog_Enable(enabled);
    NetLog_SetLevel(level);
    qorNetPrinter::instance()->setSink(sink);
    SetEngineHook(nullptr);
    pool_wait::SetSleeper(sleeper);
  };
});

}  // namespace
