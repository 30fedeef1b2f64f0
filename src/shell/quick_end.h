#pragma once
// What the program writes when it is not the one to choose its end. A logout often ends the X
// server before any signal comes, and Qt's xcb plug-in then warns that the X11 connection
// broke and calls exit(1) itself, on the user-interface thread, in the middle of the loop:
// nothing of the normal exit runs, and the static destructors that exit() runs while the
// program's other threads still work can hang it. While the quick end is armed, that warning
// writes the changed settings and catalogues at once and ends the process with _exit, before
// exit() can begin. A watchdog ends the process should the writes themselves never return.
// Everything here runs on the user-interface thread.

// Writes the changed settings and the changed catalogues now, the program running on (a
// desktop session's save request, the quick end). What could not be written is said on the
// standard error stream and in the log. False when something could not be written.
bool WriteChangedWork();

// While one lives, Qt's warning of a broken display connection on the thread that made the
// QuickEnd ends the program as above: with 0 when everything was written, else 1. The display is gone
// then, so no box is shown.
class QuickEnd {
 public:
  QuickEnd();
  ~QuickEnd();
  QuickEnd(const QuickEnd&) = delete;
  QuickEnd& operator=(const QuickEnd&) = delete;
};

// The beginning of that warning, as Qt's xcb plug-in words it.
inline constexpr char kBrokenDisplayWarning[] = "The X11 connection broke";
