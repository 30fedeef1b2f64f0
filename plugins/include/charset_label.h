/* The charset label of a Content-Type value or of a <meta> tag's text, read one way by the page
 * parser and the engine. Header only, C++ only: the plug-ins link nothing of the program. */
#ifndef TESSARYN_CHARSET_LABEL_H
#define TESSARYN_CHARSET_LABEL_H

#ifdef __cplusplus

#include <strings.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace tess_charset {

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

inline std::size_t FindNoCase(std::string_view text, std::string_view word, std::size_t from = 0) {
  if (word.empty()) return from <= text.size() ? from : std::string_view::npos;
  /* Positions whose first letter differs are passed over without a full comparison. */
  const int first = std::tolower(static_cast<unsigned char>(word[0]));
  for (std::size_t i = from; i + word.size() <= text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) == first && StartsWithNoCase(text.substr(i), word)) return i;
  return std::string_view::npos;
}

inline bool IsLabelChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':';
}

// The charset label of a Content-Type value ("text/html; charset=GBK") or of a <meta> tag's text
// (charset="gbk", or content="text/html; charset=gbk"): the first "charset" followed by "=",
// with blanks and a quote allowed around. Empty when there is none.
inline std::string CharsetLabel(std::string_view text) {
  for (std::size_t at = FindNoCase(text, "charset"); at != std::string_view::npos;
       at = FindNoCase(text, "charset", at + 1)) {
    std::size_t i = at + 7;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '"' || text[i] == '\'')) ++i;
    std::size_t end = i;
    while (end < text.size() && IsLabelChar(text[end])) ++end;
    if (end > i) return std::string(text.substr(i, end - i));
  }
  return {};
}

}  // namespace tess_charset

#endif  // __cplusplus
#endif  // TESSARYN_CHARSET_LABEL_H
