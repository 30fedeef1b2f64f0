/*
 * Walks a format text, copying plain bytes and "%%". For each conversion it reads the flags, width
 * and precision and checks the letter against the kind of the next argument. snprintf then renders
 * that one conversion with a format rebuilt from the checked pieces. The first mismatch ends the
 * walk and the untouched format is returned; arguments left over count as a mismatch too.
 */
#include "platform/toolkit/text_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

struct Conversion {
  std::string flags_width;  // "%-08.3" without the length modifier and conversion letter
  char letter = 0;
};

bool IsIntegerLetter(char c) { return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'c'; }
bool IsFloatLetter(char c) { return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' || c == 'A'; }

// Reads one conversion at `format[pos]` (just after '%'); advances pos past it.
bool ReadConversion(std::string_view format, size_t& pos, Conversion& conv) {
  conv.flags_width = "%";
  while (pos < format.size() && std::string_view("-+ #0").find(format[pos]) != std::string_view::npos)
    conv.flags_width.push_back(format[pos++]);
  auto digits = [&] {
    int n = 0;
    while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9' && n < 3) {
      conv.flags_width.push_back(format[pos++]);
      ++n;
    }
    // Up to three digits are read; a fourth digit rejects the conversion, so "%1000d" comes back
    // unformatted.
    return !(pos < format.size() && format[pos] >= '0' && format[pos] <= '9');  // at most 999
  };
  if (!digits()) return false;
  if (pos < format.size() && format[pos] == '.') {
    conv.flags_width.push_back(format[pos++]);
    if (!digits()) return false;
  }
  while (pos < format.size() && std::string_view("hlLqjzt").find(format[pos]) != std::string_view::npos) ++pos;
  if (pos >= format.size()) return false;
  // Anything else in the letter's place, such as '*', 'n' or 'p', rejects the conversion.
  conv.letter = format[pos++];
  return IsIntegerLetter(conv.letter) || IsFloatLetter(conv.letter) || conv.letter == 's';
}

bool Render(const Conversion& conv, const TextArg& arg, std::string& out) {
  char buf[1100];
  int n = -1;
  if (IsIntegerLetter(conv.letter)) {
    if (arg.kind != TextArg::kInt && arg.kind != TextArg::kUInt) return false;
    // 'c' passes the value as an int, which printf shows as one character.
    if (conv.letter == 'c') {
      std::string spec = conv.flags_width + "c";
      n = std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<int>(arg.i));
    } else if (conv.letter == 'd' || conv.letter == 'i') {
      // Integers always go through the long long forms: 'd' and 'i' print arg.i, and the other
      // integer letters print arg.u. A signed or an unsigned argument may fill either.
      std::string spec = conv.flags_width + "lld";
      n = std::snprintf(buf, sizeof buf, spec.c_str(), arg.i);
    } else {
      std::string spec = conv.flags_width + "ll" + conv.letter;
      n = std::snprintf(buf, sizeof buf, spec.c_str(), arg.u);
    }
  } else if (IsFloatLetter(conv.letter)) {
    // Float letters take only a double, so an integer given for %f rejects the text.
    if (arg.kind != TextArg::kDouble) return false;
    std::string spec = conv.flags_width + conv.letter;
    n = std::snprintf(buf, sizeof buf, spec.c_str(), arg.d);
  } else {
    if (arg.kind != TextArg::kString) return false;
    // Width and precision of a string apply to bytes, as printf's do.
    std::string_view spec(conv.flags_width);
    // Example: "%-5.2s" with "hello" gives flags_width "%-5.2", width 5 and limit 2. The value is
    // then "he", left-aligned with three spaces after it. A '0' flag is passed over, because the
    // search starts at the digits 1 to 9.
    size_t first_digit = spec.find_first_of("123456789.");
    size_t dot = spec.find('.');
    size_t width = first_digit == std::string_view::npos || first_digit == dot
                       ? 0 : size_t(std::atoi(conv.flags_width.c_str() + first_digit));
    size_t limit = dot == std::string_view::npos ? arg.s.size()
                       : std::min(arg.s.size(), size_t(std::atoi(conv.flags_width.c_str() + dot + 1)));
    std::string_view value = arg.s.substr(0, limit);
    std::string pad(width > value.size() ? width - value.size() : 0, ' ');
    bool left = spec.find('-') != std::string_view::npos;
    out += left ? std::string(value) + pad : pad + std::string(value);
    return true;
  }
  if (n < 0) return false;
  out.append(buf, std::min(size_t(n), sizeof buf - 1));
  return true;
}

}  // namespace

std::string FormatTextArgs(std::string_view format, const std::vector<TextArg>& args, bool* ok) {
  std::string out;
  size_t next_arg = 0;
  bool good = true;
  for (size_t pos = 0; pos < format.size() && good;) {
    char c = format[pos++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (pos < format.size() && format[pos] == '%') {
      out.push_back('%');
      ++pos;
      continue;
    }
    Conversion conv;
    good = ReadConversion(format, pos, conv) && next_arg < args.size() &&
           Render(conv, args[next_arg++], out);
  }
  // Example: "%d of %d" with 3 and 5 gives "3 of 5". With only 3, or with 3, 5 and 7, the format
  // comes back unchanged.
  good = good && next_arg == args.size();
  if (ok) *ok = good;
  return good ? out : std::string(format);
}
