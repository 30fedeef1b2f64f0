#pragma once
// Application start-up and shutdown around the windows: the folders, the settings, the snap
// centre, the log sink, the first-start work, and at the end the snap centre, the task
// registry and the settings file (written only when changed). No window is involved, so these
// run without a display. User-interface thread only, before the first window and after the
// last.
#include <string>

// False, with `error` saying why, when the data folder cannot be found or created, or when its
// path is too long for the settings to hold the download folder inside it. Removes the temp
// files that interrupted writes left in the program's own folders.
bool AppInit(std::string* error);
// Why the program cannot keep the user's data (the data folder cannot be written to, or "vmgr"
// or "histroy" is no writable folder), for a message to the user; empty when all is well.
std::string DataFolderProblem();
// On the first start, when DataFolderProblem() finds nothing (else the work waits for a start
// that can do it): copies the shipped history of the program folder into the data folder
// without replacing any file the user has, and imports the shipped help database as a snap.
// Marks the settings for writing.
void FirstStartWork();
void AppShutdown();

// Copies the files of `from` into `to`, folders included, keeping every file that already
// exists in `to`. Returns the number of files copied.
int CopyTreeKeepingExisting(const std::string& from, const std::string& to);
