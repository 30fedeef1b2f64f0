// URL pattern sets of the parser plug-in.
#pragma once

#include "tessaryn_plugin.h"

namespace tess_parser {

// Index of the first pattern of set->lists[0] that matches the whole URL, or -1. Patterns are
// shell globs ("*" also crosses "/"); the option lists carry nothing this matcher needs.
int MatchUrl(const TessPatternSet* set, const char* url);

}  // namespace tess_parser
