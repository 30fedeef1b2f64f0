/*
 * Scans UTF-16 text held in spans. Xml_NextTag walks the text tag by tag: it skips comments,
 * declarations and processing instructions and reports start, end, empty and CDATA tags.
 * ScanAttributes reads a start tag's attributes for both Xml_NextTag and Xml_GetAttribute.
 * Xml_FindElement tracks depth over Xml_NextTag's tags to find the n-th matching element.
 * Positions are indices into the span and each search stops at its length.
 */
#include "dorovor/xmlparser.h"

#include <climits>
#include <limits>

#include "netenginer/wide_text.h"

namespace {

// Every unit from 1 to 32 counts as a blank, so tab, newline and the other control units count
// along with space.
bool IsBlank(char16_t c) { return c >= 1 && c <= 32; }

bool IsNameChar(char16_t c) {
  return Xml_IsAlpha(c) || Xml_IsDigit(c) || c == u'-' || c == u'.' || c == u':' || c == u'_';
}

// Position of the first unit of `pattern` (3 units) at or after `from`, or -1.
int FindSeq(const XmlSpan& s, int from, const char16_t (&pattern)[4]) {
  // The loop stops while three units still fit, so a match needs all three units inside the span.
  for (int i = from; i + 2 < s.len; ++i)
    if (s.p[i] == pattern[0] && s.p[i + 1] == pattern[1] && s.p[i + 2] == pattern[2]) return i;
  return -1;
}

int FindUnit(const XmlSpan& s, int from, char16_t c) {
  for (int i = from; i < s.len; ++i)
    if (s.p[i] == c) return i;
  return -1;
}

int SkipBlanks(const XmlSpan& s, int i) {
  while (i < s.len && IsBlank(s.p[i])) ++i;
  return i;
}

int NameEnd(const XmlSpan& s, int i) {
  while (i < s.len && IsNameChar(s.p[i])) ++i;
  return i;
}

struct Attribute {
  int name_start, name_len, value_start, value_len;
};

// Reads the attributes of a start tag from `i` (just behind its name) up to the closing ">".
// Calls `on_attr` for each; returns the position of ">" or -1 when the span ends first.
// `empty` tells whether a "/" stood right before the ">".
template <typename F>
int ScanAttributes(const XmlSpan& s, int i, bool* empty, F&& on_attr) {
  *empty = false;
  while (true) {
    i = SkipBlanks(s, i);
    if (i >= s.len) return -1;
    char16_t c = s.p[i];
    if (c == u'>') return i;
    if (c == u'/') {
      *empty = i + 1 < s.len && s.p[i + 1] == u'>';
      if (*empty) return i + 1;
      ++i;
      continue;
    }
    if (!IsNameChar(c)) {
      ++i;  // stray character: passed over
      continue;
    }
    int name = i;
    i = NameEnd(s, i);
    int name_len = i - name;
    int j = SkipBlanks(s, i);
    // The name is dropped and scanning resumes at `i`, just behind it.
    if (j >= s.len || s.p[j] != u'=') continue;  // a name without a value
    j = SkipBlanks(s, j + 1);
    if (j >= s.len) return -1;
    char16_t quote = s.p[j];
    // An unquoted value is not read; scanning goes on from its first unit, which is then read as a
    // name.
    if (quote != u'"' && quote != u'\'') {
      i = j;
      continue;
    }
    int close = FindUnit(s, j + 1, quote);
    if (close < 0) return -1;
    int vlen = close - (j + 1);
    while (vlen > 0 && IsBlank(s.p[j + 1 + vlen - 1])) --vlen;
    if (!on_attr(Attribute{name, name_len, j + 1, vlen})) {
      // The caller found what it wanted; the rest of the tag does not matter.
      return close;
    }
    i = close + 1;
  }
}

bool SpanEqualsText(const char16_t* p, int len, const char16_t* text) {
  for (int i = 0; i < len; ++i)
    if (text[i] == 0 || text[i] != p[i]) return false;
  // The text must end exactly where the span does: span "ab" against text "abc" fails because
  // text[2] is not 0.
  return text[len] == 0;
}

bool TagMatches(const XmlSpan& s, const XmlTag& tag, const char16_t* name, const char16_t* attr,
                const char16_t* value) {
  if (!SpanEqualsText(s.p + tag.name_start, tag.name_len, name)) return false;
  // End tags, and calls without both an attribute and a value, match on the name alone.
  if (!attr || !value || tag.kind == kXmlEnd) return true;
  // Xml_GetAttribute reads the first tag of its span, so it is given a span running from this
  // tag's "<" to its ">".
  XmlSpan tag_text{s.p + tag.lt, tag.gt + 1 - tag.lt};
  XmlSpan v;
  if (Xml_GetAttribute(tag_text, attr, &v) != 0) return false;
  return SpanEqualsText(v.p, v.len, value);
}

}  // namespace

