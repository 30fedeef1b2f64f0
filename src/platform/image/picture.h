#pragma once
// Picture: the program's image class. Pixels are kept the way a Windows DIB keeps them, so the
// drawing code reads them directly: rows bottom-up (row 0 is the bottom row), each row padded
// to a multiple of 4 bytes, 1, 4 or 8 bits per pixel through a palette or 24 bits per pixel in
// blue, green, red order. An optional alpha plane (one byte per pixel, bottom-up rows of exactly
// `Width()` bytes, 0 transparent .. 255 opaque) and an optional transparent colour sit beside
// the pixels. A multi-frame file (GIF, MNG, TIFF pages) keeps its frames: frame 0 is the
// picture itself, frames 1.. are further pictures; GIF and MNG frames are full canvases of one
// size with the previous frames, disposal and transparency already composited, TIFF pages keep
// each its own size.
//
// Every decoder, temporary buffer and drawing surface goes through one size check
// (`PictureSizeError`): a width or height of 0 or above 65,535, more than 2^27 pixels, or a
// buffer above 512 MiB is refused, the picture stays invalid and `LastError()` says why.
//
// Threads: a Picture is owned by the one thread that decodes and draws it; distinct Pictures
// may be used on distinct threads at the same time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tess {

// Type ids of the picture formats (stored in settings and passed between modules as ints).
enum PictureType : int {
  kPictureUnknown = 0,
  kPictureBmp = 1,
  kPictureGif = 2,
  kPictureJpeg = 3,
  kPicturePng = 4,
  kPictureIco = 5,
  kPictureTiff = 6,
  kPictureTga = 7,
  kPicturePcx = 8,
  kPictureWbmp = 9,
  kPictureWmf = 10,
  kPictureJp2 = 11,   // JPEG 2000 file (JP2 boxes)
  kPictureJ2k = 12,   // JPEG 2000 code stream
  kPicturePgx = 13,
  kPicturePnm = 14,
  kPictureRas = 15,
  kPictureJbig = 16,
  kPictureMng = 17,   // MNG and JNG
};

// A palette entry or a colour, laid out like RGBQUAD.
struct RgbQuad {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t alpha = 0;  // unused by palettes; the alpha of a colour read with alpha
  friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};

// The 40-byte BITMAPINFOHEADER, little-endian field for field.
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// Limits every decoder and `Create` honour. The pixel limit keeps a 32-bit surface of the
// largest picture (the viewer's cache, a transition canvas) within the byte limit too.
inline constexpr int kPictureMaxSide = 65535;
inline constexpr size_t kPictureMaxBytes = size_t{512} << 20;
inline constexpr uint64_t kPictureMaxPixels = kPictureMaxBytes / 4;
// Most frames kept from one animation (GIF, MNG) or pages from one TIFF.
inline constexpr size_t kPictureMaxFrames = 1000;

// Last-error texts of `Create` and the block adoption.
inline constexpr const char kPictureErrorSize[] =
    "CxImage::Create : width and height must be greater than zero";
inline constexpr const char kPictureErrorMemory[] = "CxImage::Create can't allocate memory";

// The nearest-pixel rule of every stretch (the canvas copies, the picture drawing and nearest
// resampling): pixel i of `dst` pixels, counted from the top or the left, takes source pixel
// floor((i + 1/2) x src / dst).
inline int NearestSource(int64_t i, int64_t src, int64_t dst) {
  return static_cast<int>((2 * i + 1) * src / (2 * dst));
}

// The one size check: null when a width x height picture (or buffer, or surface) of
// `bits_per_pixel`, rows padded to 4 bytes, is within the limits; otherwise the error text
// (kPictureErrorSize for an empty side, kPictureErrorMemory beyond a limit).
const char* PictureSizeError(uint64_t width, uint64_t height, int bits_per_pixel);
// Bytes of one row of `width` pixels at `bits_per_pixel`, padded to 4 bytes.
inline uint64_t PictureRowBytes(uint64_t width, int bits_per_pixel) {
  return (width * static_cast<uint64_t>(bits_per_pixel) + 31) / 32 * 4;
}

// The orientation a JPEG's EXIF block (APP1, tag 0x0112 of the first image directory) states,
// 1 when there is none or it cannot be read.
int JpegExifOrientation(const uint8_t* data, size_t size);

class Picture {
 public:
  Picture();
  ~Picture();
  Picture(const Picture& other);             // deep copy, frames included
  Picture& operator=(const Picture& other);
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;

