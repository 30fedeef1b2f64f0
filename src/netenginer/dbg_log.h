#pragma once
// The user-interface log. Lines go to the optional debug-output plug-in "libqorPrinter.so" in
// the program folder (entries "initdbg", "dbg", "exitdbg"); without it nothing is logged.
#include "netenginer/net_log.h"

// Formats with printf rules into 1024 bytes (longer texts are cut at 1023 bytes, on a
// character boundary) and hands the text to the plug-in's "dbg". -1 when the plug-in is not
// ready or level is above 9; else "dbg"'s result. Never pass outside text as the format.
int DbgLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when the plug-in was loaded and its "initdbg" accepted.
bool DbgLog_Ready();

// The user-interface printer: the engine printer's sink at application start-up, so that
// engine lines also reach the plug-in. Stateless; any thread.
class UIPrinter : public IPrinter {
 public:
  static UIPrinter* instance();
  // DbgLog(7) of the text as data, never as a format.
  void print(const char* text) override;
  // An error message box with the text, through the function the views install.
  void show(const char* text) override;

  using ShowFn = void (*)(const char* text);
  static void SetShow(ShowFn fn);
};
