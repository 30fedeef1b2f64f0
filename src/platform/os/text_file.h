#pragma once
// Files in the Windows text form that the program's entry files, rule files and chat logs keep:
// each LF is stored as CR LF, and reading turns CR LF back into LF. Reading is binary
// underneath, so a 0x1A byte inside the data is data and never ends the read.
//
// Threads: plain functions over their arguments; any thread.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Reads at most `most` bytes from the file's position on into `bytes`, which grows only with
// what the file holds: a short file costs no buffer of the longest length. False on a read
// error.
bool ReadAtMost(FILE* file, size_t most, std::string* bytes);

// The stored form of `text`: every LF becomes CR LF.
std::string TextModeEncode(std::string_view text);
// The text of a stored form: every CR LF becomes LF; a lone CR stays.
std::string TextModeDecode(std::string_view stored);

// Writes `text` in the stored form through a temp file renamed into place; false (and no file,
// or the old file untouched) when that fails.
bool WriteTextModeFile(const std::string& path, std::string_view text);
// Reads at most `max_stored` bytes of the file and decodes them into `text`; false when the
// file cannot be opened or read.
bool ReadTextModeFile(const std::string& path, size_t max_stored, std::string* text);
