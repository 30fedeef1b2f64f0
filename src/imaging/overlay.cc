#include "imaging/overlay.h"

#include <cctype>
#include <charconv>

#include "imaging/picture_draw.h"
#include "netenginer/wide_text.h"

namespace tess {

namespace {

constexpr size_t kValueMax = 255;
constexpr size_t kTagMax = 63;
constexpr size_t kNameMax = 511;
constexpr std::string_view kOverlayMark = "<overlay=";
// Folder names of the vault and of locked sources carry parentheses of their own.
constexpr std::string_view kVaultMarks[] = {"[({+})]", "($=-=$)"};

// Cuts a UTF-8 text to at most `max` bytes without splitting a character.
std::string CutUtf8(std::string_view s, size_t max) {
  return std::string(s.substr(0, Utf8CutLength(s.data(), s.size(), max)));
}

bool IsKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The length of the vault folder mark at `text[at]`, or 0.
size_t VaultMarkAt(std::string_view text, size_t at) {
  for (std::string_view mark : kVaultMarks)
    if (text.substr(at, mark.size()) == mark) return mark.size();
  return 0;
}

// Where the value that begins at `begin` (just after its "=(") ends: at the ')' that closes it,
// nested parentheses counted from the value's second character on; once the value has passed
// a vault mark (whose own parentheses never count), at the first ')' after it. npos: unclosed.
size_t ValueEnd(std::string_view text, size_t begin) {
  int depth = 1;
  bool vault = false;
  for (size_t i = begin; i < text.size();) {
    if (const size_t mark = VaultMarkAt(text, i)) {
      vault = true;
      i += mark;
      continue;
    }
    if (i > begin && text[i] == ')' && (vault || --depth == 0)) return i;
    if (i > begin && text[i] == '(' && !vault) ++depth;
    ++i;
  }
  return std::string_view::npos;
}

int64_t ToInt(const std::string& s, int base) {
  int64_t v = 0;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  std::from_chars(s.data() + i, s.data() + s.size(), v, base);
  return v;
}

std::vector<std::string> Values(std::string_view text, std::string_view key, int count) {
  auto value = ParseOverlayOption(text, key);
  return value ? SplitOverlayValues(*value, count) : std::vector<std::string>{};
}

Rect RectOf(const std::vector<std::string>& v) {
  if (v.size() < 4) return {};
  return {static_cast<int>(ToInt(v[0], 10)), static_cast<int>(ToInt(v[1], 10)),
          static_cast<int>(ToInt(v[2], 10)), static_cast<int>(ToInt(v[3], 10))};
}

bool LoadRegistered(ImageView& view, uint32_t id, uint32_t bytes) {
  auto blob = FindOverlayPicture(id);
  if (!blob || blob->empty() || blob->size() != bytes) return false;
  return ImageView_Load(view, blob->data(), blob->size(), true);
}

void DrawOverlay(ImageView& view, Canvas& canvas, const FitRect& cover_fit, float cover_scale) {
  OverlayState& o = view.overlay;
  if (!ImageView_Load(view, o.overlay, true) && !LoadRegistered(view, o.default_id, o.default_bytes))
    return;
  // The cover's own fit scale. (Rounding it down to a whole number, as once done, lost the
  // overlay and the tag whenever the cell was smaller than the cover.)
  const float k = cover_scale;
  const int box_w = static_cast<int>(static_cast<float>(o.image_rect.width()) * k);
  const int box_h = static_cast<int>(static_cast<float>(o.image_rect.height()) * k);
  view.zoom_mode = 2;
  FitRect fit = ImageView_FitRect(view, box_w, box_h, view.picture->Width(), view.picture->Height());
  ImageView_StretchDraw(view, nullptr, canvas,
                        cover_fit.x + static_cast<int>(k * static_cast<float>(o.image_rect.left)),
                        cover_fit.y + static_cast<int>(k * static_cast<float>(o.image_rect.top)),
                        fit.width, fit.height, false);
  view.picture->Destroy();
  if (o.tag.empty()) return;
  auto scaled = [k](int v) { return static_cast<int>(static_cast<float>(v) * k); };
  const Rect text{cover_fit.x + scaled(o.text_rect.left), cover_fit.y + scaled(o.text_rect.top),
                  cover_fit.x + scaled(o.text_rect.right), cover_fit.y + scaled(o.text_rect.bottom)};
  canvas.DrawText(o.tag, text, o.text_colour, o.font_height, true);
}

}  // namespace

std::optional<std::string> ParseOverlayOption(std::string_view text, std::string_view key) {
  if (key.empty()) return std::nullopt;
  // Keys stand only where a key can stand: the word just before a "=(" that lies outside every
  // value. A path, tag or other value that holds a key's name is never read as that key.
  size_t from = 0;
  for (size_t at = text.find("=("); at != std::string_view::npos; at = text.find("=(", from)) {
    size_t start = at;
    while (start > from && IsKeyChar(text[start - 1])) --start;
    const size_t begin = at + 2;
    const size_t end = ValueEnd(text, begin);
    if (end == std::string_view::npos) return std::nullopt;
    if (text.substr(start, at - start) == key) return CutUtf8(text.substr(begin, end - begin), kValueMax);
    from = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> SplitOverlayValues(const std::string& value, int count) {
  std::vector<std::string> pieces;
  if (count <= 0) return pieces;
  size_t from = 0;
  while (static_cast<int>(pieces.size()) < count - 1) {
    size_t comma = value.find(',', from);
    if (comma == std::string::npos) break;
    pieces.push_back(value.substr(from, comma - from));
    from = comma + 1;
  }
  pieces.push_back(value.substr(from));
  return pieces;
}

bool ImageView_ParseOverlay(ImageView& view, std::string_view name) {
  OverlayState& o = view.overlay;
  const std::string text = CutUtf8(name, kNameMax);
  if (text.find(kOverlayMark) == std::string::npos) {
    o.overlay.clear();
    o.tag.clear();
    return false;
  }
  auto cover = Values(text, "cover", 4);
  o.cover_id = cover.size() >= 2 ? static_cast<uint32_t>(ToInt(cover[0], 16)) : 0;
  o.cover_bytes = cover.size() >= 2 ? static_cast<uint32_t>(ToInt(cover[1], 10)) : 0;
  auto fallback = Values(text, "default", 4);
  o.default_id = fallback.size() >= 2 ? static_cast<uint32_t>(ToInt(fallback[0], 16)) : 0;
  o.default_bytes = fallback.size() >= 2 ? static_cast<uint32_t>(ToInt(fallback[1], 10)) : 0;
  o.image_rect = RectOf(Values(text, "imagerect", 4));
  o.text_rect = RectOf(Values(text, "textrect", 4));
  auto colour = Values(text, "textcolor", 4);
  o.text_colour = colour.empty() ? 0 : static_cast<uint32_t>(ToInt(colour[0], 10)) & 0x00FFFFFF;
  auto height = Values(text, "fontheight", 4);
  o.font_height = height.empty() ? 0 : static_cast<int>(ToInt(height[0], 10));
  auto tag = ParseOverlayOption(text, "tag");
  o.tag = tag ? CutUtf8(*tag, kTagMax) : std::string();
  auto path = ParseOverlayOption(text, "overlay");
  o.overlay = path ? *path : std::string();
  return true;
}

std::unique_ptr<Canvas> ImageView_MakeOverlayThumb(ImageView& view, const std::string& name,
                                                   bool gallery_entry, int& picture_width,
                                                   int& picture_height) {
  OverlayState& o = view.overlay;
  const bool spec = gallery_entry && ImageView_ParseOverlay(view, name);
  const CImageLibraryImpl* pic = view.picture.get();
  if (spec) {
    if (o.cover_id == 0) return nullptr;
    if (o.cover && o.cover->IsValid() && o.cached_cover_id == o.cover_id) {
      pic = o.cover.get();
    } else {
      if (!LoadRegistered(view, o.cover_id, o.cover_bytes)) return nullptr;
      o.cover = std::make_unique<CImageLibraryImpl>(*view.picture);
      o.cached_cover_id = o.cover_id;
    }
  } else if (!ImageView_Load(view, name, true)) {
    return nullptr;
  }
  picture_width = pic->source_jpeg_width ? pic->source_jpeg_width : pic->Width();
  picture_height = pic->source_jpeg_height ? pic->source_jpeg_height : pic->Height();
  view.zoom_mode = 1;
  const FitRect fit = ImageView_FitRect(view, view.view_width, view.view_height, pic->Width(), pic->Height());
  const float cover_scale = view.scale;
  auto canvas = ImageView_RenderDib(view, fit, pic);
  view.picture->Destroy();
  if (canvas && spec && !o.overlay.empty()) DrawOverlay(view, *canvas, fit, cover_scale);
  return canvas;
}

}  // namespace tess