bool Xml_IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool Xml_IsAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool XmlSpan_Trim(XmlSpan* span) {
  if (!span || !span->p) return false;
  while (span->len > 0 && IsBlank(span->p[0])) {
    ++span->p;
    --span->len;
  }
  while (span->len > 0 && IsBlank(span->p[span->len - 1])) --span->len;
  return span->len > 0;
}

bool XmlSpan_Equal(const XmlSpan& a, const XmlSpan& b) {
  if (a.len != b.len) return false;
  for (int i = 0; i < a.len; ++i)
    if (a.p[i] != b.p[i]) return false;
  return true;
}

int Xml_NextTag(const XmlSpan& s, int* pos, XmlTag* tag) {
  if (!s.p || !pos || !tag || s.len <= 0) return 0;
  int i = *pos < 0 ? 0 : *pos;
  while (true) {
    int lt = FindUnit(s, i, u'<');
    // A "<" as the last unit cannot start a tag; the loop breaks and *pos moves to the span's end.
    if (lt < 0 || lt + 1 >= s.len) break;
    char16_t c = s.p[lt + 1];
    *tag = XmlTag{};
    tag->text = s;
    tag->lt = lt;
    if (c == u'!') {
      // A single "-" after "<!" is taken as the start of a comment, and its end is searched for
      // from the unit after that "-".
      if (lt + 2 < s.len && s.p[lt + 2] == u'-') {
        int end = FindSeq(s, lt + 3, u"-->");
        if (end < 0) break;
        i = end + 3;
        continue;
      }
      static constexpr char16_t kCData[] = u"[CDATA[";
      // The seven units of "[CDATA[" must fit after "<!". The content then starts at lt + 9, and
      // `gt` becomes the ">" of "]]>".
      bool cdata = lt + 2 + 7 <= s.len;
      for (int k = 0; cdata && k < 7; ++k) cdata = s.p[lt + 2 + k] == kCData[k];
      if (cdata) {
        int start = lt + 9;
        int end = FindSeq(s, start, u"]]>");
        if (end < 0) break;
        tag->kind = kXmlCData;
        tag->cdata_start = start;
        tag->cdata_len = end - start;
        tag->gt = end + 2;
        *pos = end + 3;
        return 1;
      }
      int gt = FindUnit(s, lt + 2, u'>');
      if (gt < 0) break;
      i = gt + 1;
      continue;
    }
    if (c == u'?') {
      int gt = FindUnit(s, lt + 2, u'>');
      if (gt < 0) break;
      i = gt + 1;
      continue;
    }
    if (c == u'/') {
      int name = lt + 2;
      int end = NameEnd(s, name);
      int gt = FindUnit(s, end, u'>');
      if (gt < 0) break;
      tag->kind = kXmlEnd;
      tag->name_start = name;
      tag->name_len = end - name;
      tag->gt = gt;
      *pos = gt + 1;
      return 1;
    }
    // A "<" followed by anything other than a name unit or one of "!", "?" or "/" is treated as
    // text; the search resumes just after it.
    if (!IsNameChar(c)) {
      i = lt + 1;
      continue;
    }
    int name = lt + 1;
    int end = NameEnd(s, name);
    bool empty = false;
    bool first = true;
    // Only the first attribute is stored in the tag; the callback keeps the scan going so that
    // `gt` ends at the tag's ">".
    int gt = ScanAttributes(s, end, &empty, [&](const Attribute& a) {
      if (first) {
        tag->attr_name_start = a.name_start;
        tag->attr_name_len = a.name_len;
        tag->attr_value_start = a.value_start;
        tag->attr_value_len = a.value_len;
        first = false;
      }
      return true;
    });
    // An unterminated tag ends the walk: nothing more is reported and *pos moves to the span's
    // end.
    if (gt < 0) break;
    tag->kind = empty ? kXmlEmpty : kXmlStart;
    tag->name_start = name;
    tag->name_len = end - name;
    tag->gt = gt;
    *pos = gt + 1;
    return 1;
  }
  *pos = s.len;
  return 0;
}

int Xml_GetAttribute(const XmlSpan& s, const char16_t* name, XmlSpan* value) {
  if (!s.p || s.len < 0 || !name || !name[0] || !value) return kXmlBadArgs;
  int pos = 0;
  XmlTag tag;
  // Comments and declarations before the first tag are skipped; an end tag or CDATA section coming
  // first gives kXmlNoAttribute.
  if (!Xml_NextTag(s, &pos, &tag) || (tag.kind != kXmlStart && tag.kind != kXmlEmpty))
    return kXmlNoAttribute;
  bool empty = false;
  bool found = false;
  ScanAttributes(s, tag.name_start + tag.name_len, &empty, [&](const Attribute& a) {
    if (SpanEqualsText(s.p + a.name_start, a.name_len, name)) {
      *value = XmlSpan{s.p + a.value_start, a.value_len};
      found = true;
      // Returning false stops the scan at the first attribute of that name.
      return false;
    }
    return true;
  });
  return found ? 0 : kXmlNoAttribute;
}

