/*
 * Picture keeps one bitmap in a single malloc'd block: a 40-byte copy of the BitmapInfoHeader,
 * then height rows of pitch bytes each. The palette, an optional alpha plane of one byte per
 * pixel, the transparency setting and any extra animation frames are stored outside that block.
 * Frame 0 is the picture itself and frames_ holds the rest. Every allocation path checks
 * PictureSizeError first. Decode and Encode hand the work to the codec dispatchers. The geometric
 * transforms go through EachFrame and Remap, which build a new Picture and move it over the old
 * one.
 */
#include "platform/image/picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/image/codecs.h"

namespace tess {

namespace {

// Squared distance over the three colour channels, so no square root is needed. For example, blue
// 10 against blue 0 with equal green and red gives 100. The largest value, 3*255*255 = 195075,
// fits in an int.
int ColorDistance(RgbQuad a, RgbQuad b) {
  const int db = a.blue - b.blue, dg = a.green - b.green, dr = a.red - b.red;
  return db * db + dg * dg + dr * dr;
}

}  // namespace

// Returns nullptr when the size is acceptable. A zero side gives kPictureErrorSize, and any
// exceeded limit gives kPictureErrorMemory. The sides are checked before the products are formed,
// and the arithmetic is done in uint64_t.
const char* PictureSizeError(uint64_t width, uint64_t height, int bits_per_pixel) {
  if (width == 0 || height == 0) return kPictureErrorSize;
  if (width > kPictureMaxSide || height > kPictureMaxSide || width * height > kPictureMaxPixels ||
      PictureRowBytes(width, bits_per_pixel) * height > kPictureMaxBytes) {
    return kPictureErrorMemory;
  }
  return nullptr;
}

// This is the deleter for block_, and it matches the malloc in AllocDibBlock.
void Picture::BlockFree::operator()(uint8_t* p) const { std::free(p); }

Picture::Picture() = default;
Picture::~Picture() = default;

Picture::Picture(const Picture& other) { CopyFrom(other); }

Picture& Picture::operator=(const Picture& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

// The members start at their defaults, so move assignment can take everything from other.
Picture::Picture(Picture&& other) noexcept { *this = std::move(other); }

// The moved-from picture ends up empty, but it keeps its keep_all_frames_ and jpeg_quality_
// settings, which are copied rather than reset.
Picture& Picture::operator=(Picture&& other) noexcept {
  if (this == &other) return *this;
  block_ = std::move(other.block_);
  bits_ = std::exchange(other.bits_, nullptr);
  header_ = other.header_;
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  bpp_ = std::exchange(other.bpp_, 0);
  pitch_ = std::exchange(other.pitch_, 0);
  type_ = std::exchange(other.type_, kPictureUnknown);
  palette_ = std::move(other.palette_);
  alpha_ = std::move(other.alpha_);
  has_trans_ = std::exchange(other.has_trans_, false);
  trans_index_ = std::exchange(other.trans_index_, -1);
  trans_color_ = other.trans_color_;
  frame_delay_ = std::exchange(other.frame_delay_, 0);
  frames_ = std::move(other.frames_);
  keep_all_frames_ = other.keep_all_frames_;
  jpeg_quality_ = other.jpeg_quality_;
  last_error_ = std::move(other.last_error_);
  other.palette_.clear();
  other.alpha_.clear();
  other.frames_.clear();
  return *this;
}

// Destroy runs first, and the settings and error are copied before the validity test. An invalid
// source or a failed allocation therefore leaves this picture empty but carrying the source's
// settings.
void Picture::CopyFrom(const Picture& other) {
  Destroy();
  keep_all_frames_ = other.keep_all_frames_;
  jpeg_quality_ = other.jpeg_quality_;
  last_error_ = other.last_error_;
  if (!other.IsValid()) return;
  const size_t bytes = static_cast<size_t>(other.pitch_) * other.height_;
  block_.reset(AllocDibBlock(bytes));
  if (!block_) {
    last_error_ = kPictureErrorMemory;
    return;
  }
  // The block layout is header then pixels, so one memcpy of 40 + bytes copies both.
  std::memcpy(block_.get(), other.block_.get(), 40 + bytes);
  bits_ = DibBits(block_.get());
  header_ = other.header_;
  width_ = other.width_;
  height_ = other.height_;
  bpp_ = other.bpp_;
  pitch_ = other.pitch_;
  type_ = other.type_;
  palette_ = other.palette_;
  alpha_ = other.alpha_;
  has_trans_ = other.has_trans_;
  trans_index_ = other.trans_index_;
  trans_color_ = other.trans_color_;
  frame_delay_ = other.frame_delay_;
  frames_ = other.frames_;
}

// Adds room for the 40-byte header. A size that would wrap size_t returns null, and callers report
// that as a memory error.
uint8_t* Picture::AllocDibBlock(size_t n) {
  if (n > SIZE_MAX - 40) return nullptr;
  return static_cast<uint8_t*>(std::malloc(n + 40));
}

void Picture::FreeDibBlock(uint8_t* block) { std::free(block); }

bool Picture::AllocateBitmap(int width, int height, int bpp) {
  // Any failure below leaves the picture destroyed with last_error_ set.
  Destroy();
  if (width <= 0 || height <= 0) {
    last_error_ = kPictureErrorSize;
    return false;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) {
    last_error_ = "CxImage::Create : bit depth must be 1, 4, 8 or 24";
    return false;
  }
  if (const char* error = PictureSizeError(width, height, bpp)) {
    last_error_ = error;
    return false;
  }
  const size_t pitch = PictureRowBytes(width, bpp);
  const size_t bytes = pitch * static_cast<size_t>(height);
  block_.reset(AllocDibBlock(bytes));
  if (!block_) {
    last_error_ = kPictureErrorMemory;
    return false;
  }
  // New pixels are zero, which means palette index 0 or black at 24 bpp.
  std::memset(block_.get() + 40, 0, bytes);
  header_ = BitmapInfoHeader{};
  header_.biWidth = width;
  header_.biHeight = height;
  header_.biBitCount = static_cast<uint16_t>(bpp);
  header_.biSizeImage = static_cast<uint32_t>(bytes);
  // Gives the palette length for palette depths, for example 2 at 1 bpp or 256 at 8 bpp, and 0 for
  // 24 bpp.
  header_.biClrUsed = bpp < 24 ? (1u << bpp) : 0;
  // The header is also written into the block so the block describes itself.
  std::memcpy(block_.get(), &header_, 40);
  bits_ = block_.get() + 40;
  width_ = width;
  height_ = height;
  bpp_ = bpp;
  pitch_ = static_cast<int>(pitch);
  last_error_.clear();
  return true;
}

bool Picture::Create(int width, int height, int bpp, int type) {
  if (!AllocateBitmap(width, height, bpp)) return false;
  type_ = type;
  // Palette depths start with a grey ramp; decoders that carry a palette overwrite it afterwards.
  if (bpp < 24) SetGrayPalette();
  return true;
}

void Picture::Destroy() {
  block_.reset();
  bits_ = nullptr;
  header_ = BitmapInfoHeader{};
  width_ = height_ = bpp_ = pitch_ = 0;
  type_ = kPictureUnknown;
  palette_.clear();
  alpha_.clear();
  alpha_.shrink_to_fit();
  has_trans_ = false;
  trans_index_ = -1;
  trans_color_ = RgbQuad{};
  frame_delay_ = 0;
  frames_.clear();
}

bool Picture::CreateFromArray(const uint8_t* pixels, int width, int height, int bpp, int pitch,
                              bool top_down) {
  if (!pixels || (bpp != 24 && bpp != 32)) {
    Destroy();
    last_error_ = "CxImage::CreateFromArray : bad arguments";
    return false;
  }
  // The pitch must cover a whole source row. For example, width 10 at 32 bpp needs a pitch of at
  // least 40.
  if (pitch < 0 || static_cast<size_t>(pitch) < static_cast<size_t>(width) * (bpp / 8)) {
    Destroy();
    last_error_ = "CxImage::CreateFromArray : row width too small";
    return false;
  }
  if (!Create(width, height, 24)) return false;
  if (bpp == 32 && !AlphaCreate()) return false;
  for (int y = 0; y < height; ++y) {
    // With top_down, source row 0 is the top and lands at y = height-1.
    const int src_row = top_down ? height - 1 - y : y;
    const uint8_t* src = pixels + static_cast<size_t>(src_row) * pitch;
    uint8_t* dst = Bits(y);
    if (bpp == 24) {
      std::memcpy(dst, src, static_cast<size_t>(width) * 3);
      continue;
    }
    // A 32-bit pixel is split: its first three bytes go to the pixel row, and its fourth goes to
    // the alpha plane at y*width + x.
    uint8_t* a = alpha_.data() + static_cast<size_t>(y) * width_;
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      a[x] = src[3];
    }
  }
  return true;
}

// On success the picture takes ownership of block and returns it. On any failure it returns
// nullptr and the block stays with the caller.
uint8_t* Picture::AdoptDib24(uint8_t* block, int pitch, int width, int height, int bpp,
                             int type) {
  Destroy();
  if (width <= 0 || height <= 0) {
    last_error_ = kPictureErrorSize;
    return nullptr;
  }
  if (bpp != 24) return nullptr;
  if (!block) {
    last_error_ = kPictureErrorMemory;
    return nullptr;
  }
  // The encoders and the drawing copy whole 4-byte-aligned rows, so a narrower pitch would
  // have them read past the block.
  if (const char* error = PictureSizeError(width, height, 24)) {
    last_error_ = error;
    return nullptr;
  }
  // The product is formed in 64 bits, so a large pitch times height cannot wrap.
  if (pitch < 0 || static_cast<uint64_t>(pitch) < PictureRowBytes(width, 24) ||
      static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height) > kPictureMaxBytes) {
    last_error_ = kPictureErrorMemory;
    return nullptr;
  }
  header_ = BitmapInfoHeader{};
  header_.biWidth = width;
  header_.biHeight = height;
  header_.biBitCount = 24;
  // The recorded image size uses the caller's pitch, which may be wider than the minimum row.
  header_.biSizeImage = static_cast<uint32_t>(static_cast<size_t>(pitch) * height);
  std::memcpy(block, &header_, 40);
  block_.reset(block);
  bits_ = block + 40;
  width_ = width;
  height_ = height;
  bpp_ = 24;
  pitch_ = pitch;
  type_ = type;
  last_error_.clear();
  return block;
}

