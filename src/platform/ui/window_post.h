#pragma once
// Posting messages to windows from any thread. Every window owns a mailbox behind its handle;
// a post looks the handle up, queues the message and wakes the user-interface thread, which
// hands the message to the window. A post to a handle that is gone, or one still queued when
// its window closes, is dropped and its payload freed through the poster's free function, so
// messages that own memory never leak and never reach a destroyed window.
// Handles, posting and the drop rule are safe on any thread; opening, draining and closing a
// mailbox happen on the user-interface thread.
#include <functional>

#include "platform/ui/ui_types.h"

namespace DuiLib {

// Frees what a dropped message owns (wParam and lParam as posted).
using PostFreeFn = void (*)(WPARAM wParam, LPARAM lParam);

struct PostedMessage {
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  PostFreeFn free = nullptr;
};

// Opens a mailbox: `deliver` runs on the user-interface thread for each message, `wake` (any
// thread, given the handle) asks the user-interface thread to call DrainMailbox soon. Returns
// the new handle.
HWND OpenMailbox(std::function<void(const PostedMessage&)> deliver, std::function<void(HWND)> wake);
// Closes the mailbox: its handle stops resolving and queued messages are freed.
void CloseMailbox(HWND hwnd);
// Hands every queued message of the mailbox to its window, in posting order.
void DrainMailbox(HWND hwnd);
// True while the handle names an open mailbox.
bool IsWindow(HWND hwnd);

// Queues a message for the window. False when the handle names no window; the payload has
// then been freed already.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PostFreeFn free = nullptr);

}  // namespace DuiLib
