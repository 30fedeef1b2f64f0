#include "srcset.h"

#include <string>

namespace tess_parser {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One or more digits.
bool IsInteger(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

bool AllZero(std::string_view digits) { return digits.find_first_not_of('0') == std::string_view::npos; }

// The length of the run of digits at the start of `text`.
size_t Digits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && IsDigit(text[n])) ++n;
  return n;
}

// A floating-point number as HTML writes one: "-"?, digits with an optional fraction (or a
// fraction alone), then an optional exponent. Sets `negative` for a value below zero ("-0"
// is none).
bool IsNumber(std::string_view text, bool* negative) {
  const bool minus = !text.empty() && text[0] == '-';
  if (minus) text.remove_prefix(1);
  const size_t whole = Digits(text);
  bool zero = AllZero(text.substr(0, whole));
  text.remove_prefix(whole);
  size_t fraction = 0;
  if (!text.empty() && text[0] == '.') {
    fraction = Digits(text.substr(1));
    if (fraction == 0) return false;
    zero = zero && AllZero(text.substr(1, fraction));
    text.remove_prefix(1 + fraction);
  }
  if (whole == 0 && fraction == 0) return false;
  if (!text.empty() && (text[0] == 'e' || text[0] == 'E')) {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    const size_t exponent = Digits(text);
    if (exponent == 0) return false;
    text.remove_prefix(exponent);
  }
  *negative = minus && !zero;
  return text.empty();
}

// Whether a browser takes a candidate with these descriptors: at most one width ("640w", not
// zero) or one density ("2x", not negative), and a height ("480h", not zero) only beside a
// width.
bool Acceptable(const std::vector<std::string>& descriptors) {
  bool width = false, density = false, height = false;
  for (const std::string& d : descriptors) {
    const std::string_view value = std::string_view(d).substr(0, d.size() - 1);
    const char unit = d.back();
    bool negative = false;
    if (unit == 'w' && IsInteger(value)) {
      if (width || density || AllZero(value)) return false;
      width = true;
    } else if (unit == 'x' && IsNumber(value, &negative)) {
      if (width || density || height || negative) return false;
      density = true;
    } else if (unit == 'h' && IsInteger(value)) {
      if (height || density || AllZero(value)) return false;
      height = true;
    } else {
      return false;
    }
  }
  return !height || width;
}

// Reads the descriptors from `at` up to the comma that ends the candidate (or the end), and
// moves `at` past that comma.
std::vector<std::string> ReadDescriptors(std::string_view text, size_t& at) {
  std::vector<std::string> descriptors;
  std::string current;
  bool in_parens = false;
  auto keep = [&] {
    if (!current.empty()) descriptors.push_back(std::move(current));
    current.clear();
  };
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (in_parens) {
      current += c;
      in_parens = c != ')';
    } else if (IsBlank(c)) {
      keep();
    } else if (c == ',') {
      ++at;
      break;
    } else {
      current += c;
      in_parens = c == '(';
    }
  }
  keep();
  return descriptors;
}

}  // namespace

std::vector<std::string_view> SrcsetUrls(std::string_view srcset) {
  std::vector<std::string_view> urls;
  size_t at = 0;
  while (true) {
    while (at < srcset.size() && (IsBlank(srcset[at]) || srcset[at] == ',')) ++at;
    if (at == srcset.size()) return urls;
    const size_t start = at;
    while (at < srcset.size() && !IsBlank(srcset[at])) ++at;
    std::string_view url = srcset.substr(start, at - start);
    std::vector<std::string> descriptors;
    if (url.back() == ',') {
      while (!url.empty() && url.back() == ',') url.remove_suffix(1);
    } else {
      descriptors = ReadDescriptors(srcset, at);
    }
    if (!url.empty() && Acceptable(descriptors)) urls.push_back(url);
  }
}

}  // namespace tess_parser
