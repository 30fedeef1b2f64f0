// The thread layer's hook: the process clock (fake clocks, fixed wall seconds).
#include "netenginer/zt/clock.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] {
  zt::Clock* start = &zt::GetClock();
  return [start] {
    if (&zt::GetClock() != start) zt::SetClock(start == &zt::SystemClock() ? nullptr : start);
  };
});

}  // namespace
