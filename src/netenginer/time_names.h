#pragma once
// Names made from the time. The seconds come from the process clock (zt::Clock), which tests
// replace so that a name is known in advance.
#include <cstdint>

// The wall-clock seconds of the process clock.
int64_t SnapNow();

// Appends ten digits of SnapNow() and, when text is given, "-" and eight digits of the text's
// hash (h = (h * 127 + c) mod 0x3FFFFFB over its signed bytes, absolute value) to buffer;
// returns the end of what it wrote. Names the vault's containers and the saved entry files.
char* UniqueTimeHashName(const char* text, char* buffer);
