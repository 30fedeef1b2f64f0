// How a link's text on a page becomes the absolute address of what it points to.
#pragma once

#include <string>
#include <string_view>

namespace tess_parser {

// The link with every byte that cannot stand raw in an address percent-encoded, as browsers
// do: blanks and other controls, non-ASCII bytes (the page's UTF-8) and " < > ` { }. Tabs and
// line breaks inside a link are dropped. Existing escapes, "%2F" too, stay as written.
std::string EscapeLink(std::string_view link);

// The reference resolved against the absolute base address (RFC 3986, section 5.2), with its
// dot segments removed. Nothing is decoded, so an escaped "/" never turns into a separator.
// Both texts should have been escaped with EscapeLink.
std::string ResolveLink(std::string_view reference, std::string_view base);

}  // namespace tess_parser
