// The toolkit's hooks: how the desktop is reached (the file manager, programs started), and
// the end of the modal runs that a test's exit began, the folder file dialogs last chose in.
#include "platform/ui/desktop_services.h"
#include "platform/ui/modal_run.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] {
  return [] {
    DuiLib::SetDesktopLauncher({});
    DuiLib::AllowModalRuns();
    DuiLib::ForgetFileDialogFolder();
  };
});

}  // namespace
