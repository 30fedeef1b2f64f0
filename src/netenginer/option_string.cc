#include "netenginer/option_string.h"

#include <cstring>

namespace {

// Per-thread result: the value text, with its commas turned into terminators when split.
// Grows as needed, so no value length overflows it.
thread_local std::string t_result;

}  // namespace

const char* GetOption(const char* text, const char* name, const char** values, int* count) {
  if (!text || !name) return nullptr;
  const char* at = std::strstr(text, name);
  if (!at) return nullptr;
  const char* after = at + std::strlen(name);
  // One character at a time, so a name at the very end of the text is never read past.
  if (after[0] != '=' || after[1] != '(') return nullptr;
  const char* value = after + 2;
  const char* close = std::strchr(value, ')');
  if (!close) return nullptr;

  std::string& buf = t_result;
  buf.assign(value, static_cast<size_t>(close - value));
  char* data = buf.data();
  if (!values || !count || *count <= 0) return data;

  int stored = 0;
  char* pos = data;
  while (stored < *count) {
    values[stored++] = pos;
    char* comma = std::strchr(pos, ',');
    if (!comma) break;
    *comma = '\0';
    pos = comma + 1;
  }
  *count = stored;
  return data;
}

bool OptionValueIsSafe(std::string_view value) {
  return value.find_first_of("(),=") == std::string_view::npos;
}

bool AppendOption(std::string* text, std::string_view name,
                  std::initializer_list<std::string_view> values) {
  if (name.empty() || !OptionValueIsSafe(name)) return false;
  for (std::string_view v : values)
    if (!OptionValueIsSafe(v)) return false;
  text->append(name);
  text->append("=(");
  bool first = true;
  for (std::string_view v : values) {
    if (!first) text->push_back(',');
    text->append(v);
    first = false;
  }
  text->push_back(')');
  return true;
}

bool AppendOption(std::string* text, std::string_view name, std::string_view value) {
  return AppendOption(text, name, {value});
}
