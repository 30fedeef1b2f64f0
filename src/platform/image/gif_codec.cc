// GIF through giflib. Every frame is composited onto a canvas of the logical screen's size,
// honouring each frame's position, transparent index and disposal (none, keep, restore to
// background = clear, restore to previous), and becomes a 24-bit picture with an alpha plane
// wherever the canvas is not opaque. A damaged first frame fails the decode; a damaged later
// frame ends the animation after the frames before it.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/image/codecs.h"

namespace tess::codec {

namespace {

int ReadFromMemory(GifFileType* gif, GifByteType* out, int n) {
  return static_cast<int>(static_cast<MemorySource*>(gif->UserData)->Read(out, static_cast<size_t>(std::max(n, 0))));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

struct FrameControl {
  int disposal = 0;
  int delay = 0;
  int transparent = -1;
};

// The canvas: 4 bytes per pixel (blue, green, red, alpha), rows top-down.
using Canvas = std::vector<uint8_t>;

}  // namespace

bool DecodeGif(Picture& pic, const uint8_t* data, size_t size, bool all_frames) {
  if (size < 6 || std::memcmp(data, "GIF", 3) != 0) return Fail(pic, "GIF: no GIF signature");
  MemorySource src{data, size};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, ReadFromMemory, &error));
  if (!gif) return Fail(pic, "GIF: bad screen descriptor");
  const int w = gif->SWidth, h = gif->SHeight;
  if (w <= 0 || h <= 0 || !CheckSize(pic, static_cast<uint64_t>(w), static_cast<uint64_t>(h), 32)) {
    return w <= 0 || h <= 0 ? Fail(pic, kPictureErrorSize) : false;
  }
  const size_t frame_bytes = static_cast<size_t>(w) * h * 3;
  Canvas canvas(static_cast<size_t>(w) * h * 4, 0);
  Canvas saved;
  std::vector<GifPixelType> line;
  std::vector<int> rows;
  std::vector<Picture> frames;
  FrameControl control;
  bool stop = false;
  while (!stop) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) break;
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) break;
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        control.disposal = (block[1] >> 2) & 7;
        control.delay = block[2] | (block[3] << 8);
        control.transparent = (block[1] & 1) ? block[4] : -1;
      }
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          stop = true;
          break;
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (frames.size() >= kPictureMaxFrames) break;  // the rest of a huge animation is not read
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || desc.Width <= 0 || desc.Height <= 0 || desc.Width > kPictureMaxSide ||
        desc.Height > kPictureMaxSide) {
      break;
    }
    if ((frames.size() + 1) * frame_bytes > kPictureMaxBytes) {
      if (frames.empty()) return Fail(pic, kPictureErrorMemory);
      break;
    }
    if (control.disposal == 3) saved = canvas;
    line.resize(static_cast<size_t>(desc.Width));
    // Interlaced images send rows 0, 8, 16.. then 4, 12.. then 2, 6.. then 1, 3..
    rows.clear();
    if (desc.Interlace) {
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int r = kStart[pass]; r < desc.Height; r += kStep[pass]) rows.push_back(r);
    } else {
      for (int r = 0; r < desc.Height; ++r) rows.push_back(r);
    }
    bool damaged = false;
    for (const int row : rows) {
      if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) {
        damaged = true;
        break;
      }
      const int cy = desc.Top + row;
      if (cy >= 0 && cy < h) {
        uint8_t* dst = canvas.data() + static_cast<size_t>(cy) * w * 4;
        for (int x = 0; x < desc.Width; ++x) {
          const int cx = desc.Left + x;
          const int index = line[x];
          if (cx < 0 || cx >= w || index == control.transparent || index >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[index];
          uint8_t* p = dst + static_cast<size_t>(cx) * 4;
          p[0] = c.Blue;
          p[1] = c.Green;
          p[2] = c.Red;
          p[3] = 255;
        }
      }
    }
    if (damaged) {
      if (frames.empty()) return Fail(pic, "GIF: corrupt or truncated image data");
      break;
    }
    Picture frame;
    if (!PictureFromCanvas(canvas.data(), w, h, frame)) {
      pic.SetLastError(frame.LastError());
      return false;
    }
    frame.SetFrameDelay(control.delay);
    frames.push_back(std::move(frame));
    if (!all_frames) break;
    // Disposal prepares the canvas for the next frame.
    if (control.disposal == 2) {
      for (int y = std::max(desc.Top, 0); y < std::min(desc.Top + desc.Height, h); ++y) {
        for (int x = std::max(desc.Left, 0); x < std::min(desc.Left + desc.Width, w); ++x) {
          std::memset(canvas.data() + (static_cast<size_t>(y) * w + x) * 4, 0, 4);
        }
      }
    } else if (control.disposal == 3) {
      canvas.swap(saved);
    }
    control = FrameControl{};
  }
  return FramesToPicture(frames, pic, "GIF: no image inside the file");
}

