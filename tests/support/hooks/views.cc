// The views' hook: what the bottom panel calls at the end of the last task.
#include "support/hook_reset.h"
#include "views/bottom_wnd.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] { return [] { SetBottomPanelHooks({}); }; });

}  // namespace
