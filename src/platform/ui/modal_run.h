#pragma once
// The modal runs in progress: each nested loop that waits for the user's answer (a window's
// ShowModal, a file chooser, a pop-up menu run until it closes) is recorded here while it runs,
// so that the program's exit can end them all before it closes the windows whose code waits
// in them. A window closed under its own waiting code would leave that code running on a freed
// window, or leave the loop of a gone dialog running for good. User-interface thread only.
#include <functional>

#include "platform/ui/ui_types.h"

namespace DuiLib {

// One run, recorded while its loop runs. `end` makes the loop return as cancelled (a window's
// IDCANCEL, a dialog's reject, a menu's close); `window` is the handle of the window that
// runs, 0 for a run of Qt's own.
class ModalRun {
 public:
  // The one way to start a run: false, with nothing shown or run, while the program's end
  // refuses runs (see ModalRunsRefused); else `show` (when given) puts up what waits for the
  // answer, and `exec` runs its loop, recorded until it returns. True once it has.
  static bool Begin(HWND window, const std::function<void()>& show, std::function<void()> end,
                    const std::function<void()>& exec);

  ~ModalRun();
  ModalRun(const ModalRun&) = delete;
  ModalRun& operator=(const ModalRun&) = delete;

 private:
  ModalRun(HWND window, std::function<void()> end);
};

// Begins the program's end: every run nested in the run of the window `base` (every run, when
// `base` is 0 or runs none) is ended as cancelled, the innermost first, so that the action it
// asked about does not run. `then` runs on the user-interface loop once the last of them has
// returned and its caller has gone on (at once when none is open); never when `base` is gone
// by then. From here on, while `base` lives (for good when it is 0), no run starts: a window's
// ShowModal, a file chooser or a menu that would start one returns as cancelled without
// showing (see ModalRunsRefused).
void EndModalRuns(HWND base, std::function<void()> then);
// True while an end refuses new runs.
bool ModalRunsRefused();
// Lets runs start again after an end of every run (tests).
void AllowModalRuns();

}  // namespace DuiLib