namespace {

int WriteToVector(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

struct GifWriterCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};

struct MapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// A colour reduction by median cut over the picture's distinct colours: the box with the
// widest channel range is split at its pixel-weighted median until there are `max_colors`
// boxes; each box's colour is the weighted mean of its colours, and every colour maps to the
// box that holds it.
struct ColorCount {
  uint32_t key;  // 0xRRGGBB
  uint32_t count;
  int index;
};

int Channel(uint32_t key, int c) { return static_cast<int>((key >> (16 - 8 * c)) & 0xFF); }

void MedianCut(std::vector<ColorCount>& colors, int max_colors, std::vector<GifColorType>& palette) {
  struct Box {
    size_t begin, end;
    int channel, range;
  };
  auto measure = [&](size_t begin, size_t end) {
    Box box{begin, end, 0, 0};
    for (int c = 0; c < 3; ++c) {
      int lo = 255, hi = 0;
      for (size_t i = begin; i < end; ++i) {
        lo = std::min(lo, Channel(colors[i].key, c));
        hi = std::max(hi, Channel(colors[i].key, c));
      }
      if (hi - lo > box.range) box.range = hi - lo, box.channel = c;
    }
    return box;
  };
  std::vector<Box> boxes = {measure(0, colors.size())};
  while (static_cast<int>(boxes.size()) < max_colors) {
    auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.range < b.range; });
    if (widest->range == 0) break;
    const Box box = *widest;
    std::sort(colors.begin() + box.begin, colors.begin() + box.end, [&](const ColorCount& a, const ColorCount& b) {
      return Channel(a.key, box.channel) < Channel(b.key, box.channel);
    });
    uint64_t total = 0, run = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += colors[i].count;
    size_t split = box.begin + 1;
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
      run += colors[i].count;
      split = i + 1;
      if (run * 2 >= total) break;
    }
    *widest = measure(box.begin, split);
    boxes.push_back(measure(split, box.end));
  }
  palette.clear();
  for (const Box& box : boxes) {
    uint64_t sum[3] = {0, 0, 0}, n = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      for (int c = 0; c < 3; ++c) sum[c] += uint64_t{colors[i].count} * Channel(colors[i].key, c);
      n += colors[i].count;
      colors[i].index = static_cast<int>(palette.size());
    }
    palette.push_back(GifColorType{static_cast<GifByteType>((sum[0] + n / 2) / n),
                                   static_cast<GifByteType>((sum[1] + n / 2) / n),
                                   static_cast<GifByteType>((sum[2] + n / 2) / n)});
  }
}