bool Picture::CreateFromDib24(uint8_t* block, int width, int height, int bpp, int pitch) {
  // Pictures built this way are tagged kPictureJpeg.
  return block && bpp == 24 && AdoptDib24(block, pitch, width, height, bpp, kPictureJpeg);
}

bool Picture::Decode(const uint8_t* data, size_t size, int type) {
  // The decoders build whole pictures and move them in; the caller's settings stay.
  const bool keep = keep_all_frames_;
  const int quality = jpeg_quality_;
  Destroy();
  if (!data || size == 0) {
    last_error_ = "no data";
    return false;
  }
  const bool ok = codec::DecodeAs(*this, data, size, type, keep);
  keep_all_frames_ = keep;
  jpeg_quality_ = quality;
  if (!ok || !IsValid()) {
    // Keeps the decoder's own message if it set one, and otherwise uses a generic fallback.
    std::string error = last_error_.empty() ? "not a picture of this type" : last_error_;
    Destroy();
    last_error_ = std::move(error);
    return false;
  }
  // The main picture and every extra frame are stamped with the requested type. Extra frames are
  // then dropped unless all frames were asked for.
  type_ = type;
  for (Picture& f : frames_) f.type_ = type;
  if (!keep) frames_.clear();
  return true;
}

bool Picture::Encode(int type, std::vector<uint8_t>& out) const {
  out.clear();
  if (!IsValid()) return false;
  return codec::EncodeAs(*this, type, out);
}

