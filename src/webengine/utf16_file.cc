#include "webengine/utf16_file.h"

#include <cstdint>
#include <fstream>

bool ReadUtf16File(const std::string& path, int most_units, std::u16string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in || most_units < 0) return false;
  std::string bytes(static_cast<size_t>(most_units) * 2, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return false;
  size_t units = static_cast<size_t>(in.gcount()) / 2;
  text->resize(units);
  for (size_t i = 0; i < units; ++i)
    (*text)[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                       static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return true;
}
