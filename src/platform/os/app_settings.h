#pragma once
// The one settings record of the program and its file "setting.ini" in the data folder.
// The file is exactly the 288 bytes of the record, little-endian, no header. Owned by the
// user-interface thread: only it writes the record; other threads read fields they copied at a
// well-defined moment (engine open, chat download folder), so no lock.
#include <cstddef>
#include <cstdint>
#include <string>

struct AppSettingsRecord {
  uint32_t ImageFormat = 0x100000FF;   // download type filter; 0x100000FF: all types
  uint32_t MinFileSize = 25600;        // smallest download kept, bytes
  uint32_t MaxFileSize = 5242880;      // largest download kept, bytes
  uint32_t ThreadCount = 10;           // engine pool threads; this run only
  uint32_t FilesPerFolder = 150;       // files per numbered download sub-folder
  uint8_t HistoryFilter = 1;           // skip addresses the URL history holds; this run only
  char DownloadFolder[263] = "*";      // NUL-terminated; "*" is replaced at the first start
  uint8_t SoundHint = 1;               // sound after every 100th download
  uint8_t ShutdownWhenDone = 0;        // power off when the task queue ends; this run only
  uint8_t Dirty = 0;                   // a persisted field changed since load or save
  uint8_t FirstStart = 1;              // 1 until the first-start work was done
};

// The record's natural layout is the file layout; the file is still read and written field by
// field so that the code never depends on it.
static_assert(sizeof(AppSettingsRecord) == 288);
static_assert(offsetof(AppSettingsRecord, HistoryFilter) == 20);
static_assert(offsetof(AppSettingsRecord, DownloadFolder) == 21);
static_assert(offsetof(AppSettingsRecord, SoundHint) == 284);
static_assert(offsetof(AppSettingsRecord, FirstStart) == 287);

inline constexpr size_t kSettingsFileSize = 288;

extern AppSettingsRecord AppSettings;

// Reads "setting.ini" of the data folder. Anything there that is not a regular file of exactly
// 288 bytes, or that cannot be read, is moved aside to "setting.ini.bad" with a line on the
// standard error stream, and the defaults stay; nothing more than 289 bytes is ever read.
// Each persisted field is checked as it is read, and one that fails keeps its default (a line
// on the standard error stream names it): the picture type is one of the four the program
// knows, the sizes lie in 0..max with max in 1..2^31-1, the files per folder in 1..2^31-1, the
// two switches are 0 or 1, and the download folder is "*" or an absolute path to a folder that
// exists, or that lies inside the data folder and is made. A file whose picture type, sizes,
// files per folder and download folder all fail is moved aside like the other damaged forms.
// A download folder of "*" becomes DataFolder + "/Nevlora", which is created when missing.
void LoadSettings();
// Writes "setting.ini" through a temp file and rename and clears Dirty; a failed write keeps
// the old file and Dirty. The file gets the fixed values of the run-only fields, the record
// keeps this run's. Returns false when it failed.
bool SaveSettings();
// Writes the settings when a persisted field changed since the last load or write (Dirty), at
// once, so that no way of ending loses a change. A failed write is said on the standard error
// stream and in the log, and Dirty stays for a later try. False when it failed.
bool WriteChangedSettings();

// The same two on an explicit file and data folder (start-up passes the application folders).
void LoadSettingsFrom(const std::string& file, const std::string& data_folder);
bool SaveSettingsTo(const std::string& file);

// The download folder that "*" stands for: DataFolder + "/Nevlora" for the given data folder.
std::string DefaultDownloadFolder(const std::string& data_folder);

// Copies `folder` into the record and sets Dirty when it differs byte for byte. Returns the
// position just after the copied text, `folder` itself when nothing changed, or nullptr when
// the path does not fit the record's 263 bytes (the record is then unchanged).
const char* SetDownloadFolder(const char* folder);

// The settings image as it goes to the file, and back; exposed for the tests of the layout.
std::string EncodeSettings(const AppSettingsRecord& record);
bool DecodeSettings(const std::string& bytes, AppSettingsRecord* record);