// Clamps the quality into range; for example, 0 becomes 1 and 150 becomes 100.
void Picture::SetJpegQuality(int quality) { jpeg_quality_ = std::clamp(quality, 1, 100); }

RgbQuad Picture::PaletteColor(int index) const {
  if (index < 0 || index >= PaletteSize()) return RgbQuad{};
  return palette_[index];
}

void Picture::SetPalette(const RgbQuad* colors, int count) {
  if (!IsValid() || bpp_ >= 24) return;
  // The palette always has 2^bpp entries. Entries beyond count, or all entries when colors is
  // null, stay zero, and alpha is forced to 0.
  palette_.assign(size_t{1} << bpp_, RgbQuad{});
  const int n = std::min<int>(count, PaletteSize());
  for (int i = 0; i < n && colors; ++i) palette_[i] = RgbQuad{colors[i].blue, colors[i].green, colors[i].red, 0};
}

void Picture::SetPaletteColor(int index, RgbQuad color) {
  if (index < 0 || index >= PaletteSize()) return;
  palette_[index] = RgbQuad{color.blue, color.green, color.red, 0};
}

void Picture::SetGrayPalette() {
  if (!IsValid() || bpp_ >= 24) return;
  const int n = 1 << bpp_;
  palette_.assign(n, RgbQuad{});
  for (int i = 0; i < n; ++i) {
    // Spreads grey evenly. At 4 bpp, index 1 gives 17 and index 15 gives 255; at 1 bpp the two
    // entries are 0 and 255.
    const auto v = static_cast<uint8_t>(i * 255 / (n - 1));
    palette_[i] = RgbQuad{v, v, v, 0};
  }
}

