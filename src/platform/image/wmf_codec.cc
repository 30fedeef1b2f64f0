// Windows metafiles through libwmf's raster device at 72 dots per inch. Only placeable or
// standard WMF headers reach libwmf (the format has no room for other bytes); libwmf is
// driven under one process-wide lock, as it keeps state it does not document as thread-safe.
// EMF has no rasteriser here and is not decoded.
#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

int AppendPng(void* context, char* buffer, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  if (length > 0) out->insert(out->end(), buffer, buffer + length);
  return length;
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
  if (!CheckSize(pic, width, height, 32)) return false;
  // The raster device hands the picture out as PNG bytes through a sink; libwmf frees its
  // own image afterwards (an image handed out directly could not be freed).
  wmf_gd_t* device = WMF_GD_GetData(api.get());
  std::vector<uint8_t> png;
  device->type = wmf_gd_png;
  device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
  device->sink.context = &png;
  device->sink.function = AppendPng;
  device->bbox = bbox;
  device->width = width;
  device->height = height;
  if (wmf_play(api.get(), 0, &bbox) != wmf_E_None || png.empty()) {
    return Fail(pic, "WMF: corrupt or truncated data (or no fonts installed)");
  }
  return DecodePng(pic, png.data(), png.size());
}

}  // namespace tess::codec
