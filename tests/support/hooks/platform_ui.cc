// The toolkit's hook: how the desktop is reached (the file manager, programs started).
#include "platform/ui/desktop_services.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] { return [] { DuiLib::SetDesktopLauncher({}); }; });

}  // namespace
