#pragma once
// Helpers on UTF-8 strings shared by all areas: path joins, shortened names and paths for
// display, extension tests and lists packed as zero-separated texts.
// A returned text sits in a buffer of the calling thread that the next call of that function on
// the thread reuses (PathJoin keeps two, so a result lasts one more call); keep a copy.
#include <cstddef>

// folder + "/" + name (no second "/" when the folder already ends with one), followed by two
// NUL bytes so it is also a one-entry zero-separated list. Two buffers alternate, so a joined
// path can be joined again: the result never goes into the buffer that holds `folder`.
const char* PathJoin(const char* folder, const char* name);

// True when the name is longer than `ext` and its last characters, lower-cased (ASCII), equal
// `ext` (given in lower case, for example ".xml").
bool HasExtension(const char* name, const char* ext);
bool IsXmlFile(const char* name);
bool IsCmmFile(const char* name);

// The name itself when it has at most n bytes (n above 128 counts as 128); else a copy of at
// most n bytes: the head cut on a character boundary and ended by "~" (by " ~" when the last
// kept character is a multi-byte one), then the tail: the last character, or with
// `keep_extension` the extension of up to four characters with its ".".
const char* ShortenName(const char* name, int n, bool keep_extension);

// Null for a null or empty path. A path under 48 bytes, a path whose last component is longer
// than 43 bytes, or a path without a "/" comes back unchanged; otherwise "…" followed by the
// trailing components that fit in 43 bytes (each with its "/").
const char* ShortenPath(const char* path);

// A copy of `text` in which every two-character sequence "\0" became a NUL, ended by two NULs
// (file-dialog filters and file lists).
const char* UnescapeZeroList(const char* text);

// Writes the words of `text` (split at runs of blanks, leading and trailing blanks dropped)
// joined by single commas into `out` and returns the position of its terminating NUL. Returns
// null and writes nothing when the text holds only blanks or the result does not fit out_size.
char* BlanksToCommas(char* out, size_t out_size, const char* text);
