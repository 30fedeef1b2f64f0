// JPEG 2000 files (JP2 boxes) and bare code streams through OpenJPEG. One component is grey,
// two grey with alpha, three colour, four colour with alpha; samples of any precision and
// sign are scaled to 8 bits; sub-sampled components are stretched to the image grid.
#include <openjpeg.h>

#include <cstring>
#include <memory>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

// Returns up to `n` bytes, or (OPJ_SIZE_T)-1 once the file is used up, the value OpenJPEG reads as
// end of stream.
OPJ_SIZE_T ReadProc(void* out, OPJ_SIZE_T n, void* user) {
  auto* src = static_cast<MemorySource*>(user);
  if (src->remaining() == 0) return static_cast<OPJ_SIZE_T>(-1);
  return src->Read(out, n);
}

// Moves at most to the start or the end and returns the distance actually moved, negative going
// backwards. With pos 10 and n = -25 it moves back 10 and returns -10.
OPJ_OFF_T SkipProc(OPJ_OFF_T n, void* user) {
  auto* src = static_cast<MemorySource*>(user);
  if (n < 0) {
    const size_t back = std::min<size_t>(static_cast<size_t>(-n), src->pos);
    src->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const size_t ahead = std::min<size_t>(static_cast<size_t>(n), src->remaining());
  src->pos += ahead;
  return static_cast<OPJ_OFF_T>(ahead);
}

// Negative offsets and offsets past the end fail, and the position stays where it was.
OPJ_BOOL SeekProc(OPJ_OFF_T n, void* user) {
  return n >= 0 && static_cast<MemorySource*>(user)->Seek(static_cast<uint64_t>(n)) ? OPJ_TRUE : OPJ_FALSE;
}

// Drops every OpenJPEG message; failures are still reported by the calls' return values.
void Quiet(const char*, void*) {}

struct CodecFree {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamFree {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageFree {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// The JP2 signature box that must open a JP2 file.
constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// Maps an image pixel to its component sample and scales it to 0..255 by rounding.
uint8_t Sample(const opj_image_comp_t& c, uint32_t x, uint32_t y, uint32_t x0, uint32_t y0) {
  // Image pixel (x0 + x, y0 + y) lies in component sample floor(X / dx) - component origin.
  uint32_t sx = (x0 + x) / c.dx;
  uint32_t sy = (y0 + y) / c.dy;
  // A pixel before the component's origin takes sample 0, and one past its end takes the last
  // sample.
  sx = sx >= c.x0 ? std::min(sx - c.x0, c.w - 1) : 0;
  sy = sy >= c.y0 ? std::min(sy - c.y0, c.h - 1) : 0;
  int64_t v = c.data[size_t{sy} * c.w + sx];
  // Keeps the shifts in range and `max` at least 1. With 12-bit unsigned samples, max is 4095:
  // 4095 becomes 255 and 2048 becomes (522240 + 2047) / 4095 = 128. Signed 8-bit -128 is shifted
  // to 0.
  const uint32_t prec = std::clamp<uint32_t>(c.prec, 1, 31);
  if (c.sgnd) v += int64_t{1} << (prec - 1);
  const int64_t max = (int64_t{1} << prec) - 1;
  v = std::clamp<int64_t>(v, 0, max);
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

}  // namespace

// `code_stream` selects a bare J2K stream, which is checked for SOC then SIZ markers, over a JP2
// file, which is checked for its signature box.
bool DecodeJpeg2000(Picture& pic, const uint8_t* data, size_t size, bool code_stream) {
  if (code_stream) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0x4F || data[2] != 0xFF || data[3] != 0x51) {
      return Fail(pic, "JPEG 2000: no code stream marker");
    }
  } else if (size < sizeof kJp2Signature || std::memcmp(data, kJp2Signature, sizeof kJp2Signature) != 0) {
    return Fail(pic, "JPEG 2000: no JP2 signature");
  }
  std::unique_ptr<opj_codec_t, CodecFree> codec(opj_create_decompress(code_stream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!codec) return Fail(pic, kPictureErrorMemory);
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(codec.get(), &params)) return Fail(pic, "JPEG 2000: decoder set-up failed");
  // In strict mode a truncated stream is an error rather than a partial image.
  opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

  MemorySource src{data, size};
  std::unique_ptr<opj_stream_t, StreamFree> stream(opj_stream_create(64 * 1024, OPJ_TRUE));
  if (!stream) return Fail(pic, kPictureErrorMemory);
  opj_stream_set_user_data(stream.get(), &src, nullptr);
  // The total length lets OpenJPEG bound its skips and seeks.
  opj_stream_set_user_data_length(stream.get(), size);
  opj_stream_set_read_function(stream.get(), ReadProc);
  opj_stream_set_skip_function(stream.get(), SkipProc);
  opj_stream_set_seek_function(stream.get(), SeekProc);

  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) {
    // A failed header read may still leave an image allocated, so it is freed here.
    opj_image_destroy(raw);
    return Fail(pic, "JPEG 2000: bad header");
  }
  std::unique_ptr<opj_image_t, ImageFree> image(raw);
  if (image->x1 <= image->x0 || image->y1 <= image->y0) return Fail(pic, kPictureErrorSize);
  const uint64_t w = image->x1 - image->x0, h = image->y1 - image->y0;
  // The size is checked at 24 bits per pixel, the most the output picture uses.
  if (!CheckSize(pic, w, h, 24)) return false;
  if (image->numcomps == 0 || image->numcomps > 4) return Fail(pic, "JPEG 2000: unsupported component count");
  // OpenJPEG decodes every component into 32-bit samples; together they stay within the limit.
  uint64_t samples = 0;
  for (uint32_t i = 0; i < image->numcomps; ++i) samples += uint64_t{image->comps[i].w} * image->comps[i].h;
  // Three 1000 x 1000 components make 3,000,000 samples, or 12,000,000 bytes, compared against the
  // limit before decoding.
  if (samples * 4 > kPictureMaxBytes) return Fail(pic, kPictureErrorMemory);
  if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
    return Fail(pic, "JPEG 2000: corrupt or truncated data");
  }
  const uint32_t n = image->numcomps;
  for (uint32_t i = 0; i < n; ++i) {
    const opj_image_comp_t& c = image->comps[i];
    // Sample divides by dx and dy and indexes w - 1 and h - 1, so none of them may be zero.
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0) return Fail(pic, "JPEG 2000: empty component");
  }
  const bool color = n >= 3;
  // For two or four components the last one is alpha.
  const bool alpha = n == 2 || n == 4;
  if (!pic.Create(static_cast<int>(w), static_cast<int>(h), color ? 24 : 8)) return false;
  if (alpha) pic.AlphaCreate();
  for (uint32_t fy = 0; fy < h; ++fy) {
    // Picture rows are bottom-up, so grid row fy, counted from the top, is stored at row h - 1 -
    // fy.
    const int y = static_cast<int>(h - 1 - fy);
    uint8_t* dst = pic.Bits(y);
    for (uint32_t x = 0; x < w; ++x) {
      if (color) {
        // Components 0, 1 and 2 are red, green and blue, written into BGR order.
        dst[x * 3 + 2] = Sample(image->comps[0], x, fy, image->x0, image->y0);
        dst[x * 3 + 1] = Sample(image->comps[1], x, fy, image->x0, image->y0);
        dst[x * 3 + 0] = Sample(image->comps[2], x, fy, image->x0, image->y0);
      } else {
        dst[x] = Sample(image->comps[0], x, fy, image->x0, image->y0);
      }
      if (alpha) pic.AlphaSet(static_cast<int>(x), y, Sample(image->comps[n - 1], x, fy, image->x0, image->y0));
    }
  }
  return true;
}

}  // namespace tess::codec
