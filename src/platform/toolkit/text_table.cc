/*
 * Reads the skin's text table from a small XML subset by scanning from each '<' to the next '>'.
 * Comments and "<?...?>" declarations are skipped. Each tag body is split into a name and
 * entity-decoded attributes, and only Section and Text tags change state. The current section name
 * and each Text key are joined with a backslash into the map that Find and FindNumber search.
 */
#include "platform/toolkit/text_table.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, unsigned long cp) {
  // Example: &#x4E2D; gives 0x4E2D, which is below 0x10000 and so becomes the three bytes E4 B8
  // AD.
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

bool DecodeEntities(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '&') {
      out.push_back(in[i]);
      continue;
    }
    size_t end = in.find(';', i);
    // A '&' with no later ';' fails the whole value, as does any named entity beyond the five
    // listed.
    if (end == std::string_view::npos) return false;
    std::string_view name = in.substr(i + 1, end - i - 1);
    if (name == "amp") out.push_back('&');
    else if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "quot") out.push_back('"');
    else if (name == "apos") out.push_back('\'');
    else if (name.size() > 1 && name[0] == '#') {
      std::string digits(name.substr(1));
      int base = 10;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.erase(0, 1);
      }
      char* stop = nullptr;
      unsigned long cp = std::strtoul(digits.c_str(), &stop, base);
      // Empty digits, trailing characters, 0 and values above 0x10FFFF are all rejected; "&#65;"
      // gives 'A'.
      if (digits.empty() || *stop || cp == 0 || cp > 0x10FFFF) return false;
      AppendUtf8(out, cp);
    } else {
      return false;
    }
    i = end;
  }
  return true;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ':' || c == '.';
}

struct Tag {
  std::string name;
  bool closing = false;
  bool self_closing = false;
  std::map<std::string, std::string, std::less<>> attrs;
};

// Parses the inside of one tag (between '<' and '>').
bool ParseTag(std::string_view body, Tag& tag) {
  size_t i = 0;
  if (i < body.size() && body[i] == '/') {
    tag.closing = true;
    ++i;
  }
  // The trailing '/' of "<Text .../>" is cut before the name and attributes are read.
  if (!body.empty() && body.back() == '/') {
    tag.self_closing = true;
    body.remove_suffix(1);
  }
  size_t start = i;
  while (i < body.size() && IsNameChar(body[i])) ++i;
  tag.name = std::string(body.substr(start, i - start));
  if (tag.name.empty()) return false;
  for (;;) {
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
    if (i == body.size()) return true;
    start = i;
    while (i < body.size() && IsNameChar(body[i])) ++i;
    std::string attr(body.substr(start, i - start));
    // Each attribute needs name=value, with the value in single or double quotes; a bare name
    // fails the tag.
    if (attr.empty() || i >= body.size() || body[i] != '=') return false;
    ++i;
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) return false;
    char quote = body[i++];
    size_t close = body.find(quote, i);
    if (close == std::string_view::npos) return false;
    std::string value;
    if (!DecodeEntities(body.substr(i, close - i), value)) return false;
    tag.attrs[attr] = std::move(value);
    i = close + 1;
  }
}

std::string LineOf(std::string_view xml, size_t pos) {
  size_t line = 1;
  for (size_t i = 0; i < pos && i < xml.size(); ++i) line += xml[i] == '\n';
  return "line " + std::to_string(line);
}

}  // namespace

bool TextTable::Parse(std::string_view xml, std::string* error) {
  std::map<std::string, std::string, std::less<>> texts;
  std::string section;
  bool in_section = false;
  auto fail = [&](size_t pos, const char* what) {
    if (error) *error = LineOf(xml, pos) + ": " + what;
    return false;
  };
  size_t pos = 0;
  // Text between tags is never read; only attributes carry content.
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    if (xml.substr(pos, 4) == "<!--") {
      size_t end = xml.find("-->", pos + 4);
      if (end == std::string_view::npos) return fail(pos, "unterminated comment");
      pos = end + 3;
      continue;
    }
    size_t end = xml.find('>', pos);
    if (end == std::string_view::npos) return fail(pos, "unterminated tag");
    std::string_view body = xml.substr(pos + 1, end - pos - 1);
    size_t at = pos;
    pos = end + 1;
    if (body.starts_with("?")) continue;
    Tag tag;
    if (!ParseTag(body, tag)) return fail(at, "malformed tag");
    if (tag.name == "Section") {
      // Any closing Section ends the current section; nesting is not tracked.
      if (tag.closing) {
        in_section = false;
        continue;
      }
      auto name = tag.attrs.find("name");
      if (name == tag.attrs.end() || name->second.empty()) return fail(at, "section without a name");
      section = name->second;
      // A self-closing Section still sets the name but leaves in_section false, so Text tags after
      // it fail until a Section opens.
      in_section = !tag.self_closing;
    } else if (tag.name == "Text" && !tag.closing) {
      auto key = tag.attrs.find("key");
      auto value = tag.attrs.find("value");
      if (!in_section) return fail(at, "text outside a section");
      if (key == tag.attrs.end() || key->second.empty() || value == tag.attrs.end())
        return fail(at, "text without key or value");
      // Example: section SnapTree and key WorkIdle give "SnapTree\WorkIdle". A repeated key keeps
      // the later value.
      texts[section + "\\" + key->second] = value->second;
    }
  }
  // texts_ is replaced only after the whole input parses, so a failed Parse leaves the earlier
  // table as it was.
  texts_ = std::move(texts);
  return true;
}

const char* TextTable::Find(std::string_view key) const {
  auto it = texts_.find(key);
  // The pointer stays valid until the table is parsed again or destroyed.
  return it == texts_.end() ? nullptr : it->second.c_str();
}

std::optional<long long> TextTable::FindNumber(std::string_view key) const {
  const char* text = Find(key);
  if (!text || !*text) return std::nullopt;
  errno = 0;
  char* stop = nullptr;
  // Base 0 follows strtoll's rules: "0x1F" gives 31 and "010" gives 8 as octal. "12px" is caught
  // by stop and an out-of-range value by errno, and both give nullopt.
  long long v = std::strtoll(text, &stop, 0);
  if (errno || *stop) return std::nullopt;
  return v;
}
