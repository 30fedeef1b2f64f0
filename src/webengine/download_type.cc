#include "webengine/download_type.h"

#include <strings.h>

#include <cctype>
#include <cstdint>

#include "platform/image/picture.h"
#include "platform/image/picture_types.h"
#include "store/save_name.h"

namespace {

// Enough bytes for every signature the picture types open with, an ISO media file's brands
// included.
constexpr std::size_t kSignatureBytes = 32;

enum class Markup { kNone, kUndecided, kPage, kSvg };

// A UTF-16 head as its ASCII characters (any other unit becomes '?'), so that a page sent in
// UTF-16 is told as one sent in ASCII; any other head as it is.
std::string Narrowed(std::string_view head) {
  const bool le = head.substr(0, 2) == "\xFF\xFE";
  const bool be = head.substr(0, 2) == "\xFE\xFF";
  if (!le && !be) return std::string(head);
  std::string out;
  for (std::size_t i = 2; i + 1 < head.size(); i += 2) {
    const unsigned char low = static_cast<unsigned char>(head[le ? i : i + 1]);
    const unsigned char high = static_cast<unsigned char>(head[le ? i + 1 : i]);
    out += high == 0 && low < 0x80 ? static_cast<char>(low) : '?';
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '-' || c == '_' || c == '.';
}

// Whether the text opens as markup (after a byte-order mark and blanks, "<" and a comment, a
// processing instruction such as the XML prolog, a doctype or a tag), and if so whether its
// first element is an SVG root. Undecided while the text ends before its first element does
// and more may follow.
Markup ScanMarkup(std::string_view t, bool whole) {
  const Markup short_of_root = whole ? Markup::kPage : Markup::kUndecided;
  std::size_t i = t.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (i < t.size() && IsBlank(t[i])) ++i;
  if (i + 1 >= t.size()) return whole ? Markup::kNone : Markup::kUndecided;
  const char after = t[i + 1];
  if (t[i] != '<' || !(after == '!' || after == '?' || after == '/' || IsNameStart(after))) return Markup::kNone;
  while (true) {
    while (i < t.size() && IsBlank(t[i])) ++i;
    if (i >= t.size()) return short_of_root;
    std::string_view rest = t.substr(i);
    std::string_view close;
    if (rest.substr(0, 4) == "<!--") close = "-->";
    else if (rest.substr(0, 2) == "<?") close = "?>";
    else if (rest.substr(0, 2) == "<!") close = rest.find('[') < rest.find('>') ? "]>" : ">";
    if (close.empty()) break;
    std::size_t end = t.find(close, i + 2);
    if (end == std::string_view::npos) return short_of_root;
    i = end + close.size();
  }
  if (t[i] != '<' || i + 1 >= t.size() || !IsNameStart(t[i + 1])) return Markup::kPage;
  std::size_t end = i + 1;
  while (end < t.size() && IsNameChar(t[end])) ++end;
  if (end == t.size() && !whole) return Markup::kUndecided;
  std::string_view name = t.substr(i + 1, end - i - 1);
  return name.size() == 3 && strncasecmp(name.data(), "svg", 3) == 0 ? Markup::kSvg : Markup::kPage;
}

// The types under which markup is a page and no picture; none counts as one of them.
bool IsPageType(std::string_view content_type) {
  while (!content_type.empty() && IsBlank(content_type.front())) content_type.remove_prefix(1);
  content_type = content_type.substr(0, content_type.find_first_of("; \t"));
  if (content_type.empty()) return true;
  for (std::string_view page : {"text/html", "text/xml", "application/xhtml+xml", "application/xml"})
    if (content_type.size() == page.size() && strncasecmp(content_type.data(), page.data(), page.size()) == 0)
      return true;
  return false;
}

DownloadType Stored(std::string suffix) { return DownloadType{true, std::move(suffix), {}}; }
DownloadType StoredByBytes(std::string suffix) { return DownloadType{true, std::move(suffix), {}, true}; }
DownloadType Refused(std::string why) { return DownloadType{true, {}, std::move(why)}; }

}  // namespace

DownloadType JudgeDownloadType(std::string_view url, std::string_view head,
                               std::string_view content_type, bool whole) {
  if (head.size() < kSignatureBytes && !whole) return {};
  const std::string path_suffix = SavePathSuffix(url);
  const int named = tess::PictureTypeByExtension(path_suffix);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  // A picture the decoders read keeps the suffix its address gives it when that names its type
  // (".jpeg" stays), else takes its type's own.
  if (int type = tess::PictureTypeBySignature(bytes, head.size()))
    return StoredByBytes(named == type ? path_suffix : tess::PictureTypeExtension(type));
  if (const char* extension = tess::UndecodedPictureExtension(bytes, head.size())) return StoredByBytes(extension);
  switch (ScanMarkup(Narrowed(head), whole)) {
    case Markup::kUndecided: return {};
    case Markup::kSvg: return StoredByBytes(".svg");
    case Markup::kPage:
      // Markup is never the picture its address names, whatever type it was sent as.
      if (IsPageType(content_type) || named != tess::kPictureUnknown) return Refused("an HTML page");
      break;
    case Markup::kNone: break;
  }
  // Bytes without a signature: a picture of a format that opens with none (TGA, WBMP), as the
  // address or the Content-Type says, or whatever the address's suffix names.
  if (tess::PictureTypeHasNoSignature(named)) return Stored(path_suffix);
  const int typed = tess::PictureTypeByMediaType(content_type);
  if (named == tess::kPictureUnknown && tess::PictureTypeHasNoSignature(typed))
    return Stored(tess::PictureTypeExtension(typed));
  return Stored(path_suffix);
}
