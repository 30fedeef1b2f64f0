#include "platform/os/text_file.h"

#include <cstdio>
#include <memory>

#include "platform/os/atomic_file.h"

std::string TextModeEncode(std::string_view text) {
  std::string out;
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
  std::string stored(max_stored, '\0');
  size_t n = std::fread(stored.data(), 1, max_stored, file.get());
  if (std::ferror(file.get())) return false;
  stored.resize(n);
  *text = TextModeDecode(stored);
  return true;
}
