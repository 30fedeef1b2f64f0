#pragma once
// Small helpers over UTF-8 narrow strings used by every subsystem: joining paths, short
// display forms of names and paths, extension checks and the zero-separated list forms.
// The texts returned live in storage of the calling thread and stay valid until the same
// function is called again on that thread (PathJoin: until the call after next); callers copy
// what they keep.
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
// than 43 bytes, or a path without a "/" comes back unchanged; otherwise "/~" followed by the
// trailing components that fit in 43 bytes.
const char* ShortenPath(const char* path);

// A copy of `text` in which every two-character sequence "\0" became a NUL, ended by two NULs
// (file-dialog filters and file lists).
const char* UnescapeZeroList(const char* text);

// Writes the words of `text` (split at runs of blanks, leading and trailing blanks dropped)
// joined by single commas into `out` and returns the position of its terminating NUL. Returns
// null and writes nothing when the text holds only blanks or the result does not fit out_size.
char* BlanksToCommas(char* out, size_t out_size, const char* text);
