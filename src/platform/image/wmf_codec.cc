// Windows metafiles through libwmf's raster device at 72 dots per inch. Only placeable or
// standard WMF headers reach libwmf (the format has no room for other bytes); libwmf is
// driven under one process-wide lock, as it keeps state it does not document as thread-safe.
// EMF has no rasteriser here and is not decoded.
#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <cstring>
#include <mutex>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

bool LooksLikeWmf(const uint8_t* data, size_t size) {
  if (size < 18) return false;
  ByteReader r(data, size);
  if (r.Le32() == 0x9AC6CDD7u) return size >= 22 + 18;  // placeable header
  r.Seek(0);
  const uint16_t type = r.Le16();
  const uint16_t header_words = r.Le16();
  const uint16_t version = r.Le16();
  return (type == 1 || type == 2) && header_words == 9 && (version == 0x0100 || version == 0x0300);
}

std::mutex& WmfLock() {
  static std::mutex lock;
  return lock;
}

struct WmfClose {
  void operator()(wmfAPI* api) const { wmf_api_destroy(api); }
};

}  // namespace

bool DecodeWmf(Picture& pic, const uint8_t* data, size_t size) {
  if (!LooksLikeWmf(data, size)) return Fail(pic, "WMF: no metafile header");
  if (size > static_cast<size_t>(INT32_MAX)) return Fail(pic, kPictureErrorMemory);
  std::lock_guard<std::mutex> guard(WmfLock());
  wmfAPI_Options options;
  std::memset(&options, 0, sizeof options);
  options.function = wmf_gd_function;
  wmfAPI* raw = nullptr;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&raw, flags, &options) != wmf_E_None) {
    if (raw) wmf_api_destroy(raw);
    return Fail(pic, "WMF: library set-up failed");
  }
  std::unique_ptr<wmfAPI, WmfClose> api(raw);
  // libwmf reads but does not write the bytes it is given.
  if (wmf_mem_open(api.get(), const_cast<unsigned char*>(data), static_cast<long>(size)) != wmf_E_None) {
    return Fail(pic, "WMF: bad header");
  }
  wmfD_Rect bbox;
  if (wmf_scan(api.get(), 0, &bbox) != wmf_E_None) return Fail(pic, "WMF: corrupt or truncated data");
  unsigned int width = 0, height = 0;
  if (wmf_display_size(api.get(), &width, &height, 72, 72) != wmf_E_None) return Fail(pic, "WMF: bad size");
  if (width == 0 || height == 0) return Fail(pic, kPictureErrorSize);
  if (width > kPictureMaxSide || height > kPictureMaxSide || size_t{width} * height * 4 > kPictureMaxBytes) {
    return Fail(pic, kPictureErrorMemory);
  }
  wmf_gd_t* device = WMF_GD_GetData(api.get());
  device->type = wmf_gd_image;
  device->bbox = bbox;
  device->width = width;
  device->height = height;
  if (wmf_play(api.get(), 0, &bbox) != wmf_E_None || !device->gd_image) {
    return Fail(pic, "WMF: corrupt or truncated data");
  }
  const int* pixels = wmf_gd_image_pixels(device->gd_image);
  if (!pixels) return Fail(pic, "WMF: nothing drawn");
  if (!pic.Create(static_cast<int>(width), static_cast<int>(height), 24)) return false;
  // gd's true-colour pixels: 7 bits of transparency (0 opaque), then red, green, blue.
  bool opaque = true;
  for (size_t i = 0; i < size_t{width} * height && opaque; ++i) opaque = ((pixels[i] >> 24) & 0x7F) == 0;
  if (!opaque) pic.AlphaCreate();
  for (unsigned int fy = 0; fy < height; ++fy) {
    const int y = static_cast<int>(height - 1 - fy);
    uint8_t* dst = pic.Bits(y);
    for (unsigned int x = 0; x < width; ++x, dst += 3) {
      const uint32_t v = static_cast<uint32_t>(pixels[size_t{fy} * width + x]);
      dst[0] = static_cast<uint8_t>(v);
      dst[1] = static_cast<uint8_t>(v >> 8);
      dst[2] = static_cast<uint8_t>(v >> 16);
      if (!opaque) pic.AlphaSet(static_cast<int>(x), y, static_cast<uint8_t>(255 - ((v >> 24) & 0x7F) * 255 / 127));
    }
  }
  return true;
}

}  // namespace tess::codec
