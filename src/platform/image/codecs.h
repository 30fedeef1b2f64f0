#pragma once
// The format codecs behind Picture::Decode and Picture::Encode. Each decoder reads a whole
// file from memory into `pic` (which starts out empty), creating the bitmap through
// Picture::Create so that the size limits apply, and returns false with pic.LastError() set
// when the bytes are not a sound picture of its format. `all_frames` false asks for frame 0
// only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/picture.h"

namespace tess::codec {

bool DecodeAs(Picture& pic, const uint8_t* data, size_t size, int type, bool all_frames);
bool EncodeAs(const Picture& pic, int type, std::vector<uint8_t>& out);

bool DecodeBmp(Picture& pic, const uint8_t* data, size_t size);
bool DecodeGif(Picture& pic, const uint8_t* data, size_t size, bool all_frames);
bool DecodeJpeg(Picture& pic, const uint8_t* data, size_t size);
bool DecodePng(Picture& pic, const uint8_t* data, size_t size);
bool DecodeIco(Picture& pic, const uint8_t* data, size_t size);
bool DecodeTiff(Picture& pic, const uint8_t* data, size_t size, bool all_frames);
bool DecodeTga(Picture& pic, const uint8_t* data, size_t size);
bool DecodePcx(Picture& pic, const uint8_t* data, size_t size);
bool DecodeWbmp(Picture& pic, const uint8_t* data, size_t size);
bool DecodeWmf(Picture& pic, const uint8_t* data, size_t size);
bool DecodeJpeg2000(Picture& pic, const uint8_t* data, size_t size, bool code_stream);
bool DecodePgx(Picture& pic, const uint8_t* data, size_t size);
bool DecodePnm(Picture& pic, const uint8_t* data, size_t size);
bool DecodeRas(Picture& pic, const uint8_t* data, size_t size);
bool DecodeJbig(Picture& pic, const uint8_t* data, size_t size);
bool DecodeMng(Picture& pic, const uint8_t* data, size_t size, bool all_frames);

// Reads a DIB (BITMAPINFOHEADER or BITMAPCOREHEADER, palette, pixels) that starts at `data`;
// `pixels` is the offset of the pixel rows from `data` or 0 for "right behind the palette".
// `icon` halves the stated height and applies the AND mask behind the pixels as alpha.
bool DecodeDib(Picture& pic, const uint8_t* data, size_t size, size_t pixels, bool icon);

// A 24-bit picture from a canvas of top-down BGRA rows, with an alpha plane only where the
// canvas is not opaque everywhere (the frames of GIF and MNG animations).
bool PictureFromCanvas(const uint8_t* bgra, int width, int height, Picture& out);

// The decoded frames (at most kPictureMaxFrames) become one picture: frames[0] is the picture,
// the rest its further frames. False with `none` as the error when there is no frame.
bool FramesToPicture(std::vector<Picture>& frames, Picture& pic, const char* none);

bool EncodeBmp(const Picture& pic, std::vector<uint8_t>& out);
bool EncodeGif(const Picture& pic, std::vector<uint8_t>& out);
bool EncodeJpeg(const Picture& pic, std::vector<uint8_t>& out);
bool EncodePng(const Picture& pic, std::vector<uint8_t>& out);

// The palette of a 1-bit picture: index 1 black on 0 white (`one_is_black`, as ink is stored by
// JBIG, Sun raster and PBM) or 0 black and 1 white (PCX, WBMP).
void SetBlackWhitePalette(Picture& pic, bool one_is_black);

// Sets the error text and returns false, for the decoders' early returns.
bool Fail(Picture& pic, const char* text);
// PictureSizeError for a size read from a header, made before any pixel data is looked at,
// with the error text set on `pic`. Decoders that compose frames on a 32-bit canvas check at 32
// bits per pixel.
bool CheckSize(Picture& pic, uint64_t width, uint64_t height, int bpp);

// A whole file in memory as the libraries' read callbacks see it: a position that reads and
// skips never take past the end.
struct MemorySource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  size_t remaining() const { return pos < size ? size - pos : 0; }
  // Copies up to `n` bytes (fewer at the end) and returns how many.
  size_t Read(void* out, size_t n) {
    const size_t take = std::min(n, remaining());
    if (take) std::copy(data + pos, data + pos + take, static_cast<uint8_t*>(out));
    pos += take;
    return take;
  }
  // Moves to `offset` from the start; false, the position unchanged, beyond the end.
  bool Seek(uint64_t offset) {
    if (offset > size) return false;
    pos = static_cast<size_t>(offset);
    return true;
  }
};

// Bounds-checked reading of a byte buffer: every read past the end yields 0 and sets the
// failed flag, so a parser checks once after a group of reads.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  bool failed() const { return failed_; }
  const uint8_t* data() const { return data_; }
  const uint8_t* here() const { return data_ + (pos_ < size_ ? pos_ : size_); }
  void Seek(size_t pos) {
    if (pos > size_) failed_ = true;
    pos_ = pos > size_ ? size_ : pos;
  }
  bool Skip(size_t n) {
    if (n > remaining()) {
      failed_ = true;
      pos_ = size_;
      return false;
    }
    pos_ += n;
    return true;
  }
  uint8_t Byte() {
    if (pos_ >= size_) {
      failed_ = true;
      return 0;
    }
    return data_[pos_++];
  }
  uint16_t Le16() { const uint16_t a = Byte(); return static_cast<uint16_t>(a | (Byte() << 8)); }
  uint16_t Be16() { const uint16_t a = Byte(); return static_cast<uint16_t>((a << 8) | Byte()); }
  uint32_t Le32() { const uint32_t a = Le16(); return a | (uint32_t{Le16()} << 16); }
  uint32_t Be32() { const uint32_t a = Be16(); return (a << 16) | Be16(); }
  bool Read(void* out, size_t n) {
    if (n > remaining()) {
      failed_ = true;
      pos_ = size_;
      return false;
    }
    std::copy(data_ + pos_, data_ + pos_ + n, static_cast<uint8_t*>(out));
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace tess::codec
