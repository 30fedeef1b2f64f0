#pragma once
// Formats texts that come from the skin's text table (or any other file) without ever handing
// them to printf as a format: each conversion is checked against the kind of the argument in
// its position, and a text whose conversions do not match its arguments (count or kind, or a
// conversion such as %n, %p or '*' widths) is returned as it stands, unformatted.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct TextArg {
  enum Kind { kInt, kUInt, kDouble, kString } kind;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  std::string_view s;

  template <typename T>
    requires std::is_integral_v<T>
  TextArg(T v) : kind(std::is_signed_v<T> ? kInt : kUInt), i(static_cast<long long>(v)),
                 u(static_cast<unsigned long long>(v)) {}
  TextArg(double v) : kind(kDouble), d(v) {}
  TextArg(const char* v) : kind(kString), s(v ? v : "") {}
  TextArg(const std::string& v) : kind(kString), s(v) {}
  TextArg(std::string_view v) : kind(kString), s(v) {}
};

// The formatted text; `ok` (when given) tells whether the conversions matched.
std::string FormatTextArgs(std::string_view format, const std::vector<TextArg>& args, bool* ok = nullptr);

template <typename... Args>
std::string FormatText(std::string_view format, const Args&... args) {
  return FormatTextArgs(format, std::vector<TextArg>{TextArg(args)...});
}
