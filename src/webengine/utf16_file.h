#pragma once
// The engine's UTF-16 documents (certificates, the emulator's table) are little-endian files.
#include <string>

// Reads at most `most_units` units of the file; false when it cannot be opened.
bool ReadUtf16File(const std::string& path, int most_units, std::u16string* text);