  // --- Creation --------------------------------------------------------------------------
  // A new picture of `bpp` (1, 4, 8 or 24) bits per pixel, pixels zeroed, a grey-scale
  // palette for 1/4/8 bits, no alpha, no transparent colour, one frame. False (and an invalid
  // picture, with `LastError()` set) for a bad size or depth or when memory runs out.
  bool Create(int width, int height, int bpp, int type = kPictureUnknown);
  // Frees pixels, palette, alpha and frames; the picture becomes invalid.
  void Destroy();

  // A picture from caller pixels: `bpp` 24 (BGR) or 32 (BGRA: the fourth byte becomes the
  // alpha plane), `pitch` bytes from one row to the next; rows run bottom-up unless
  // `top_down` is set.
  bool CreateFromArray(const uint8_t* pixels, int width, int height, int bpp, int pitch,
                       bool top_down);

  // Raw bitmap blocks: a 40-byte header followed by pixel rows. `AllocDibBlock` (n) allocates
  // n + 40 bytes with the allocator the picture frees its own bitmap with (null on overflow or
  // lack of memory); `FreeDibBlock` frees a block that was never adopted.
  static uint8_t* AllocDibBlock(size_t n);
  static void FreeDibBlock(uint8_t* block);
  static uint8_t* DibBits(uint8_t* block) { return block ? block + 40 : nullptr; }
  // Takes ownership of `block` (from AllocDibBlock) holding bottom-up 24-bit BGR rows of
  // `pitch` bytes behind the header, writes the header into it and makes it this picture's
  // bitmap without copying. The previous content is destroyed first. Returns the block, or
  // null on failure (width or height 0: kPictureErrorSize; null block: kPictureErrorMemory;
  // bpp other than 24: no text; the block stays the caller's on failure).
  uint8_t* AdoptDib24(uint8_t* block, int pitch, int width, int height, int bpp, int type);
  // AdoptDib24 for a non-null 24-bit block; false otherwise.
  bool CreateFromDib24(uint8_t* block, int width, int height, int bpp, int pitch);

  // --- Decoding and encoding ---------------------------------------------------------------
  // Keep every frame of a multi-frame file (default) or only frame 0.
  void SetKeepAllFrames(bool keep) { keep_all_frames_ = keep; }
  bool KeepAllFrames() const { return keep_all_frames_; }
  // Decodes `size` bytes as picture type `type`, replacing the content. False (picture
  // invalid, `LastError()` set) when the bytes are not a sound picture of that type. Types
  // without a decoder here (EMF, unknown ids) fail.
  bool Decode(const uint8_t* data, size_t size, int type);
  // Encodes frame 0 as JPEG, BMP, PNG or GIF into `out` (replaced). False for other types or
  // an invalid picture. GIF reduces true-colour pictures to 256 colours; alpha below 128
  // becomes the transparent index.
  bool Encode(int type, std::vector<uint8_t>& out) const;
  // JPEG quality used by Encode (1..100, default 90).
  void SetJpegQuality(int quality);
  int JpegQuality() const { return jpeg_quality_; }

