// Feeds arbitrary UTF-16 text to every entry of the XML scanner; the scanner must stay inside
// the span and every span it returns must lie inside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dorovor/xmlparser.h"

namespace {

void CheckInside(const XmlSpan& whole, const XmlSpan& part) {
  if (part.len < 0 || part.p < whole.p || part.p + part.len > whole.p + whole.len) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> text(size / 2);
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  XmlSpan doc{text.empty() ? u"" : text.data(), static_cast<int>(text.size())};

  int pos = 0;
  XmlTag tag;
  while (Xml_NextTag(doc, &pos, &tag)) {
    if (tag.lt < 0 || tag.gt >= doc.len || tag.lt > tag.gt || pos > doc.len) std::abort();
  }
  static const char16_t* const kNames[] = {u"Cert", u"Item", u"b", u"Data"};
  for (const char16_t* name : kNames) {
    for (int depth = 0; depth < 3; ++depth) {
      XmlSpan outer, inner, value;
      if (Xml_FindElement(doc, name, u"Name", u"x", 0, &outer, &inner, depth) == 0 ||
          Xml_FindElement(doc, name, nullptr, nullptr, depth, &outer, &inner, depth) == 0) {
        CheckInside(doc, outer);
        CheckInside(doc, inner);
        if (Xml_GetAttribute(outer, u"URL", &value) == 0) {
          CheckInside(doc, value);
          WideToLong(value);
        }
      }
    }
  }
  WideToLong(doc);
  XmlSpan trimmed = doc;
  XmlSpan_Trim(&trimmed);
  return 0;
}
