/*
 * Every lookup here scans the constant format table in row order and returns the first row that
 * matches, so row order decides which type wins when several rows could match. The try order is
 * built once from the rows marked for unnamed bytes. The magic test stands apart from the table
 * and knows only four formats. The undecoded-extension test recognises formats that have no row at
 * all. Nothing is written after start-up, so the lookups can run on any thread.
 */
#include "platform/image/picture_types.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "platform/image/codecs.h"
#include "platform/image/picture.h"

namespace tess {

using namespace std::string_view_literals;

namespace {

// The length test comes before the comparison, so a short buffer, or an offset past its end, gives
// false without reading beyond `count`.
bool Opens(const uint8_t* bytes, size_t count, std::string_view signature, size_t at = 0) {
  return count >= at + signature.size() && std::memcmp(bytes + at, signature.data(), signature.size()) == 0;
}

// Little-endian 16-bit read; callers check that the bytes exist before calling it.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool OpensAsJpeg(const uint8_t* b, size_t n) { return Opens(b, n, "\xFF\xD8\xFF"sv); }
bool OpensAsPng(const uint8_t* b, size_t n) { return Opens(b, n, "\x89PNG\r\n\x1A\n"sv); }
bool OpensAsGif(const uint8_t* b, size_t n) { return Opens(b, n, "GIF87a"sv) || Opens(b, n, "GIF89a"sv); }
// "BM" alone is not enough here: at least 14 bytes must be present.
bool OpensAsBmp(const uint8_t* b, size_t n) { return Opens(b, n, "BM"sv) && n >= 14; }

// The icon decoder reads icons and cursors; a directory lists one image at least.
bool OpensAsIco(const uint8_t* b, size_t n) {
  // Three header words are read: the first must be 0, the second 1 or 2, and the third must not be
  // 0.
  return n >= 6 && Le16(b) == 0 && (Le16(b + 2) == 1 || Le16(b + 2) == 2) && Le16(b + 4) != 0;
}

bool OpensAsTiff(const uint8_t* b, size_t n) {
  // Classic and BigTIFF headers, each in either byte order.
  return Opens(b, n, "II*\0"sv) || Opens(b, n, "MM\0*"sv) || Opens(b, n, "II+\0"sv) || Opens(b, n, "MM\0+"sv);
}

bool OpensAsMng(const uint8_t* b, size_t n) {
  return Opens(b, n, "\x8AMNG\r\n\x1A\n"sv) || Opens(b, n, "\x8BJNG\r\n\x1A\n"sv);
}

bool OpensAsJp2(const uint8_t* b, size_t n) { return Opens(b, n, "\0\0\0\x0CjP  \r\n\x87\n"sv); }
bool OpensAsJ2k(const uint8_t* b, size_t n) { return Opens(b, n, "\xFF\x4F\xFF\x51"sv); }
bool OpensAsRas(const uint8_t* b, size_t n) { return Opens(b, n, "\x59\xA6\x6A\x95"sv); }

// The metafile header the WMF decoder reads: placeable, or a plain header of a memory or disk
// metafile.
bool OpensAsWmf(const uint8_t* b, size_t n) {
  if (Opens(b, n, "\xD7\xCD\xC6\x9A"sv)) return true;
  // Without the placeable key, the first three words of a plain metafile header are checked.
  return n >= 6 && (Le16(b) == 1 || Le16(b) == 2) && Le16(b + 2) == 9 &&
         (Le16(b + 4) == 0x0100 || Le16(b + 4) == 0x0300);
}

bool OpensAsPcx(const uint8_t* b, size_t n) {
  // Four header bytes: the leading byte, a version of 0 or 2..5, an encoding of 0 or 1, and a bit
  // depth of 1, 2, 4 or 8.
  return n >= 4 && b[0] == 0x0A && (b[1] == 0 || (b[1] >= 2 && b[1] <= 5)) && b[2] <= 1 &&
         (b[3] == 1 || b[3] == 2 || b[3] == 4 || b[3] == 8);
}

bool OpensAsPgx(const uint8_t* b, size_t n) {
  if (!Opens(b, n, "PG"sv)) return false;
  // Blanks after "PG" are skipped. If they run to the end of the buffer, `Opens` fails at that
  // offset.
  size_t i = 2;
  while (i < n && (b[i] == ' ' || b[i] == '\t')) ++i;
  return Opens(b, n, "ML"sv, i) || Opens(b, n, "LM"sv, i);
}

bool OpensAsPnm(const uint8_t* b, size_t n) {
  // "P1" to "P6" must be followed by whitespace, so a longer word that merely begins with P and a
  // digit is refused.
  return n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
         (b[2] == ' ' || b[2] == '\t' || b[2] == '\r' || b[2] == '\n');
}

// The decoders that read frame 0 only whatever is asked.
template <bool (*Decode)(Picture&, const uint8_t*, size_t)>
bool OneFrame(Picture& pic, const uint8_t* data, size_t size, bool) {
  // The `all_frames` flag is dropped, so the wrapped decoder reads only what it reads anyway.
  return Decode(pic, data, size);
}

bool DecodeJp2File(Picture& pic, const uint8_t* data, size_t size, bool) {
  // Both JPEG 2000 entries call one decoder and differ only in the flag they pass.
  return codec::DecodeJpeg2000(pic, data, size, false);
}
bool DecodeJp2CodeStream(Picture& pic, const uint8_t* data, size_t size, bool) {
  return codec::DecodeJpeg2000(pic, data, size, true);
}

// In the order the decoders try them on bytes nothing tells; MNG only when its name says so.
constexpr PictureFormat kFormats[] = {
    {kPicturePng, {".png"}, OpensAsPng, {"image/png"}, OneFrame<codec::DecodePng>, true, {"png"}},
    {kPictureGif, {".gif"}, OpensAsGif, {"image/gif"}, codec::DecodeGif, true, {"gif"}},
    {kPictureBmp, {".bmp"}, OpensAsBmp, {"image/bmp", "image/x-ms-bmp"}, OneFrame<codec::DecodeBmp>, true, {"bmp"}},
    {kPictureJpeg, {".jpg", ".jpeg"}, OpensAsJpeg, {"image/jpeg", "image/pjpeg"}, OneFrame<codec::DecodeJpeg>, true,
     {"jpg", "jpeg", "jpe"}},
    {kPictureTiff, {".tif", ".tiff"}, OpensAsTiff, {"image/tiff"}, codec::DecodeTiff, true, {"tif", "tiff"}},
    {kPictureTga, {".tga"}, nullptr, {"image/x-tga", "image/x-targa", "image/tga"}, OneFrame<codec::DecodeTga>, true,
     {"tga"}},
    {kPictureIco, {".ico"}, OpensAsIco, {"image/x-icon", "image/vnd.microsoft.icon"}, OneFrame<codec::DecodeIco>, true,
     {"ico"}},
    {kPictureJp2, {".j2k", ".jp2"}, OpensAsJp2, {"image/jp2"}, DecodeJp2File, true, {"jp2", "j2k"}},
    {kPicturePcx, {".pcx"}, OpensAsPcx, {"image/x-pcx"}, OneFrame<codec::DecodePcx>, true, {"pcx"}},
    {kPictureWbmp, {".wbmp"}, nullptr, {"image/vnd.wap.wbmp"}, OneFrame<codec::DecodeWbmp>, true, {}},
    {kPictureWmf, {".wmf", ".emf"}, OpensAsWmf, {"image/wmf", "image/x-wmf"}, OneFrame<codec::DecodeWmf>, true, {}},
    {kPictureJ2k, {".j2c", ".jpc"}, OpensAsJ2k, {}, DecodeJp2CodeStream, true, {}},
    {kPicturePgx, {".pgx"}, OpensAsPgx, {}, OneFrame<codec::DecodePgx>, true, {}},
    {kPicturePnm, {".pnm", ".pgm", ".ppm"}, OpensAsPnm,
     {"image/x-portable-anymap", "image/x-portable-pixmap", "image/x-portable-graymap"}, OneFrame<codec::DecodePnm>,
     true, {}},
    {kPictureRas, {".ras"}, OpensAsRas, {"image/x-cmu-raster"}, OneFrame<codec::DecodeRas>, true, {}},
    {kPictureJbig, {}, nullptr, {}, OneFrame<codec::DecodeJbig>, true, {}},
    {kPictureMng, {".mng", ".jng"}, OpensAsMng, {"video/x-mng"}, codec::DecodeMng, false, {}},
};

bool SameText(std::string_view text, const char* other) {
  // Lengths are compared first, so ".PNG" matches ".png" but ".pngx" does not.
  return text.size() == std::strlen(other) && strncasecmp(text.data(), other, text.size()) == 0;
}

}  // namespace

std::span<const PictureFormat> PictureFormats() { return kFormats; }

const PictureFormat* PictureFormatOf(int type) {
  for (const PictureFormat& f : kFormats)
    if (f.type == type && type != kPictureUnknown) return &f;
  return nullptr;
}

std::span<const int> PictureTryOrder() {
  // A function-local static, built on the first call. MNG is the only row left out, because its
  // `tried_unnamed` is false.
  static const std::vector<int> order = [] {
    std::vector<int> types;
    for (const PictureFormat& f : kFormats)
      if (f.tried_unnamed) types.push_back(f.type);
    return types;
  }();
  return order;
}

int PictureTypeByExtension(std::string_view name) {
  // Any name shorter than 4 characters gives 0. For "photo.JPEG", ".jpg" fails against "JPEG", but
  // ".jpeg" matches the last 5 characters and gives JPEG.
  if (name.size() < 4) return kPictureUnknown;
  for (const PictureFormat& f : kFormats)
    for (const char* extension : f.extensions)
      if (extension && name.size() >= std::strlen(extension) &&
          SameText(name.substr(name.size() - std::strlen(extension)), extension))
        return f.type;
  return kPictureUnknown;
}

int PictureTypeByMagic(const uint8_t* bytes, size_t count) {
  if (!bytes) return kPictureUnknown;
  // Looser than the signature tests: BMP needs only 2 bytes, and the first byte of a PNG is
  // ignored.
  if (count >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return kPictureBmp;
  if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return kPictureJpeg;
  if (count >= 3 && std::memcmp(bytes, "GIF", 3) == 0) return kPictureGif;
  if (count >= 4 && std::memcmp(bytes + 1, "PNG", 3) == 0) return kPicturePng;
  return kPictureUnknown;
}

int PictureTypeBySignature(const uint8_t* bytes, size_t count) {
  if (!bytes) return kPictureUnknown;
  for (const PictureFormat& f : kFormats)
    if (f.signature && f.signature(bytes, count)) return f.type;
  return kPictureUnknown;
}

bool PictureTypeHasNoSignature(int type) {
  const PictureFormat* f = PictureFormatOf(type);
  // A non-null first extension keeps out JBIG, so only TGA and WBMP give true.
  return f && !f->signature && f->extensions[0];
}

namespace {

// An ISO media file's "ftyp" box: its major brand, or a compatible one, is `brand`.
bool HasBrand(const uint8_t* b, size_t n, std::string_view brand) {
  if (!Opens(b, n, "ftyp"sv, 4)) return false;
  // The box size is big-endian in bytes 0..3. It is clamped to `n`, so the brand search stays
  // inside both the box and the buffer.
  const size_t box = size_t{b[0]} << 24 | size_t{b[1]} << 16 | size_t{b[2]} << 8 | b[3];
  const size_t end = box < n ? box : n;
  // Offset 8 holds the major brand. The search below starts at 16, skipping the 4 bytes at 12. For
  // a 32-byte box it tries offsets 16, 20, 24 and 28.
  if (Opens(b, end, brand, 8)) return true;
  for (size_t at = 16; at + 4 <= end; at += 4)
    if (Opens(b, end, brand, at)) return true;
  return false;
}

}  // namespace

const char* UndecodedPictureExtension(const uint8_t* b, size_t n) {
  if (!b) return nullptr;
  // A RIFF container whose form type at offset 8 is "WEBP".
  if (Opens(b, n, "RIFF"sv) && Opens(b, n, "WEBP"sv, 8)) return ".webp";
  if (Opens(b, n, "\xFF\x0A"sv) || Opens(b, n, "\0\0\0\x0CJXL \r\n\x87\n"sv))
    return ".jxl";
  // AVIF is checked before the HEIF brands, and "mif1" comes last, so a file that lists both
  // "avif" and "mif1" gives ".avif".
  if (HasBrand(b, n, "avif") || HasBrand(b, n, "avis")) return ".avif";
  for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis"})
    if (HasBrand(b, n, brand)) return ".heic";
  if (HasBrand(b, n, "mif1") || HasBrand(b, n, "msf1")) return ".heif";
  return nullptr;
}

int PictureTypeByMediaType(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  value = value.substr(0, value.find_first_of("; \t"));
  for (const PictureFormat& f : kFormats)
    for (const char* media_type : f.media_types)
      if (media_type && SameText(value, media_type)) return f.type;
  return kPictureUnknown;
}

const char* PictureTypeExtension(int type) {
  const PictureFormat* f = PictureFormatOf(type);
  // Null for an unknown type, and for JBIG, whose extensions are all null.
  return f ? f->extensions[0] : nullptr;
}

}  // namespace tess
