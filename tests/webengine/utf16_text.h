/*
 * Lets tests read a UTF-16LE document back as UTF-8 text, and write UTF-8 text out as a UTF-16LE
 * file.
 */
#pragma once
// The engine's documents are UTF-16LE files; the tests write and read them from UTF-8 texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "netenginer/wide_text.h"
#include "webengine/utf16_file.h"

namespace tess_test {

inline std::string ReadUtf8Certificate(const std::filesystem::path& path) {
  std::u16string text;
  EXPECT_TRUE(ReadUtf16File(path.string(), 1 << 20, &text));
  // Allows three bytes per UTF-16 unit plus one, e.g. 4 units give 13 bytes; the result is then
  // cut to the length WideToAnsi returns.
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(static_cast<size_t>(
      WideToAnsi(text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()))));
  return out;
}

inline void WriteUtf16(const std::filesystem::path& path, const std::string& xml) {
  // One unit per UTF-8 byte, plus one, is always enough room.
  std::u16string text(xml.size() + 1, u'\0');
  text.resize(static_cast<size_t>(AnsiToWide(xml.data(), static_cast<int>(xml.size()),
                                             text.data(), static_cast<int>(text.size()))));
  std::ofstream out(path, std::ios::binary);
  // Low byte first gives little-endian order.
  for (char16_t c : text) {
    out.put(static_cast<char>(c & 0xFF));
    out.put(static_cast<char>(c >> 8));
  }
}

}  // namespace tess_test
