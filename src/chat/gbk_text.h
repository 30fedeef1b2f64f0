#pragma once
// Texts and file names travel between chat peers in GBK (code page 936, the peers' Windows
// code page); inside the program they are UTF-8. These two conversions are the only place the
// chat changes encodings. Stateless; any thread.
#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 to GBK, at most `max_bytes` bytes, cut before the first character that would not fit
// whole. A character GBK cannot hold, or a malformed UTF-8 byte, becomes '?'.
std::string Utf8ToGbk(std::string_view utf8, size_t max_bytes);

// GBK to UTF-8; a byte that starts no valid GBK character becomes U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
