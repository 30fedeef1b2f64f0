#pragma once
// Where the program's own files lie and where the user's data goes: the one record of these
// folders, which every part of the program reads. InitAppFolders sets them on the
// user-interface thread as the first step of start-up, while no other thread runs yet; from
// then on they never change, so every thread reads them without a lock. Tools and tests that
// work in a folder of their own point the data folder there with UseDataFolder, likewise
// before other threads start.
#include <atomic>
#include <cstdint>
#include <string>

// Fills the folder table from the running program (RunningProgramFile). Creates DataFolder (and
// the documents folder above it) when missing, never the module folder. Returns false, with
// the table left empty, when the program's path or the home folder cannot be found or the data
// folder cannot be created.
bool InitAppFolders();
// The same from a given program file (tests and tools that run from elsewhere).
bool InitAppFolders(const std::string& program_file);
// Makes `folder` the data folder, with VmgrFolder and HistoryFolder inside it as usual; the
// program and module folders stay. Creates nothing. Empty: no data folder (all three empty).
void UseDataFolder(const std::string& folder);

// The user's home folder: $HOME when it is absolute, else the one the password database gives;
// empty when there is none.
std::string HomeFolder();
// An XDG base folder: the absolute path in `variable` (XDG_CONFIG_HOME, XDG_DATA_HOME), else
// `under_home` inside HomeFolder(); empty without a home folder.
std::string XdgBaseFolder(const char* variable, const char* under_home);

// The user's documents folder (the folder DataFolder lies in): XDG_DOCUMENTS_DIR of
// user-dirs.dirs as DataFolder reads it, else $HOME/Documents; empty without a home folder.
// Read anew on each call, so it follows $HOME.
std::string UserDocumentsFolder();

// The folder of the program file.
const std::string& ProgramFolder();
// The folder of the running program (RunningProgramFile) before, or without, InitAppFolders;
// empty when it cannot be read.
std::string RunningProgramFolder();
// ProgramFolder + "/module": the certificates.
const std::string& ModuleFolder();
// The user's documents folder + "/Tessaryn": the folder XDG_DOCUMENTS_DIR of user-dirs.dirs
// names (read without a shell) when it is absolute and inside a folder of the user, else
// $HOME/Documents.
const std::string& DataFolder();
// DataFolder + "/vmgr": the catalogue groups. Start-up creates it when missing.
const std::string& VmgrFolder();
// DataFolder + "/histroy": saved task entries, the URL cache and the chat logs. Start-up
// creates it when missing.
const std::string& HistoryFolder();

// The main frame's window handle: stored by the frame once its window exists and set back to 0
// when it closes; 0 while there is none. The default parent of message boxes and the window to
// which the chat client posts its connection events from its own threads. It is a handle that
// the toolkit looks up, never an address, so a post after the frame is gone reaches nothing.
extern std::atomic<std::uintptr_t> MainFrameHwnd;
