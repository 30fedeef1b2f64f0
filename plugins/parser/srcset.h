// The addresses of an image candidate list, the value of a srcset attribute.
#pragma once

#include <string_view>
#include <vector>

namespace tess_parser {

// The URL of every candidate of the list, in order, read as browsers read the attribute: a
// candidate is a URL up to the next blank, then its descriptors up to a comma outside
// parentheses. A URL keeps its inner commas; commas that end it separate it from the next one.
// A candidate whose descriptors a browser refuses (an unknown one, two widths, a zero width,
// a height without a width...) is left out, as a browser never asks for it.
std::vector<std::string_view> SrcsetUrls(std::string_view srcset);

}  // namespace tess_parser
