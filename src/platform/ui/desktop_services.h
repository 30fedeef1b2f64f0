#pragma once
// What the program asks of the desktop: the file dialogs, showing a file in the file manager
// and drawing attention to a window in the task bar. User-interface thread only.
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

namespace DuiLib {

// File-dialog filters come as a zero-separated list of (name, patterns) pairs ended by an
// empty item, the form UnescapeZeroList makes of the skin's texts:
// "Name\0*.db;*.sdb\0All files\0*\0\0". The answers:
// - one file: its full path;
// - several files (`multiple`): the folder, then each name, every part followed by a NUL and
//   the whole by one more NUL ("dir\0a.db\0b.db\0\0"); a single choice is then also given in
//   that form, so the caller reads one shape.
// An empty text means the dialog was cancelled.
std::string OpenFileDialog(HWND owner, const char* filter, const char* initial_name, bool multiple);
// Both open in the folder the last accepted one chose in, else in the user's documents folder
// (UserDocumentsFolder), else in the home folder; centred on the owner's window.
// `ask_to_replace` false: the name of an existing file is taken without the question whether
// to replace it, for a caller that never replaces one and says so itself.
std::string SaveFileDialog(HWND owner, const char* filter, const char* initial_name, bool ask_to_replace = true);

// The file dialogs open in the documents folder again, as at start.
void ForgetFileDialogFolder();

// The zero-separated form of a multiple choice, from full paths in one folder.
std::string JoinChosenFiles(const std::vector<std::string>& paths);
// The dialog's name filters ("Snap databases (*.db)") from the zero-separated pairs.
std::vector<std::string> FileDialogFilters(const char* filter);

// Shows `path` selected in the desktop's file manager (org.freedesktop.FileManager1 over
// D-Bus), or opens its folder with xdg-open when no file manager answers; never through a
// shell. Non-zero when one of them was started.
int OpenFolderAndSelectItems(const char* path);
// Opens the file `path` in the desktop's program for its type (xdg-open of the file, never
// through a shell). Non-zero when that was started.
int OpenDocument(const char* path);

// How the desktop is reached; tests put a recorder here so that nothing starts on their desktop.
struct DesktopLauncher {
  // True when the file manager took the request.
  bool (*show_items)(const std::string& file_uri) = nullptr;
  // Starts a program with these arguments (argv[0] first); true when it started.
  bool (*run)(const std::vector<std::string>& argv) = nullptr;
};
// Installs a launcher; the default (all null) uses D-Bus and starts programs for real.
void SetDesktopLauncher(const DesktopLauncher& launcher);

// Where the mouse pointer is, in screen coordinates.
POINT GetCursorPos();

// Flashes the window's entry in the task bar until it is activated, or stops that.
void StartTaskTwinkling(HWND hwnd);
void StopTaskTwinkling(HWND hwnd);

}  // namespace DuiLib