uint8_t Picture::GetPixelIndex(int x, int y) const {
  if (!IsValid() || bpp_ >= 24 || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* row = Bits(y);
  // At 4 bpp an even x is the high nibble; at 1 bpp the most significant bit is the leftmost
  // pixel. Out-of-range coordinates and 24-bit pictures read as 0.
  switch (bpp_) {
    case 8: return row[x];
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    default: return (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

void Picture::SetPixelIndex(int x, int y, uint8_t index) {
  if (!IsValid() || bpp_ >= 24 || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* row = Bits(y);
  switch (bpp_) {
    case 8: row[x] = index; break;
    case 4: {
      // Only the target nibble or bit changes, and the index is masked to the depth. For example,
      // x = 3 at 4 bpp writes the low nibble of byte 1.
      const int shift = (x & 1) ? 0 : 4;
      row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0x0F << shift)) | ((index & 0x0F) << shift));
      break;
    }
    default: {
      const int shift = 7 - (x & 7);
      row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(1 << shift)) | ((index & 1) << shift));
      break;
    }
  }
}

RgbQuad Picture::GetPixelColor(int x, int y, bool with_alpha) const {
  if (!IsValid() || x < 0 || y < 0 || x >= width_ || y >= height_) return RgbQuad{};
  RgbQuad c;
  if (bpp_ == 24) {
    const uint8_t* p = Bits(y) + static_cast<size_t>(x) * 3;
    c = RgbQuad{p[0], p[1], p[2], 0};
  } else {
    c = PaletteColor(GetPixelIndex(x, y));
  }
  // Alpha is 0 when not requested, otherwise the plane's value, or 255 when there is no plane.
  c.alpha = with_alpha ? (HasAlpha() ? AlphaGet(x, y) : 255) : 0;
  return c;
}

