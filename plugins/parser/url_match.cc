/*
 * Returns the position of the first non-empty glob in a set's first pattern list that matches the
 * whole URL under fnmatch with no flags, or -1.
 */
#include "url_match.h"

#include <fnmatch.h>

namespace tess_parser {

int MatchUrl(const TessPatternSet* set, const char* url) {
  if (set == nullptr || url == nullptr) return -1;
  const TessPatternList& patterns = set->lists[0];
  if (patterns.items == nullptr) return -1;
  for (size_t i = 0; i < patterns.count; ++i) {
    const char* text = patterns.items[i].text;
    if (text != nullptr && *text != '\0' && fnmatch(text, url, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace tess_parser
