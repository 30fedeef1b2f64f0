// PNG through libpng: palette pictures stay 1/4/8-bit with their palette (2-bit ones become
// 4-bit), grey becomes an 8-bit grey palette, colour 24-bit; tRNS and alpha channels become the
// transparent colour or the alpha plane; 16-bit samples are cut to 8.
//
// libpng reports errors by longjmp, so the functions that call it hold no C++ objects with
// destructors; buffers live in the caller's frame.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

void ReadFromMemory(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (n > src->remaining()) png_error(png, "truncated");
  src->Read(out, n);
}

void QuietWarning(png_structp, png_const_charp) {}

void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct PngRead {
  Picture* pic = nullptr;
  bool direct = false;             // rows decoded straight into the picture's bitmap
  std::vector<uint8_t> pixels;     // otherwise: rows top-down after the transformations below
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  int color_type = 0, bit_depth = 0, channels = 0;
  std::vector<RgbQuad> palette;
  std::vector<uint8_t> trns_alpha;  // per palette entry
  bool has_trns_color = false;
  png_color_16 trns_color{};
  const char* error = nullptr;
};

// All libpng calls live here; `out` owns the buffers so that a longjmp leaks nothing.
bool ReadPngCore(png_structp png, png_infop info, MemorySource* src, PngRead* out) {
  if (setjmp(png_jmpbuf(png))) {
    if (!out->error) out->error = "PNG: corrupt or truncated data";
    return false;
  }
  png_set_read_fn(png, src, ReadFromMemory);
  // libpng's own size limit is lifted so that the check below reports oversized pictures.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, 64u << 20);
  // Ancillary chunks the picture has no use for are skipped unread, whatever length they state:
  // libpng would otherwise allocate (and for compressed texts inflate) that much before it
  // notices that the file ends.
  static constexpr png_byte kSkipped[] =
      "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, static_cast<int>(sizeof kSkipped / 5));
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_read_info(png, info);
  png_get_IHDR(png, info, &out->width, &out->height, &out->bit_depth, &out->color_type, nullptr,
               nullptr, nullptr);
  // Checked at 32 bits: pictures with alpha are read through a 4-byte buffer.
  if (const char* error = PictureSizeError(out->width, out->height, 32)) {
    out->error = error;
    return false;
  }
  if (out->color_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp colors = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colors, &count)) {
      for (int i = 0; i < count; ++i) {
        out->palette.push_back(RgbQuad{colors[i].blue, colors[i].green, colors[i].red, 0});
      }
    }
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    if (png_get_tRNS(png, info, &alpha, &alpha_count, nullptr) && alpha) {
      out->trns_alpha.assign(alpha, alpha + alpha_count);
    }
    if (out->bit_depth == 2) png_set_packing(png);
  } else {
    png_color_16p color = nullptr;
    if (png_get_tRNS(png, info, nullptr, nullptr, &color) && color) {
      out->has_trns_color = true;
      out->trns_color = *color;
    }
    if (out->bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (out->bit_depth == 16) png_set_strip_16(png);
    if (out->color_type & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->channels = png_get_channels(png, info);
  // Pictures without an alpha channel decode straight into the bottom-up rows of the picture
  // (libpng already gives BGR and 1/4/8-bit indices in the bitmap's packing); the others go
  // through a buffer and are split into colour and alpha afterwards.
  const bool palette = out->color_type == PNG_COLOR_TYPE_PALETTE;
  const bool gray = !(out->color_type & PNG_COLOR_MASK_COLOR);
  int bpp = 24;
  if (palette) bpp = out->bit_depth == 1 ? 1 : out->bit_depth <= 4 ? 4 : 8;
  else if (gray) bpp = 8;
  out->direct = !(out->color_type & PNG_COLOR_MASK_ALPHA) && !(palette && out->bit_depth == 2);
  if (!out->pic->Create(static_cast<int>(out->width), static_cast<int>(out->height), bpp)) return false;
  out->rows.resize(out->height);
  if (out->direct) {
    for (png_uint_32 y = 0; y < out->height; ++y) out->rows[y] = out->pic->Bits(static_cast<int>(out->height - 1 - y));
  } else {
    const size_t rowbytes = png_get_rowbytes(png, info);
    out->pixels.resize(rowbytes * out->height);
    for (png_uint_32 y = 0; y < out->height; ++y) out->rows[y] = out->pixels.data() + rowbytes * y;
  }
  png_read_image(png, out->rows.data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePng(Picture& pic, const uint8_t* data, size_t size) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return Fail(pic, "PNG: no PNG signature");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  if (!png) return Fail(pic, kPictureErrorMemory);
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Fail(pic, kPictureErrorMemory);
  }
  MemorySource src{data, size};
  PngRead read;
  read.pic = &pic;
  const bool ok = ReadPngCore(png, info, &src, &read);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return read.error ? Fail(pic, read.error) : false;

  const int w = static_cast<int>(read.width), h = static_cast<int>(read.height);
  const bool palette = read.color_type == PNG_COLOR_TYPE_PALETTE;
  const bool gray = !(read.color_type & PNG_COLOR_MASK_COLOR);
  const bool alpha = read.color_type & PNG_COLOR_MASK_ALPHA;

  if (palette) {
    pic.SetPalette(read.palette.data(), static_cast<int>(read.palette.size()));
    // One fully transparent entry and the rest opaque is a transparent index; anything else
    // needs the alpha plane.
    int clear = -1, clear_count = 0;
    bool partial = false;
    for (size_t i = 0; i < read.trns_alpha.size(); ++i) {
      if (read.trns_alpha[i] == 0) clear = static_cast<int>(i), ++clear_count;
      else if (read.trns_alpha[i] != 255) partial = true;
    }
    if (clear_count == 1 && !partial) pic.SetTransparentIndex(clear);
    else if (clear_count > 0 || partial) pic.AlphaCreate();
  } else if (alpha) {
    pic.AlphaCreate();
  } else if (read.has_trns_color) {
    const int shift = read.bit_depth == 16 ? 8 : 0;
    if (gray) {
      int v = read.trns_color.gray >> shift;
      if (read.bit_depth < 8) v = v * 255 / ((1 << read.bit_depth) - 1);
      pic.SetTransparentIndex(v);
    } else {
      pic.SetTransparentColor(RgbQuad{static_cast<uint8_t>(read.trns_color.blue >> shift),
                                      static_cast<uint8_t>(read.trns_color.green >> shift),
                                      static_cast<uint8_t>(read.trns_color.red >> shift), 0});
    }
  }
  for (int fy = 0; fy < h; ++fy) {
    const int y = h - 1 - fy;
    const uint8_t* src_row = read.rows[fy];
    if (palette) {
      if (!read.direct) {
        for (int x = 0; x < w; ++x) pic.SetPixelIndex(x, y, src_row[x]);  // 2-bit, unpacked to bytes
      }
      if (pic.HasAlpha()) {
        uint8_t* a = pic.AlphaBits() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
          const uint8_t index = pic.GetPixelIndex(x, y);
          a[x] = index < read.trns_alpha.size() ? read.trns_alpha[index] : 255;
        }
      }
      continue;
    }
    if (read.direct) continue;
    // Grey or colour with alpha.
    uint8_t* dst = pic.Bits(y);
    uint8_t* a = pic.AlphaBits() + static_cast<size_t>(y) * w;
    const int n = read.channels;
    if (gray) {
      for (int x = 0; x < w; ++x, src_row += n) dst[x] = src_row[0], a[x] = src_row[1];
    } else {
      for (int x = 0; x < w; ++x, src_row += n, dst += 3) {
        dst[0] = src_row[0];
        dst[1] = src_row[1];
        dst[2] = src_row[2];
        a[x] = src_row[3];
      }
    }
  }
  return true;
}

namespace {

void WriteToVector(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

void FlushNothing(png_structp) {}

bool WritePngCore(png_structp png, png_infop info, std::vector<uint8_t>* out,
                  const Picture* pic, png_bytepp rows, const png_color* palette, int colors,
                  const png_byte* trns, int trns_count, const png_color_16* trns_color, int color_type,
                  int depth) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, WriteToVector, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pic->Width()), static_cast<png_uint_32>(pic->Height()),
               depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colors > 0) png_set_PLTE(png, info, palette, colors);
  if (trns_count > 0 || trns_color) png_set_tRNS(png, info, trns, trns_count, trns_color);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

bool EncodePng(const Picture& pic, std::vector<uint8_t>& out) {
  const int w = pic.Width(), h = pic.Height();
  const bool indexed = pic.Bpp() < 24;
  const bool alpha = pic.HasAlpha();
  int color_type, depth = 8;
  size_t channels;
  std::vector<png_color> palette;
  std::vector<png_byte> trns;
  if (indexed && !alpha) {
    color_type = PNG_COLOR_TYPE_PALETTE;
    depth = pic.Bpp();
    channels = 1;
    for (int i = 0; i < pic.PaletteSize(); ++i) {
      const RgbQuad c = pic.PaletteColor(i);
      palette.push_back(png_color{c.red, c.green, c.blue});
    }
    if (pic.TransparentIndex() >= 0) {
      trns.assign(static_cast<size_t>(pic.TransparentIndex()) + 1, 255);
      trns.back() = 0;
    }
  } else {
    color_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    channels = alpha ? 4 : 3;
  }
  // A transparent colour of a true-colour picture without alpha plane becomes tRNS.
  png_color_16 trns_color{};
  const bool keyed = !indexed && !alpha && pic.HasTransparentColor();
  if (keyed) {
    const RgbQuad t = pic.TransparentColor();
    trns_color.red = t.red;
    trns_color.green = t.green;
    trns_color.blue = t.blue;
  }
  const size_t row_bytes = indexed && !alpha ? (static_cast<size_t>(w) * depth + 7) / 8 : w * channels;
  std::vector<uint8_t> pixels(row_bytes * h);
  std::vector<png_bytep> rows(h);
  for (int fy = 0; fy < h; ++fy) {
    const int y = h - 1 - fy;
    uint8_t* dst = pixels.data() + row_bytes * fy;
    rows[fy] = dst;
    if (indexed && !alpha) {
      std::memcpy(dst, pic.Bits(y), row_bytes);
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const RgbQuad c = pic.GetPixelColor(x, y, true);
      uint8_t* p = dst + x * channels;
      p[0] = c.red;
      p[1] = c.green;
      p[2] = c.blue;
      if (alpha) p[3] = c.alpha;
    }
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  out.clear();
  const bool ok = WritePngCore(png, info, &out, &pic, rows.data(), palette.data(),
                               static_cast<int>(palette.size()), trns.data(),
                               static_cast<int>(trns.size()), keyed ? &trns_color : nullptr, color_type,
                               depth);
  png_destroy_write_struct(&png, &info);
  if (!ok) out.clear();
  return ok;
}

}  // namespace tess::codec
