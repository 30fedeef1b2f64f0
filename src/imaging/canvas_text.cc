// Text for Canvas through FreeType, with a CJK face found by fontconfig (Noto CJK on Debian).
// FreeType objects are not shared between threads, so every drawing thread keeps its own library
// and faces.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imaging/canvas.h"
#include "netenginer/wide_text.h"

namespace tess {

namespace {

struct FontFile {
  std::string path;
  int index = 0;
};

// The Song (serif) CJK face first, as the tags were designed for, then the sans face, then the
// fixed Debian paths when fontconfig finds nothing.
FontFile FindFont(bool bold) {
  FontFile found;
  // A private configuration, destroyed after the lookup, so the process keeps no fontconfig state.
  if (FcConfig* config = FcInitLoadConfigAndFonts()) {
    for (const char* family : {"Noto Serif CJK SC", "Noto Sans CJK SC"}) {
      FcPattern* pat = FcPatternCreate();
      FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
      FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
      FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
      FcConfigSubstitute(config, pat, FcMatchPattern);
      FcDefaultSubstitute(pat);
      FcResult result = FcResultNoMatch;
      FcPattern* match = FcFontMatch(config, pat, &result);
      FcChar8* file = nullptr;
      FcChar8* got_family = nullptr;
      if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
          FcPatternGetString(match, FC_FAMILY, 0, &got_family) == FcResultMatch &&
          std::string(reinterpret_cast<char*>(got_family)).find("CJK") != std::string::npos) {
        found.path = reinterpret_cast<char*>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &found.index);
      }
      if (match) FcPatternDestroy(match);
      FcPatternDestroy(pat);
      if (!found.path.empty()) break;
    }
    FcConfigDestroy(config);
    if (!found.path.empty()) return found;
  }
  const char* fixed[] = {
      bold ? "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc"
           : "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
      bold ? "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
           : "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
      "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};
  for (const char* path : fixed) {
    if (FILE* f = std::fopen(path, "rb")) {
      std::fclose(f);
      // Face 2 of the Noto CJK collections is the simplified-Chinese one.
      return {path, 2};
    }
  }
  return found;
}

class ThreadFonts {
 public:
  ThreadFonts() {
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
  }
  ~ThreadFonts() {
    for (FT_Face f : faces_)
      if (f) FT_Done_Face(f);
    if (library_) FT_Done_FreeType(library_);
  }

  // The face at the given cell height, or null when no font loads.
  FT_Face Get(int cell_height, bool bold) {
    int i = bold ? 1 : 0;
    if (!library_ || cell_height < 1) return nullptr;
    if (!tried_[i]) {
      tried_[i] = true;
      FontFile file = FindFont(bold);
      if (!file.path.empty() &&
          FT_New_Face(library_, file.path.c_str(), file.index, &faces_[i]) != 0 &&
          FT_New_Face(library_, file.path.c_str(), 0, &faces_[i]) != 0)
        faces_[i] = nullptr;
    }
    if (!faces_[i]) return nullptr;
    if (sizes_[i] != cell_height) {
      // A positive font height names the cell (ascent + descent), not the em square.
      FT_Size_RequestRec req{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, cell_height * 64, 0, 0};
      if (FT_Request_Size(faces_[i], &req) != 0) return nullptr;
      sizes_[i] = cell_height;
    }
    return faces_[i];
  }

 private:
  FT_Library library_ = nullptr;
  std::array<FT_Face, 2> faces_{};
  std::array<bool, 2> tried_{};
  std::array<int, 2> sizes_{};
};

ThreadFonts& Fonts() {
  thread_local ThreadFonts fonts;
  return fonts;
}

// UTF-8 to code points; a byte of a malformed sequence stands for itself, so nothing is lost
// silently.
std::vector<char32_t> Decode(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    char32_t cp;
    out.push_back(DecodeUtf8(s.data(), s.size(), &i, &cp) ? cp : static_cast<unsigned char>(s[at]));
  }
  return out;
}

int Advance(FT_Face face, char32_t cp) {
  if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) != 0) return 0;
  return static_cast<int>((face->glyph->advance.x + 32) >> 6);
}

int Width(FT_Face face, const std::vector<char32_t>& cps) {
  int w = 0;
  for (char32_t cp : cps) w += Advance(face, cp);
  return w;
}

}  // namespace

int MeasureText(std::string_view text, int cell_height, bool bold) {
  FT_Face face = Fonts().Get(cell_height, bold);
  return face ? Width(face, Decode(text)) : -1;
}

int Canvas::DrawText(std::string_view text, const Rect& rect, uint32_t colour, int cell_height,
                     bool bold) {
  FT_Face face = Fonts().Get(cell_height, bold);
  if (!face) return -1;
  std::vector<char32_t> cps = Decode(text);
  int width = Width(face, cps);
  if (width > rect.width()) {
    // End ellipsis: drop characters from the end until the rest and "..." fit.
    const std::vector<char32_t> dots = {'.', '.', '.'};
    int dots_w = Width(face, dots);
    while (!cps.empty() && Width(face, cps) + dots_w > rect.width()) cps.pop_back();
    cps.insert(cps.end(), dots.begin(), dots.end());
    width = Width(face, cps);
  }
  const int ascent = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
  const int descent = static_cast<int>((-face->size->metrics.descender + 32) >> 6);
  int pen_x = rect.left + (rect.width() - width) / 2;
  int baseline = rect.top + (rect.height() - (ascent + descent)) / 2 + ascent;
  const Rect clip{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width_),
                  std::min(rect.bottom, height_)};
  const uint32_t rgb = colour & 0x00FFFFFF;
  for (char32_t cp : cps) {
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    int gx = pen_x + g->bitmap_left, gy = baseline - g->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
      int y = gy + static_cast<int>(row);
      if (y < clip.top || y >= clip.bottom) continue;
      const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
      for (unsigned col = 0; col < bm.width; ++col) {
        int x = gx + static_cast<int>(col);
        if (x < clip.left || x >= clip.right) continue;
        unsigned cov = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((src[col >> 3] >> (7 - (col & 7))) & 1) * 255
                                                           : src[col];
        if (cov == 0) continue;
        uint32_t& d = Row(y)[x];
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          uint32_t dc = (d >> shift) & 0xFF, tc = (rgb >> shift) & 0xFF;
          out |= ((dc * (255 - cov) + tc * cov + 127) / 255) << shift;
        }
        // Text writes colour only; GDI leaves the alpha byte of a 32-bit surface at 0.
        d = out;
      }
    }
    pen_x += static_cast<int>((g->advance.x + 32) >> 6);
  }
  return width;
}

}  // namespace tess
