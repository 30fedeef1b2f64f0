#pragma once
// Names of downloaded files and serial numbers of web jobs. A download is stored under a
// generated name (time, a hash of its source URL, a random number) that keeps the source's
// extension, in the current save folder, the numbered sub-folder the download writer opened
// last. The same lock hands out job serials and counts the names made since the save folder
// changed, which tells the download writer when the next sub-folder is due.
//
// Threads: every function takes the save-name lock; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The next web-job serial (62 first); also seeds the calling thread's random generator with
// the current time in seconds.
int32_t NextJobSerial();

// The longest suffix a save name takes from a path, its "." included, and the longest save name.
inline constexpr std::size_t kSaveSuffixLongest = 16;
inline constexpr std::size_t kSaveNameLongest = 30 + kSaveSuffixLongest;

// The suffix of the source's path: its last segment's text from the last "." on (never the
// host's, port's, query's or fragment's), when something follows that "." and it is at most
// kSaveSuffixLongest bytes; empty otherwise.
std::string SavePathSuffix(std::string_view source);

// Fills `name` with "%010u_%08d_%010d" of (time, URL hash, random number) followed by `suffix`
// (its "." included, at most kSaveSuffixLongest bytes; empty: the source's SavePathSuffix), and
// `folder` with the save folder. Returns name.c_str(), or null (both outputs untouched) when the
// source is null, there is no suffix or no save folder has been set.
const char* MakeSaveName(const char* source, std::string& name, std::string& folder,
                         std::string_view suffix = {});

// The names made since the save folder was last set.
uint32_t SaveNameCount();

// Makes `folder` the save folder and restarts the count of names made.
void SetSaveFolder(const std::string& folder);

// The hash of a source text that goes into its save name.
int32_t SaveNameHash(const char* source);
