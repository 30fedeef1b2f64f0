/*
 * Converts between UTF-16 and UTF-8 by building the whole result in a string first, then copying
 * it out with Deliver. Deliver answers a size query when out_size is 0 and returns 0 when out is
 * too small. Malformed input is replaced, not rejected: an unpaired surrogate or invalid UTF-8
 * sequence becomes U+FFFD.
 */
#include "netenginer/wide_text.h"

#include <cstdint>
#include <string>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(std::u16string* out, char32_t c) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // The offset fits 20 bits: 0x1F600 gives 0xF600, lead 0xD800 | 0x3D = 0xD83D, trail 0xDC00 |
    // 0x200 = 0xDE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

template <typename From>
size_t Measure(const From* text, int len) {
  // Only -1 reaches the count; the terminator is included, so the output is terminated too.
  if (len >= 0) return static_cast<size_t>(len);
  size_t n = 0;
  while (text[n]) ++n;
  return n + 1;  // the terminator is converted too
}

// Copies the converted text out with the platform's counting rules.
template <typename To, typename Text>
int Deliver(const Text& converted, To* out, int out_size) {
  if (converted.size() > INT32_MAX) return 0;
  auto needed = static_cast<int>(converted.size());
  // The size needed includes the terminator when the input length was -1; a short buffer yields 0
  // and nothing is written.
  if (out_size == 0) return needed;
  if (!out || out_size < needed) return 0;
  for (size_t k = 0; k < converted.size(); ++k) out[k] = static_cast<To>(converted[k]);
  return needed;
}

}  // namespace

int WideToAnsi(const char16_t* wide, int wide_len, char* out, int out_size) {
  if (!wide || wide_len == 0 || wide_len < -1 || out_size < 0) return 0;
  size_t n = Measure(wide, wide_len);
  std::string converted;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = wide[i];
    // A lead unit followed by a trail unit within n combines, and both units are consumed.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(&converted, c);
  }
  return Deliver(converted, out, out_size);
}

int AnsiToWide(const char* text, int len, char16_t* out, int out_size) {
  if (!text || len == 0 || len < -1 || out_size < 0) return 0;
  size_t n = Measure(text, len);
  std::u16string converted;
  for (size_t i = 0; i < n;) {
    char32_t c;
    // DecodeUtf8 always advances i, so the loop ends; each failed position yields one U+FFFD and
    // skips one byte.
    AppendUtf16(&converted, DecodeUtf8(text, n, &i, &c) ? c : kReplacement);
  }
  return Deliver(converted, out, out_size);
}

size_t Utf8LeadLength(unsigned char lead) {
  // 0xC0, 0xC1, continuation bytes and bytes above 0xF4 count as 1, which DecodeUtf8 rejects.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool DecodeUtf8(const char* text, size_t size, size_t* at, char32_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text) + *at;
  const size_t left = size - *at;
  const unsigned char lead = s[0];
  if (lead < 0x80) {
    *out = lead;
    ++*at;
    return true;
  }
  const size_t n = Utf8LeadLength(lead);
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // below: overlong
  // Keeps the lead's payload bits: n = 3 gives 0x7F >> 3 = 0x0F, the low four bits of 1110xxxx.
  char32_t c = lead & (0x7F >> n);
  bool ok = n > 1 && n <= left;
  for (size_t k = 1; ok && k < n; ++k) {
    ok = (s[k] & 0xC0) == 0x80;
    c = (c << 6) | (s[k] & 0x3F);
  }
  // Rejects overlong forms, values past 0x10FFFF and encoded surrogates; E0 80 80 decodes to 0,
  // below kLeast[3] = 0x800.
  if (ok) ok = c >= kLeast[n] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
  *at += ok ? n : 1;
  if (ok) *out = c;
  return ok;
}

int WideLength(const char16_t* wide) {
  int n = 0;
  while (wide[n]) ++n;
  return n;
}

int WideCompareN(const char16_t* a, const char16_t* b, int n) {
  for (int k = 0; k < n; ++k) {
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    // Stops at a shared terminator, so strings equal to their ends compare equal even when n is
    // larger.
    if (!a[k]) return 0;
  }
  return 0;
}

char16_t* WideCopyN(char16_t* out, const char16_t* in, int n) {
  int k = 0;
  for (; k < n && in[k]; ++k) out[k] = in[k];
  // Pads with zeros up to n; when in has n units or more, out gets no terminator.
  for (; k < n; ++k) out[k] = 0;
  return out;
}

size_t Utf8CutLength(const char* text, size_t len, size_t max) {
  if (len <= max) return len;
  auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Back over the continuation bytes before the cut (a character the cut splits leaves two at
  // most) to the byte that leads them; the cut moves before it when its character does not end
  // by the cut.
  size_t start = max;
  while (start > 0 && max - start < 2 && (byte(start - 1) & 0xC0) == 0x80) --start;
  // With bytes 41 E2 82 AC and max 3, start backs to 2, lead 1 is E2 (three bytes), 1 + 3 > 3, so
  // the cut is 1 and the character is dropped whole.
  if (start == 0) return max;
  const size_t lead = start - 1;
  return lead + Utf8LeadLength(byte(lead)) > max ? lead : max;
}