  // --- Properties ------------------------------------------------------------------------
  bool IsValid() const { return bits_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Bpp() const { return bpp_; }
  // Bytes from one pixel row to the next (4-byte aligned, or the adopted block's pitch).
  int EffWidth() const { return pitch_; }
  // The type the picture was decoded as or created with.
  int Type() const { return type_; }
  const std::string& LastError() const { return last_error_; }
  void SetLastError(std::string text) { last_error_ = std::move(text); }

  // Pixel rows: Bits() is the bottom row; Bits(y) is row y counted from the bottom.
  uint8_t* Bits() { return bits_; }
  const uint8_t* Bits() const { return bits_; }
  uint8_t* Bits(int y) { return bits_ + static_cast<size_t>(y) * pitch_; }
  const uint8_t* Bits(int y) const { return bits_ + static_cast<size_t>(y) * pitch_; }
  // The header of the bitmap (size, depth, image size).
  const BitmapInfoHeader& Header() const { return header_; }

  // --- Palette ---------------------------------------------------------------------------
  int PaletteSize() const { return static_cast<int>(palette_.size()); }  // 0 for 24 bits
  const RgbQuad* Palette() const { return palette_.data(); }
  RgbQuad PaletteColor(int index) const;
  // Copies up to 2^bpp entries; the remaining entries become black.
  void SetPalette(const RgbQuad* colors, int count);
  void SetPaletteColor(int index, RgbQuad color);
  void SetGrayPalette();

  // --- Pixels (x from the left, y from the bottom; out-of-range reads give 0 / black) ------
  uint8_t GetPixelIndex(int x, int y) const;
  void SetPixelIndex(int x, int y, uint8_t index);
  // The pixel's colour (through the palette below 24 bits); with `with_alpha` the alpha byte
  // is the alpha plane's value (255 without a plane), else 0.
  RgbQuad GetPixelColor(int x, int y, bool with_alpha = true) const;
  // Sets a 24-bit pixel, or the nearest palette entry below 24 bits; with `with_alpha` and an
  // alpha plane the plane takes color.alpha.
  void SetPixelColor(int x, int y, RgbQuad color, bool with_alpha = false);

  // --- Alpha plane -----------------------------------------------------------------------
  bool HasAlpha() const { return !alpha_.empty(); }
  // Creates an opaque (255) plane when none exists; false on an invalid picture.
  bool AlphaCreate();
  void AlphaDelete() { alpha_.clear(); alpha_.shrink_to_fit(); }
  uint8_t AlphaGet(int x, int y) const;
  void AlphaSet(int x, int y, uint8_t a);
  // Bottom-up rows of Width() bytes; null without a plane.
  uint8_t* AlphaBits() { return alpha_.empty() ? nullptr : alpha_.data(); }
  const uint8_t* AlphaBits() const { return alpha_.empty() ? nullptr : alpha_.data(); }

  // --- Transparent colour ----------------------------------------------------------------
  // A palette index (below 24 bits) or a colour (24 bits) that stands for "no pixel".
  bool HasTransparentColor() const { return has_trans_; }
  RgbQuad TransparentColor() const;   // through the palette when an index is set
  int TransparentIndex() const { return trans_index_; }  // -1 when none or 24 bits
  void SetTransparentIndex(int index);  // -1 clears
  void SetTransparentColor(RgbQuad color);
  void ClearTransparentColor();

  // --- Frames ----------------------------------------------------------------------------
  // 1 for a single picture (0 when invalid).
  int FrameCount() const;
  // Frame n: 0 is this picture; null when out of range.
  const Picture* Frame(int n) const;
  Picture* Frame(int n);
  // Takes the attributes of `from` that are not pixels: the transparent colour (an index only
  // when both are indexed), the frame delay, the frames setting and the JPEG quality. For
  // pictures rebuilt from another (transforms, depth changes).
  void CopyAttributes(const Picture& from);
  // Appends a further frame (its own frames are dropped); false when either is invalid.
  bool AddFrame(Picture frame);
  // Delay of this frame in hundredths of a second (as GIF stores it).
  int FrameDelay() const { return frame_delay_; }
  void SetFrameDelay(int hundredths) { frame_delay_ = hundredths; }

  // --- Transforms (alpha plane included; applied to every frame) ---------------------------
  bool Flip();         // rows reversed (upside down)
  bool Mirror();       // columns reversed (left to right)
  bool RotateLeft();   // 90 degrees anticlockwise
  bool RotateRight();  // 90 degrees clockwise
  // New size; mode 0 bilinear, mode 1 nearest pixel. Pictures below 24 bits become 24 bits.
  bool Resample(int new_width, int new_height, int mode = 1);
  // Converts to 24 bits in place (palette applied; alpha and transparent colour kept).
  bool IncreaseBpp24();
  // Turns a picture stored the way an EXIF or TIFF orientation value (1..8) says upright:
  // 2 mirrored, 3 turned half round, 4 upside down, 5 transposed, 6 turned a quarter
  // anticlockwise (so it is turned clockwise here), 7 transposed across the other diagonal,
  // 8 turned a quarter clockwise. 1 and unknown values change nothing.
  bool ApplyOrientation(int orientation);

 private:
  bool AllocateBitmap(int width, int height, int bpp);
  void CopyFrom(const Picture& other);

  struct BlockFree {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], BlockFree> block_;  // 40-byte header + pixel rows
  uint8_t* bits_ = nullptr;
  BitmapInfoHeader header_{};
  int width_ = 0;
  int height_ = 0;
  int bpp_ = 0;
  int pitch_ = 0;
  int type_ = kPictureUnknown;
  std::vector<RgbQuad> palette_;
  std::vector<uint8_t> alpha_;
  bool has_trans_ = false;
  int trans_index_ = -1;
  RgbQuad trans_color_{};
  int frame_delay_ = 0;
  std::vector<Picture> frames_;  // frames 1..
  bool keep_all_frames_ = true;
  int jpeg_quality_ = 90;
  std::string last_error_;
};

}  // namespace tess
