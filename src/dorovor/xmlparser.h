#pragma once
// A small XML scanner over spans of an in-memory UTF-16 text. It copies nothing and allocates
// nothing: every result is a span into the caller's text. It checks only the nesting of the
// elements it walks; entities are not decoded. Reads never leave the given span, however the
// text is cut off.
//
// Threads: plain functions without state; any thread.
#include <cstddef>
#include <cstdint>

struct XmlSpan {
  const char16_t* p = nullptr;
  int len = 0;
};

inline constexpr int kXmlBadArgs = 2;
inline constexpr int kXmlNoAttribute = 0x20005;
inline constexpr int kXmlNotFound = 0x20006;  // also: an end tag where none was open
inline constexpr int kXmlUnclosed = 0x20003;  // the span ended inside a matching element

enum XmlTagKind { kXmlStart = 1, kXmlEnd = 2, kXmlEmpty = 3, kXmlCData = 4 };

// One scanned tag; positions are unit indices into `text`.
struct XmlTag {
  int kind = 0;
  XmlSpan text;
  int name_start = 0, name_len = 0;
  int attr_name_start = 0, attr_name_len = 0;    // the first attribute
  int attr_value_start = 0, attr_value_len = 0;  // without quotes, trailing blanks trimmed
  int cdata_start = 0, cdata_len = 0;
  int lt = 0;  // the tag's "<"
  int gt = 0;  // its ">"
};

// Removes blanks (units 1 to 32) from both ends; true when anything is left.
bool XmlSpan_Trim(XmlSpan* span);
bool XmlSpan_Equal(const XmlSpan& a, const XmlSpan& b);

// Finds the next tag at or after *pos and moves *pos past its ">". 1 found, 0 none.
int Xml_NextTag(const XmlSpan& span, int* pos, XmlTag* tag);

// The value of the attribute `name` in the first tag of the span: 0, kXmlNoAttribute or
// kXmlBadArgs.
int Xml_GetAttribute(const XmlSpan& span, const char16_t* name, XmlSpan* value);

// The n-th (from 0) element called `name` (and with attribute `attr` equal to `value` when
// both are given) whose start tag stands at `depth` of the span; the span's first start tag is
// depth 0. `outer` runs from the start tag's "<" to the end tag's ">"; `inner` is the trimmed
// content. Returns 0, kXmlBadArgs, kXmlNotFound or kXmlUnclosed.
int Xml_FindElement(const XmlSpan& span, const char16_t* name, const char16_t* attr,
                    const char16_t* value, int n, XmlSpan* outer, XmlSpan* inner, int depth);
int Xml_FindRootElement(const XmlSpan& span, const char16_t* name, const char16_t* attr,
                        const char16_t* value, int n, XmlSpan* outer, XmlSpan* inner);

// UTF-16 helpers with 16-bit units whatever the platform's wchar_t is.
int Xml_WideCompareN(const char16_t* a, const char16_t* b, size_t n);
char16_t* Xml_WideCopyN(char16_t* out, const char16_t* in, size_t n);
bool Xml_IsDigit(char16_t c);
bool Xml_IsAlpha(char16_t c);

// Parses a decimal number from at most the first 19 units of the span, looking only at each
// unit's low byte. Blanks and one sign may come first; the first non-digit ends the number.
// No digits give 0, and a number too big for 64 bits is clamped to the nearest limit.
int64_t WideToLong(const XmlSpan& span);
