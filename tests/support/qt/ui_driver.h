#pragma once
// Driving windows in tests the way a user does: waiting for a window to show inside a modal
// run, clicking and typing into its widgets by control name, and swapping the skin package.
#include <QFileDialog>
#include <QWidget>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/ui_types.h"
#include "support/qt/run_until.h"

namespace DuiLib {
// Rectangles in test messages.
inline std::ostream& operator<<(std::ostream& out, const RECT& rc) {
  return out << "{" << rc.left << ", " << rc.top << ", " << rc.right << ", " << rc.bottom << "}";
}
}  // namespace DuiLib

namespace tess_test {

// Loads "default.res" from the folder of the running test program (the build packs it there)
// as the toolkit's skin, with its text table. False when it is missing.
bool LoadBuiltSkin();
// Makes a skin of the given (entry, bytes) pairs the toolkit's package until the next swap.
void UseSkinEntries(const std::vector<std::pair<std::string, std::string>>& entries);
// Makes the built skin without its entry `name` (such as "layout/chatroom.xml") the toolkit's
// package until the next swap: a broken installation.
void UseBuiltSkinWithout(const std::string& name);
// Loads the built skin again when one of the two above replaced it (the hook reset after each
// window test).
void RestoreBuiltSkin();

// The visible top-level window whose class name is `class_name`, or null.
QWidget* FindTopWindow(const char* class_name);
// The widget of the control `name` in `window`, or null.
QWidget* FindControlWidget(QWidget* window, const char* name);

// Makes the window tests end with a failure where they would hang: a modal window nothing
// answers within a minute fails its test and is closed, and a step whose window never showed
// fails the test that scheduled it. Called once, after the application is made.
void GuardWindowTests();

// Runs `step` with the window once a top-level window of that class is shown; the event loop
// (a modal run) must be running or start soon. Steps run in the order scheduled; one whose
// window has not shown within a minute, or by the end of its test, is dropped as a failure.
void WhenShown(const char* class_name, std::function<void(QWidget*)> step);

// Runs `step` with the program's file dialog (Qt's own widgets) once one is shown modally.
void WhenFileDialogShown(std::function<void(QFileDialog*)> step);
// Types `name` into the file dialog's name box, as a user does (a full path, a folder to go
// into, or quoted names in the dialog's folder), and presses Open or Save.
void ChooseFile(QFileDialog* dialog, const std::string& name);
// What the file dialog's name box shows.
std::string FileNameShown(QFileDialog* dialog);
// Presses the file dialog's Cancel.
void CancelFileDialog(QFileDialog* dialog);

// A left click in the middle of the control's widget.
void Click(QWidget* window, const char* control);
// Clicks into the edit and types `text` at its end.
void Type(QWidget* window, const char* control, const std::string& text);
// Once the window is active, types `text` (and then `key`, when given) wherever its keyboard
// focus is, as a user who types without clicking first; false when nothing in it has the focus.
bool TypeAtFocus(QWidget* window, const std::string& text, Qt::Key key = Qt::Key_unknown);
// The control name of the widget that has the keyboard focus ("" for none or an unnamed one).
std::string FocusedControl();

}  // namespace tess_test
