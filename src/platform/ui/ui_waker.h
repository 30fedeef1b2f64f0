#pragma once
// Wakes the user-interface thread for a window's mailbox from any thread. The handles wait in
// a list under our own lock and an eventfd that the user-interface thread's event loop watches
// only says "look": nothing crosses threads through Qt's own queues, whose locks the thread
// sanitizer cannot see.
#include "platform/ui/ui_types.h"

namespace DuiLib {

// User-interface thread, before any mailbox can be woken: sets the waker up.
void InitUiWaker();
// Any thread: DrainMailbox(hwnd) runs soon on the user-interface thread.
void WakeUiThread(HWND hwnd);

}  // namespace DuiLib
