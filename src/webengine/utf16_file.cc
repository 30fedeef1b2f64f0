/*
 * Reads a little-endian UTF-16 file into a string of 16-bit units.
 */
#include "webengine/utf16_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/os/text_file.h"

// Reads at most most_units times two bytes; an odd last byte is dropped, so 5 bytes give 2 units.
// A negative limit fails.
bool ReadUtf16File(const std::string& path, int most_units, std::u16string* text) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file || most_units < 0) return false;
  std::string bytes;
  if (!ReadAtMost(file.get(), static_cast<size_t>(most_units) * 2, &bytes)) return false;
  size_t units = bytes.size() / 2;
  text->resize(units);
  for (size_t i = 0; i < units; ++i)
    (*text)[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                       static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return true;
}