// Index pixels (rows top-down) and a palette for the picture. An indexed picture without
// pixels to clear keeps its own palette; any other is reduced to its own colours when there are
// at most `max_colors` of them, else by median cut. Pixels marked in `clear` take no part in
// the palette (the caller gives them the transparent index).
void IndexPixels(const Picture& pic, int max_colors, const std::vector<uint8_t>& clear,
                 std::vector<GifPixelType>& index, std::vector<GifColorType>& palette) {
  const int w = pic.Width(), h = pic.Height();
  index.assign(static_cast<size_t>(w) * h, 0);
  if (pic.Bpp() < 24 && clear.empty()) {
    for (int i = 0; i < pic.PaletteSize(); ++i) {
      const RgbQuad c = pic.PaletteColor(i);
      palette.push_back(GifColorType{c.red, c.green, c.blue});
    }
    for (int fy = 0; fy < h; ++fy)
      for (int x = 0; x < w; ++x) index[static_cast<size_t>(fy) * w + x] = pic.GetPixelIndex(x, h - 1 - fy);
    return;
  }
  std::vector<uint32_t> keys(index.size());
  std::vector<uint32_t> sorted;
  sorted.reserve(keys.size());
  for (int fy = 0; fy < h; ++fy) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(fy) * w + x;
      const RgbQuad c = pic.GetPixelColor(x, h - 1 - fy, false);
      keys[i] = (uint32_t{c.red} << 16) | (c.green << 8) | c.blue;
      if (clear.empty() || !clear[i]) sorted.push_back(keys[i]);
    }
  }
  if (sorted.empty()) return;
  std::sort(sorted.begin(), sorted.end());
  std::vector<ColorCount> colors;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    colors.push_back(ColorCount{sorted[i], static_cast<uint32_t>(j - i), 0});
    i = j;
  }
  MedianCut(colors, max_colors, palette);
  std::sort(colors.begin(), colors.end(), [](const ColorCount& a, const ColorCount& b) { return a.key < b.key; });
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!clear.empty() && clear[i]) continue;
    const auto it = std::lower_bound(colors.begin(), colors.end(), keys[i],
                                     [](const ColorCount& c, uint32_t key) { return c.key < key; });
    index[i] = static_cast<GifPixelType>(it->index);
  }
}

}  // namespace

bool EncodeGif(const Picture& pic, std::vector<uint8_t>& out) {
  const int w = pic.Width(), h = pic.Height();
  // Pixels below half alpha become transparent; one index is kept back for them, so the
  // visible colours get at most 255.
  std::vector<uint8_t> clear;
  if (pic.HasAlpha()) {
    clear.resize(static_cast<size_t>(w) * h);
    for (int fy = 0; fy < h; ++fy)
      for (int x = 0; x < w; ++x) clear[static_cast<size_t>(fy) * w + x] = pic.AlphaGet(x, h - 1 - fy) < 128;
  }
  std::vector<GifPixelType> index;
  std::vector<GifColorType> colors;
  IndexPixels(pic, clear.empty() ? 256 : 255, clear, index, colors);
  int transparent = pic.TransparentIndex();
  if (!clear.empty()) {
    transparent = static_cast<int>(colors.size());
    colors.push_back(GifColorType{0, 0, 0});
    for (size_t i = 0; i < clear.size(); ++i)
      if (clear[i]) index[i] = static_cast<GifPixelType>(transparent);
  } else if (pic.Bpp() == 24 && pic.HasTransparentColor()) {
    const RgbQuad t = pic.TransparentColor();
    for (size_t i = 0; i < colors.size(); ++i) {
      if (colors[i].Red == t.red && colors[i].Green == t.green && colors[i].Blue == t.blue) {
        transparent = static_cast<int>(i);
        break;
      }
    }
  }
  // A GIF holds at most 256 colours, and giflib wants a power-of-two count.
  if (colors.size() > 256) return false;
  size_t padded = 2;
  while (padded < colors.size()) padded *= 2;
  colors.resize(padded, GifColorType{0, 0, 0});
  std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(static_cast<int>(padded), colors.data()));
  if (!map) return false;

  out.clear();
  int error = 0;
  std::unique_ptr<GifFileType, GifWriterCloser> gif(EGifOpen(&out, WriteToVector, &error));
  if (!gif) return false;
  EGifSetGifVersion(gif.get(), true);
  if (EGifPutScreenDesc(gif.get(), w, h, GifBitSize(static_cast<int>(padded)), 0, map.get()) == GIF_ERROR) {
    return false;
  }
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.DelayTime = pic.FrameDelay();
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR) return false;
  }
  if (EGifPutImageDesc(gif.get(), 0, 0, w, h, false, nullptr) == GIF_ERROR) return false;
  for (int fy = 0; fy < h; ++fy) {
    if (EGifPutLine(gif.get(), index.data() + static_cast<size_t>(fy) * w, w) == GIF_ERROR) return false;
  }
  GifFileType* raw = gif.release();
  return EGifCloseFile(raw, &error) == GIF_OK;
}

}  // namespace tess::codec
