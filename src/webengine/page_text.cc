/*
 * Turns a UTF-16 page into UTF-8 text and rewrites its Content-Type to name UTF-8, leaving any
 * other page and its header untouched. The byte order comes from a leading byte-order mark, or
 * failing that from the charset label in the Content-Type.
 */
#include "webengine/page_text.h"

#include <strings.h>

#include <cstdint>

#include "charset_label.h"
#include "netenginer/wide_text.h"

namespace {

enum class Order { kNone, kLittle, kBig };

// The labels browsers read as UTF-16, and the byte order each stands for.
Order OrderOfLabel(const std::string& label) {
  for (const char* le : {"utf-16", "utf-16le", "ucs-2", "unicode", "csunicode", "iso-10646-ucs-2", "unicodefeff"})
    if (strcasecmp(label.c_str(), le) == 0) return Order::kLittle;
  for (const char* be : {"utf-16be", "unicodefffe"})
    if (strcasecmp(label.c_str(), be) == 0) return Order::kBig;
  return Order::kNone;
}

}  // namespace

bool Utf16PageToUtf8(std::string_view page, std::string* text, std::string* content_type) {
  Order order = Order::kNone;
  std::size_t start = 0;
  // A byte-order mark decides over the header, a UTF-8 one too.
  if (page.substr(0, 2) == "\xFF\xFE") order = Order::kLittle, start = 2;
  else if (page.substr(0, 2) == "\xFE\xFF") order = Order::kBig, start = 2;
  else if (page.substr(0, 3) != "\xEF\xBB\xBF") order = OrderOfLabel(tess_charset::CharsetLabel(*content_type));
  if (order == Order::kNone) return false;
  std::u16string wide;
  wide.reserve((page.size() - start) / 2);
  // Bytes are read in pairs from after any mark, and an odd last byte is dropped; little-endian
  // bytes 48 00 and big-endian bytes 00 48 both give unit 0x0048.
  for (std::size_t i = start; i + 1 < page.size(); i += 2) {
    const auto a = static_cast<std::uint8_t>(page[i]), b = static_cast<std::uint8_t>(page[i + 1]);
    char16_t unit = order == Order::kLittle ? static_cast<char16_t>(a | b << 8) : static_cast<char16_t>(b | a << 8);
    // A zero would end the text early.
    wide.push_back(unit == 0 ? u'\uFFFD' : unit);
  }
  text->clear();
  if (!wide.empty()) {
    // The first call, with no buffer, gives the length n; the second fills text of exactly n
    // bytes.
    const int n = WideToAnsi(wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    text->resize(static_cast<std::size_t>(n));
    WideToAnsi(wide.data(), static_cast<int>(wide.size()), text->data(), n);
  }
  std::string_view media = *content_type;
  // Parameters after ';' and trailing spaces are cut, so "text/html; charset=utf-16" becomes
  // "text/html; charset=UTF-8"; an empty media type becomes text/html.
  media = media.substr(0, media.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  *content_type = std::string(media.empty() ? std::string_view("text/html") : media) + "; charset=UTF-8";
  return true;
}
