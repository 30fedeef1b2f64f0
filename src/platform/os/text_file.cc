/*
 * Converts between LF text and its CR LF stored form, writing files through tess::WriteFileAtomic
 * and reading them in binary through ReadAtMost.
 */
#include "platform/os/text_file.h"

#include <algorithm>

#include <cstdio>
#include <memory>

#include "platform/os/atomic_file.h"

std::string TextModeEncode(std::string_view text) {
  std::string out;
  // Room for one added CR per 16 bytes; more line breaks only cost a reallocation.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string TextModeDecode(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    // Only a CR directly followed by LF is dropped, so "a\r" decodes unchanged.
    if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
    out.push_back(stored[i]);
  }
  return out;
}

bool WriteTextModeFile(const std::string& path, std::string_view text) {
  return tess::WriteFileAtomic(path, TextModeEncode(text));
}

bool ReadTextModeFile(const std::string& path, size_t max_stored, std::string* text) {
  if (!text) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return false;
  std::string stored;
  if (!ReadAtMost(file.get(), max_stored, &stored)) return false;
  *text = TextModeDecode(stored);
  return true;
}

bool ReadAtMost(FILE* file, size_t most, std::string* bytes) {
  bytes->clear();
  char block[16384];
  while (bytes->size() < most) {
    const size_t want = std::min(sizeof block, most - bytes->size());
    const size_t n = std::fread(block, 1, want, file);
    bytes->append(block, n);
    // A short read means end of file or an error, which the ferror below tells apart.
    if (n < want) break;
  }
  return !std::ferror(file);
}