void Picture::SetPixelColor(int x, int y, RgbQuad color, bool with_alpha) {
  if (!IsValid() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  if (bpp_ == 24) {
    uint8_t* p = Bits(y) + static_cast<size_t>(x) * 3;
    p[0] = color.blue;
    p[1] = color.green;
    p[2] = color.red;
  } else {
    // Picks the nearest palette entry. Because the comparison is strict, ties keep the lowest
    // index.
    int best = 0, best_d = INT32_MAX;
    for (int i = 0; i < PaletteSize(); ++i) {
      const int d = ColorDistance(palette_[i], color);
      if (d < best_d) best = i, best_d = d;
    }
    SetPixelIndex(x, y, static_cast<uint8_t>(best));
  }
  if (with_alpha && HasAlpha()) AlphaSet(x, y, color.alpha);
}

bool Picture::AlphaCreate() {
  if (!IsValid()) return false;
  // The plane is one byte per pixel with row y starting at y*width_, initialised to 255. An
  // existing plane is kept as it is.
  if (alpha_.empty()) alpha_.assign(static_cast<size_t>(width_) * height_, 255);
  return true;
}

uint8_t Picture::AlphaGet(int x, int y) const {
  if (alpha_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return alpha_[static_cast<size_t>(y) * width_ + x];
}

void Picture::AlphaSet(int x, int y, uint8_t a) {
  if (alpha_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  alpha_[static_cast<size_t>(y) * width_ + x] = a;
}

RgbQuad Picture::TransparentColor() const {
  if (!has_trans_) return RgbQuad{};
  // Index-based transparency follows whatever colour that palette entry holds now.
  if (trans_index_ >= 0) return PaletteColor(trans_index_);
  return trans_color_;
}

void Picture::SetTransparentIndex(int index) {
  // An index that cannot be used clears transparency instead of reporting a failure.
  if (index < 0 || bpp_ >= 24 || index >= PaletteSize()) {
    ClearTransparentColor();
    return;
  }
  has_trans_ = true;
  trans_index_ = index;
}

void Picture::SetTransparentColor(RgbQuad color) {
  has_trans_ = true;
  trans_index_ = -1;
  trans_color_ = RgbQuad{color.blue, color.green, color.red, 0};
}

void Picture::ClearTransparentColor() {
  has_trans_ = false;
  trans_index_ = -1;
  trans_color_ = RgbQuad{};
}

// The picture itself counts as one frame, so two extra frames give 3.
int Picture::FrameCount() const { return IsValid() ? 1 + static_cast<int>(frames_.size()) : 0; }

const Picture* Picture::Frame(int n) const {
  // Frame 0 is this picture; frames 1 to frames_.size() map to frames_[n-1].
  if (n == 0) return IsValid() ? this : nullptr;
  if (n < 0 || n > static_cast<int>(frames_.size())) return nullptr;
  return &frames_[n - 1];
}

Picture* Picture::Frame(int n) {
  return const_cast<Picture*>(static_cast<const Picture*>(this)->Frame(n));
}

// Palette and alpha are not copied. A transparent index carries over only if this picture also
// uses a palette; otherwise it is resolved to its colour.
void Picture::CopyAttributes(const Picture& from) {
  ClearTransparentColor();
  if (from.HasTransparentColor()) {
    if (bpp_ < 24 && from.TransparentIndex() >= 0) SetTransparentIndex(from.TransparentIndex());
    else SetTransparentColor(from.TransparentColor());
  }
  frame_delay_ = from.frame_delay_;
  keep_all_frames_ = from.keep_all_frames_;
  jpeg_quality_ = from.jpeg_quality_;
}

bool Picture::AddFrame(Picture frame) {
  if (!IsValid() || !frame.IsValid()) return false;
  // Nested frames are dropped, so frames stay one level deep.
  frame.frames_.clear();
  frames_.push_back(std::move(frame));
  return true;
}

// The geometric transforms build a new bitmap of the same depth from a map of destination
// pixels to source pixels and carry the alpha plane and the transparent colour along.
namespace {

// For each destination pixel, map must return a source (sx, sy) inside pic, because the 24-bit
// copy reads Bits(sy) without a bounds check.
template <typename Map>
bool Remap(Picture& pic, int new_width, int new_height, Map map) {
  Picture out;
  if (!out.Create(new_width, new_height, pic.Bpp(), pic.Type())) {
    pic.SetLastError(out.LastError());
    return false;
  }
  if (pic.Bpp() < 24) out.SetPalette(pic.Palette(), pic.PaletteSize());
  if (pic.HasAlpha()) out.AlphaCreate();
  for (int y = 0; y < new_height; ++y) {
    for (int x = 0; x < new_width; ++x) {
      const auto [sx, sy] = map(x, y);
      if (pic.Bpp() == 24) {
        std::memcpy(out.Bits(y) + static_cast<size_t>(x) * 3,
                    pic.Bits(sy) + static_cast<size_t>(sx) * 3, 3);
      } else {
        out.SetPixelIndex(x, y, pic.GetPixelIndex(sx, sy));
      }
      if (pic.HasAlpha()) out.AlphaSet(x, y, pic.AlphaGet(sx, sy));
    }
  }
  out.CopyAttributes(pic);
  // Moves pic's extra frames across so they survive when out replaces pic. When called through
  // EachFrame, those frames are already transformed.
  for (int n = 1; n < pic.FrameCount(); ++n) out.AddFrame(std::move(*pic.Frame(n)));
  pic = std::move(out);
  return true;
}

// Runs on the extra frames first and the main picture last. It stops at the first failure, leaving
// the frames already processed changed.
template <typename Op>
bool EachFrame(Picture& pic, Op op) {
  if (!pic.IsValid()) return false;
  for (int n = 1; n < pic.FrameCount(); ++n) {
    if (!op(*pic.Frame(n))) return false;
  }
  return op(pic);
}

}  // namespace

bool Picture::Flip() {
  return EachFrame(*this, [](Picture& p) {
    const int h = p.Height();
    // Flips top to bottom: destination row y reads source row h-1-y.
    return Remap(p, p.Width(), h, [h](int x, int y) { return std::pair{x, h - 1 - y}; });
  });
}

bool Picture::Mirror() {
  return EachFrame(*this, [](Picture& p) {
    const int w = p.Width();
    return Remap(p, w, p.Height(), [w](int x, int y) { return std::pair{w - 1 - x, y}; });
  });
}

bool Picture::RotateLeft() {
  return EachFrame(*this, [](Picture& p) {
    const int h = p.Height();
    // The width and height swap. With an old height of 3, destination (0,0) reads source (0,2).
    return Remap(p, h, p.Width(), [h](int x, int y) { return std::pair{y, h - 1 - x}; });
  });
}

bool Picture::RotateRight() {
  return EachFrame(*this, [](Picture& p) {
    const int w = p.Width();
    // Destination (x,y) reads source (w-1-y, x), where w is the old width.
    return Remap(p, p.Height(), w, [w](int x, int y) { return std::pair{w - 1 - y, x}; });
  });
}

// Expands palette indices to their colours. The alpha plane is moved over because the size is
// unchanged; the extra frames are moved over without conversion.
bool Picture::IncreaseBpp24() {
  if (!IsValid()) return false;
  if (bpp_ == 24) return true;
  Picture out;
  if (!out.Create(width_, height_, 24, type_)) {
    last_error_ = out.LastError();
    return false;
  }
  for (int y = 0; y < height_; ++y) {
    uint8_t* dst = out.Bits(y);
    for (int x = 0; x < width_; ++x, dst += 3) {
      const RgbQuad c = PaletteColor(GetPixelIndex(x, y));
      dst[0] = c.blue;
      dst[1] = c.green;
      dst[2] = c.red;
    }
  }
  out.CopyAttributes(*this);
  out.alpha_ = std::move(alpha_);
  out.frames_ = std::move(frames_);
  *this = std::move(out);
  return true;
}

bool Picture::ApplyOrientation(int orientation) {
  if (!IsValid()) return false;
  switch (orientation) {
    case 2: return Mirror();
    // Compound cases run their steps in order and stop at the first failure, leaving the first
    // step applied. Mirror followed by Flip is a half turn.
    case 3: return Mirror() && Flip();
    case 4: return Flip();
    case 5: return RotateRight() && Mirror();
    case 6: return RotateRight();
    case 7: return RotateRight() && Flip();
    case 8: return RotateLeft();
    default: return true;
  }
}

bool Picture::Resample(int new_width, int new_height, int mode) {
  if (!IsValid()) return false;
  if (new_width <= 0 || new_height <= 0) {
    last_error_ = kPictureErrorSize;
    return false;
  }
  // Every frame is first converted to 24 bpp. Mode 1 takes the nearest source pixel, and any other
  // mode blends bilinearly.
  return EachFrame(*this, [&](Picture& p) {
    if (!p.IncreaseBpp24()) return false;
    const int sw = p.Width(), sh = p.Height();
    if (mode == 1) {
      // Rows are counted from the top for the rule, as the drawing counts them.
      return Remap(p, new_width, new_height, [=](int x, int y) {
        return std::pair{NearestSource(x, sw, new_width), sh - 1 - NearestSource(new_height - 1 - y, sh, new_height)};
      });
    }
    // Bilinear: sample at pixel centres, clamp at the edges.
    Picture out;
    if (!out.Create(new_width, new_height, 24, p.Type())) {
      p.SetLastError(out.LastError());
      return false;
    }
    if (p.HasAlpha()) out.AlphaCreate();
    const double fx = static_cast<double>(sw) / new_width;
    const double fy = static_cast<double>(sh) / new_height;
    for (int y = 0; y < new_height; ++y) {
      // Maps the centre of the destination row into source rows. Shrinking 4 rows to 2 gives fy =
      // 2; y = 0 maps to 0.5, so y0 = 0, y1 = 1 and wy = 0.5.
      const double syf = std::clamp((y + 0.5) * fy - 0.5, 0.0, sh - 1.0);
      const int y0 = static_cast<int>(syf), y1 = std::min(y0 + 1, sh - 1);
      const double wy = syf - y0;
      for (int x = 0; x < new_width; ++x) {
        const double sxf = std::clamp((x + 0.5) * fx - 0.5, 0.0, sw - 1.0);
        const int x0 = static_cast<int>(sxf), x1 = std::min(x0 + 1, sw - 1);
        const double wx = sxf - x0;
        auto mix = [&](auto get) {
          const double top = get(x0, y1) * (1 - wx) + get(x1, y1) * wx;
          const double bottom = get(x0, y0) * (1 - wx) + get(x1, y0) * wx;
          // Weights the two source rows by wy and adds 0.5 so that truncation rounds to nearest.
          return static_cast<uint8_t>(bottom * (1 - wy) + top * wy + 0.5);
        };
        uint8_t* d = out.Bits(y) + static_cast<size_t>(x) * 3;
        for (int c = 0; c < 3; ++c) {
          d[c] = mix([&](int sx, int sy) { return double(p.Bits(sy)[sx * 3 + c]); });
        }
        if (p.HasAlpha()) {
          out.AlphaSet(x, y, mix([&](int sx, int sy) { return double(p.AlphaGet(sx, sy)); }));
        }
      }
    }
    out.CopyAttributes(p);
    // As in Remap, the extra frames move into out so they survive the replacement.
    for (int n = 1; n < p.FrameCount(); ++n) out.AddFrame(std::move(*p.Frame(n)));
    p = std::move(out);
    return true;
  });
}

}  // namespace tess
