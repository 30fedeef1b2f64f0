/*
 * Builds path and display strings in thread-local buffers and returns pointers into them, so
 * nothing needs freeing but a later call on the thread replaces the result. Lengths are counted in
 * bytes or in UTF-8 characters by stepping over lead bytes; ShortenPath builds on ShortenName.
 */
#include "platform/os/shell_utils.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "netenginer/wide_text.h"

namespace {

constexpr int kMaxShortName = 128;
constexpr size_t kShortPathMin = 48;
constexpr size_t kShortPathRest = 43;
constexpr size_t kMaxKeptExtension = 4;

// Two result buffers for PathJoin; next names the one the following call writes, unless folder
// lives there.
struct JoinBuffers {
  std::string buffer[2];
  int next = 0;
};
thread_local JoinBuffers t_join;
thread_local std::string t_short_name;
thread_local std::string t_short_path;
thread_local std::string t_zero_list;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Start of the last character of s[0..len).
size_t LastCharStart(const char* s, size_t len) {
  // Steps back over at most three continuation bytes; if the lead byte found there does not end
  // exactly at len, the last byte counts as a character alone.
  size_t k = len - 1;
  while (k > 0 && len - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  if (k + Utf8LeadLength(static_cast<unsigned char>(s[k])) != len) return len - 1;
  return k;
}

// Length of s[from..to) in the unit the limit counts.
size_t UnitsOf(const char* s, size_t from, size_t to, NameUnit unit) {
  if (unit == NameUnit::kBytes) return to - from;
  size_t count = 0;
  for (size_t at = from; at < to; at += Utf8LeadLength(static_cast<unsigned char>(s[at]))) ++count;
  return count;
}

}  // namespace

const char* PathJoin(const char* folder, const char* name) {
  std::string joined = folder;
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(name);
  joined.append(2, '\0');
  int slot = t_join.next;
  // Example: base = PathJoin("/r", "d") fills buffer 0; each later PathJoin(base, name) skips that
  // slot and writes buffer 1, so base survives a loop of joins.
  if (folder == t_join.buffer[slot].data()) slot ^= 1;
  t_join.next = slot ^ 1;
  t_join.buffer[slot] = std::move(joined);
  return t_join.buffer[slot].data();
}

bool HasExtension(const char* name, const char* ext) {
  size_t len = std::strlen(name), ext_len = std::strlen(ext);
  if (len <= ext_len) return false;
  for (size_t k = 0; k < ext_len; ++k) {
    char c = name[len - ext_len + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[k]) return false;
  }
  return true;
}

bool IsXmlFile(const char* name) { return HasExtension(name, ".xml"); }
bool IsCmmFile(const char* name) { return HasExtension(name, ".cmm"); }

// Example in bytes: "abcdefghij" with n 6 keeps the tail "j", covers four head characters,
// replaces the fourth and gives "abc~j".
const char* ShortenName(const char* name, int n, bool keep_extension, NameUnit unit) {
  n = std::min(n, kMaxShortName);
  size_t len = std::strlen(name);
  size_t len_units = UnitsOf(name, 0, len, unit);
  if (n < 1 || len_units <= static_cast<size_t>(n)) return name;

  size_t tail = LastCharStart(name, len);
  if (keep_extension) {
    const char* dot = std::strrchr(name, '.');
    if (dot) {
      auto at = static_cast<size_t>(dot - name);
      // The extension is kept only when it has at most four units after the dot and n leaves room
      // for it with its dot plus three more units; "report_final.xml" with n 10 gives "repo~.xml".
      if (UnitsOf(name, at + 1, len, unit) <= kMaxKeptExtension && UnitsOf(name, 0, at, unit) + n >= len_units + 3)
        tail = at;
    }
  }
  std::string& out = t_short_name;
  if (n == 1) return (out = "~").c_str();
  // A limit too small for the tail drops it, so the result still fits.
  if (static_cast<size_t>(n) < UnitsOf(name, tail, len, unit) + 2) tail = len;
  size_t tail_units = UnitsOf(name, tail, len, unit);
  // Head units to cover before the last kept character is replaced.
  size_t target = static_cast<size_t>(n) - 1 - tail_units;
  size_t covered = 0, covered_units = 0, last = 0, last_units = 0;
  while (covered_units < target && covered < tail) {
    last = covered;
    size_t bytes = std::min(Utf8LeadLength(static_cast<unsigned char>(name[covered])), tail - covered);
    // When counting characters each one counts 1, so only byte counting can produce " ~".
    last_units = unit == NameUnit::kBytes ? bytes : 1;
    covered += bytes;
    covered_units += last_units;
  }
  out.assign(name, last);
  // The replaced character's room is filled: one unit by "~", more by " ~".
  out.append(last_units <= 1 ? "~" : " ~");
  out.append(name + tail, len - tail);
  return out.c_str();
}

const char* ShortenPath(const char* path) {
  if (!path || !*path) return nullptr;
  size_t len = std::strlen(path);
  const char* last_sep = std::strrchr(path, '/');
  if (len < kShortPathMin || !last_sep || std::strlen(last_sep + 1) > kShortPathRest) return path;
  const char* rest = path;
  // Drops leading components one "/" at a time while more than 43 bytes remain; rest keeps its
  // leading "/".
  while (std::strlen(rest) > kShortPathRest) {
    const char* sep = std::strchr(rest + 1, '/');
    if (!sep) break;
    rest = sep;
  }
  // "…" marks the components left out; "/~" would read as a folder named "~" (or the home).
  std::string& out = t_short_path;
  out = "\u2026";
  // A final "/" plus a 43-byte name makes 44 bytes, which ShortenName trims; with the three-byte
  // ellipsis a result reaches 46 bytes.
  out.append(ShortenName(rest, static_cast<int>(kShortPathRest), false));
  return out.c_str();
}

const char* UnescapeZeroList(const char* text) {
  std::string& out = t_zero_list;
  out.clear();
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\\' && p[1] == '0') {
      out.push_back('\0');
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  // The string holds the embedded NULs, so data() returns the whole list with its two closing
  // NULs.
  out.append(2, '\0');
  return out.data();
}

char* BlanksToCommas(char* out, size_t out_size, const char* text) {
  std::string words;
  for (const char* p = text; *p;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    if (!words.empty()) words.push_back(',');
    while (*p && !IsBlank(*p)) words.push_back(*p++);
  }
  // The words need one more byte for the NUL: "  a  b " gives "a,b" and returns out + 3 when
  // out_size is at least 4.
  if (words.empty() || words.size() >= out_size) return nullptr;
  std::memcpy(out, words.c_str(), words.size() + 1);
  return out + words.size();
}