int Xml_FindElement(const XmlSpan& s, const char16_t* name, const char16_t* attr,
                    const char16_t* value, int n, XmlSpan* outer, XmlSpan* inner, int depth) {
  if (!s.p || s.len < 0 || !name || !name[0] || (!outer && !inner)) return kXmlBadArgs;
  int cur = 0;     // depth of the position between tags
  int open = 0;    // matching elements open at the wanted depth
  int count = 0;   // matching elements completed before the wanted one
  int outer_start = 0, inner_start = 0;
  int pos = 0;
  XmlTag tag;
  while (Xml_NextTag(s, &pos, &tag)) {
    if (tag.kind == kXmlCData) continue;
    // Tags away from the wanted depth only move `cur`. An end tag at depth 0 here means the
    // outermost element closed before any match was found deeper down.
    if (cur != depth) {
      if (tag.kind == kXmlStart) {
        ++cur;
      } else if (tag.kind == kXmlEnd) {
        if (cur == 0) return kXmlNotFound;
        --cur;
      }
      continue;
    }
    bool match = TagMatches(s, tag, name, attr, value);
    // A matching start tag raises `open` instead of `cur`, so tags inside it are still seen at the
    // wanted depth. A nested element of the same name raises `open` again, but only the outermost
    // one records the start positions.
    if (tag.kind == kXmlStart) {
      if (!match) {
        ++cur;
        continue;
      }
      if (open++ == 0) {
        outer_start = tag.lt;
        inner_start = tag.gt + 1;
      }
    } else if (tag.kind == kXmlEmpty) {
      // An empty matching tag inside an open match is part of that match's content and is not
      // counted.
      if (!match || open > 0) continue;
      if (count++ == n) {
        if (outer) *outer = XmlSpan{s.p + tag.lt, tag.gt + 1 - tag.lt};
        if (inner) *inner = XmlSpan{s.p + tag.gt + 1, 0};
        return 0;
      }
    } else {
      // At the wanted depth an end tag must close an open matching element; any other end tag ends
      // the search.
      if (!match || open == 0) return kXmlNotFound;
      if (--open > 0) continue;
      // Example: "<r><i/><i></i></r>" at depth 1 with n = 1. "<r>" raises `cur` to 1, "<i/>" is
      // match 0, and "</i>" completes match 1, whose inner span is empty.
      if (count++ == n) {
        if (outer) *outer = XmlSpan{s.p + outer_start, tag.gt + 1 - outer_start};
        if (inner) {
          *inner = XmlSpan{s.p + inner_start, tag.lt - inner_start};
          XmlSpan_Trim(inner);
        }
        return 0;
      }
    }
  }
  return open > 0 ? kXmlUnclosed : kXmlNotFound;
}

int Xml_FindRootElement(const XmlSpan& s, const char16_t* name, const char16_t* attr,
                        const char16_t* value, int n, XmlSpan* outer, XmlSpan* inner) {
  return Xml_FindElement(s, name, attr, value, n, outer, inner, 0);
}

int Xml_WideCompareN(const char16_t* a, const char16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    // A terminator reached in both strings ends the compare before n units.
    if (a[i] == 0) return 0;
  }
  return 0;
}

char16_t* Xml_WideCopyN(char16_t* out, const char16_t* in, size_t n) {
  return WideCopyN(out, in, static_cast<int>(n < INT_MAX ? n : INT_MAX));
}

int64_t WideToLong(const XmlSpan& s) {
  if (!s.p || s.len <= 0) return 0;
  // The 19-unit limit covers blanks and the sign as well as the digits.
  int len = s.len < 19 ? s.len : 19;
  auto at = [&](int i) { return static_cast<unsigned char>(s.p[i] & 0xFF); };
  int i = 0;
  while (i < len && IsBlank(at(i))) ++i;
  bool negative = false;
  if (i < len && (at(i) == '-' || at(i) == '+')) negative = at(i++) == '-';
  // Accumulate as a negative number, whose range holds the most negative value too.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  bool saturated = false;
  for (; i < len && at(i) >= '0' && at(i) <= '9'; ++i) {
    int d = at(i) - '0';
    // The check runs before multiplying, so v never passes the minimum. For "9223372036854775808",
    // v reaches -922337203685477580, which equals (kMin + 8) / 10, so the last step lands exactly
    // on kMin; a positive number then returns the maximum.
    if (v < (kMin + d) / 10) {
      saturated = true;
      break;
    }
    v = v * 10 - d;
  }
  if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
  if (negative) return v;
  return v == kMin ? std::numeric_limits<int64_t>::max() : -v;
}
