#pragma once
// Driving real windows on the X server named by DISPLAY as a user does, shared by the
// screenshot and end-to-end harnesses: checks that print what they saw, pictures grabbed from
// the server, and the pointer and keyboard through xdotool (the XTEST extension). Waits go
// through RunUntil. Used on the thread that runs the Qt application.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QStringList>

#include <string>

#include "support/qt/run_until.h"

class QWidget;

namespace tess_test {

// Prints "ok" or "FAIL" with `what` and fails the test when `ok` is false; returns `ok`.
bool Check(bool ok, const std::string& what);

// The server's picture of `area` of the screen (the whole screen when empty), as RGB32.
QImage GrabScreen(const QRect& area = {});
// A window of this process as the server shows it, once it is exposed: its pending events
// first, then a paint and the grab with none in between, so that what the grab shows is the
// state the caller reads from the widgets afterwards.
QImage GrabWindow(QWidget* window);
// Saves `shot` as `folder`/`name`.png, checked.
bool SaveShot(const QImage& shot, const std::string& folder, const std::string& name);

// Runs xdotool with `args`; true when it exits with 0.
bool Xdo(const QStringList& args);
// Moves the pointer to `to`; returns once the server has moved it.
bool MovePointer(QPoint to);
// `times` left clicks at `at`, 120 ms apart (two make a double click).
bool ClickAt(QPoint at, int times = 1);
// Types `text` into whatever has the keyboard focus.
bool TypeText(const std::string& text);
// Presses and releases each key (xdotool's key names) in turn.
bool PressKeys(const QStringList& keys);

}  // namespace tess_test
