#include "platform/ui/ui_thread.h"

namespace DuiLib {

// One ThreadAffinity shared by every UI_CHECK_THREAD, made on first use.
zt::ThreadAffinity& UiThread() {
  static zt::ThreadAffinity affinity;
  return affinity;
}

}  // namespace DuiLib
