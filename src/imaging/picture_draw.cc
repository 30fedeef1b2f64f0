/*
 * Draws what an ImageView decoded and keeps the view's zoom state in step with it. FitRect places
 * a picture in a box and records the resulting scale. StretchDraw turns picture pixels into 32-bit
 * canvas pixels by nearest pixel. Show and its helpers decode a picture and cache it once at its
 * own size in premultiplied form, possibly reduced, until a whole decode is adopted. Paint then
 * scales that cached surface into the window, counting in ShownSize pixels, with scrolling, the
 * cursor ring and corner pictures. scale, zoom_mode, zoom_step, zoom_steps, cached,
 * last_shown_path and shown_reduced are shared across these calls.
 */
#include "imaging/picture_draw.h"

#include <algorithm>
#include <cmath>

#include "imaging/effects.h"
#include "imaging/transitions.h"
#include "netenginer/dbg_log.h"

namespace tess {

namespace {

// Blue sits in the low byte and alpha in the top byte, the layout written into canvas rows.
uint32_t Pack(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r) << 16 |
         static_cast<uint32_t>(a) << 24;
}

}  // namespace

FitRect ImageView_FitRect(ImageView& view, int box_width, int box_height, int picture_width,
                          int picture_height) {
  // A zero size would divide by zero in the shrink below.
  if (picture_width <= 0 || picture_height <= 0) return {};
  const float bw = static_cast<float>(box_width), bh = static_cast<float>(box_height);
  float pw = static_cast<float>(picture_width), ph = static_cast<float>(picture_height);
  if (view.zoom_mode == 2) {
    pw = bw;
    ph = bh;
  } else if (view.zoom_mode == 3) {
    pw *= view.scale;
    ph *= view.scale;
  }
  float w = pw, h = ph;
  // The size stays when the picture fits or the mode set it; otherwise the axis that overflows
  // most sets the size. Box 400x300 with picture 800x400: 400/300 < 800/400, so w=400, h=200, x=0,
  // y=50, scale 0.5.
  const bool keep = (pw <= bw && ph <= bh) || view.zoom_mode == 2 || view.zoom_mode == 3;
  if (!keep) {
    if (ph / bh >= pw / bw) {
      h = bh;
      w = h * pw / ph;
    } else {
      w = bw;
      h = w * ph / pw;
    }
  }
  FitRect fit;
  fit.width = static_cast<int>(w);
  fit.height = static_cast<int>(h);
  fit.x = static_cast<int>((bw - w) * 0.5f);
  fit.y = static_cast<int>((bh - h) * 0.5f);
  // Fit modes record the scale they reached, from which zoom steps are counted; custom zoom (3)
  // keeps the scale it was given.
  if (view.zoom_mode != 3 && pw > 0) view.scale = w / pw;
  return fit;
}

int ImageView_StretchDraw(ImageView& view, const Picture* picture, Canvas& dc, int x, int y,
                          int width, int height, bool cache_mode) {
  const Picture* pic = picture ? picture : view.picture.get();
  if (!pic || !pic->IsValid() || pic->Width() <= 0 || pic->Height() <= 0) {
    DbgLog(0, "Stretch32 no bits");
    return 0;
  }
  if (width <= 0 || height <= 0) return 0;
  const int w = pic->Width(), h = pic->Height();

  // Palette entries and the transparent key are packed with alpha 0, so a keyed colour compares
  // equal to the packed pixel.
  uint32_t palette[256] = {};
  for (int i = 0; i < std::min(pic->PaletteSize(), 256); ++i) {
    RgbQuad q = pic->PaletteColor(i);
    palette[i] = Pack(q.blue, q.green, q.red, 0);
  }
  const bool has_key = pic->HasTransparentColor();
  const RgbQuad tq = pic->TransparentColor();
  const uint32_t key = Pack(tq.blue, tq.green, tq.red, 0);
  const uint32_t bg = cache_mode ? 0 : Pack(view.background[0], view.background[1], view.background[2], 255);
  const uint8_t* alpha = pic->AlphaBits();
  const int bpp = pic->Bpp();

  // The nearest-pixel stretch of the converted picture, computed straight from the picture:
  // only the source pixels that land on visible destination pixels are converted, so a large
  // picture drawn small costs what the small one does, and no full-size 32-bit copy is kept.
  const int left = std::max(x, 0), right = std::min(x + width, dc.width());
  const int top = std::max(y, 0), bottom = std::min(y + height, dc.height());
  // Nothing falls inside the canvas, yet the row count is still returned as for a drawn picture.
  if (left >= right || top >= bottom) return h;
  // Source columns are computed once per destination column and reused for every row.
  std::vector<int> cols(right - left);
  for (int dx = left; dx < right; ++dx)
    cols[dx - left] = NearestSource(dx - x, w, width);

  for (int dy = top; dy < bottom; ++dy) {
    const int from_top = NearestSource(dy - y, h, height);
    const int row = h - 1 - from_top;  // the picture keeps its rows bottom-up
    const uint8_t* bits = pic->Bits(row);
    const uint8_t* arow = alpha ? alpha + static_cast<size_t>(row) * w : nullptr;
    uint32_t* out = dc.Row(dy);
    for (int dx = left; dx < right; ++dx) {
      const int sx = cols[dx - left];
      uint32_t c;
      if (bpp == 24) c = Pack(bits[3 * sx], bits[3 * sx + 1], bits[3 * sx + 2], 0);
      else if (bpp == 8) c = palette[bits[sx]];
      else c = palette[pic->GetPixelIndex(sx, row)];
      uint32_t px;
      // The transparent key wins over any alpha value.
      if (has_key && c == key) {
        px = bg;
      } else if (arow) {
        const uint32_t a = arow[sx];
        if (a == 0) {
          px = bg;
        } else {
          // Cache mode has a background of 0 and keeps a, so channels become (a x colour) >> 8,
          // premultiplied: a=128, colour 200 gives 100. Otherwise the pixel is opaque, blended
          // over the view's background.
          px = (cache_mode ? a : 255u) << 24;
          for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t bc = (bg >> shift) & 0xFF, cc = (c >> shift) & 0xFF;
            px |= (((256 - a) * bc + a * cc) >> 8) << shift;
          }
        }
      } else {
        px = c | 0xFF000000u;
      }
      out[dx] = px;
    }
  }
  return h;
}

std::unique_ptr<Canvas> ImageView_RenderDib(ImageView& view, const FitRect& fit,
                                            const Picture* picture) {
  auto canvas = std::make_unique<Canvas>(view.view_width, view.view_height);
  // An empty canvas means the surface could not be made.
  if (canvas->empty()) return nullptr;
  canvas->FillRect(view.view_rect, view.background_colour);
  ImageView_StretchDraw(view, picture, *canvas, fit.x, fit.y, fit.width, fit.height, false);
  canvas->FrameRect(view.view_rect, view.frame_colour);
  return canvas;
}

void ImageView_CacheBitmap(ImageView& view, const Picture* picture) {
  // The old surface goes first, so a failure leaves none cached.
  view.cached.reset();
  const Picture* pic = picture ? picture : view.picture.get();
  if (!pic || !pic->IsValid()) return;
  view.cached = std::make_unique<Canvas>(pic->Width(), pic->Height());
  if (view.cached->empty()) {
    view.cached.reset();
    // The error is set on the view's picture even when another picture was being cached.
    if (view.picture) view.picture->SetLastError(kPictureErrorMemory);
    return;
  }
  // Drawn 1:1 in cache mode, so Paint can scale it and blend by its alpha.
  ImageView_StretchDraw(view, pic, *view.cached, 0, 0, pic->Width(), pic->Height(), true);
}

namespace {

std::unique_ptr<Canvas> ThumbFromLoaded(ImageView& view) {
  // Mode 0 shrinks a large picture into the view and keeps a small one at its size.
  view.zoom_mode = 0;
  FitRect fit = ImageView_FitRect(view, view.view_width, view.view_height, view.picture->Width(),
                                  view.picture->Height());
  auto canvas = ImageView_RenderDib(view, fit, nullptr);
  // The thumbnail canvas now holds the pixels, so the decoded picture is emptied.
  view.picture->Destroy();
  return canvas;
}

void ApplyShownZoom(ImageView& view) {
  // Mode 1 always falls back to 0; other modes survive only with keep_zoom.
  if (view.zoom_mode == 1 || !view.keep_zoom) view.zoom_mode = 0;
}

}  // namespace

std::unique_ptr<Canvas> ImageView_MakeThumb(ImageView& view, const std::string& path) {
  if (!ImageView_Load(view, path, true)) return nullptr;
  return ThumbFromLoaded(view);
}

std::unique_ptr<Canvas> ImageView_MakeThumb(ImageView& view, const uint8_t* bytes, size_t count) {
  if (!ImageView_Load(view, bytes, count, true)) return nullptr;
  return ThumbFromLoaded(view);
}

namespace {

// Decodes `path` for the viewer (reduced to the show box when it can be) and caches it; a
// picture that does not decode, or whose surface would be beyond the limit, leaves nothing.
bool DecodeShown(ImageView& view, const std::string& path) {
  if (view.picture && view.picture->IsValid()) view.picture->Destroy();
  if (ImageView_Load(view, path, false)) {
    ImageView_CacheBitmap(view, nullptr);
    // A picture whose surface could not be made is emptied too, so the view never holds one
    // without the other.
    if (!view.cached) view.picture->Destroy();
  } else {
    view.cached.reset();
  }
  if (!view.cached) {
    // With the path cleared, the next Show of this path decodes again instead of reusing a cache.
    view.last_shown_path.clear();
    return false;
  }
  // The zoom step depends on the new picture's size.
  ImageView_ComputeZoomStep(view);
  view.last_shown_path = path;
  return true;
}

}  // namespace

void ImageView_Show(ImageView& view, const std::string& path) {
  if (path.empty()) return;
  // A transition or water transition cut short gives the real picture back first, so the cache
  // below never holds a half-drawn canvas.
  ImageView_EndTransitions(view);
  // The cached surface is reused only while no mouse effect runs; with one, the picture is decoded
  // again.
  if (view.cached && !view.last_shown_path.empty() && view.last_shown_path == path &&
      view.mouse_effect == 0) {
    DbgLog(0, "Use cache image: <%s> [%s]", path.c_str(), view.last_shown_path.c_str());
    ApplyShownZoom(view);
    ImageView_ComputeZoomStep(view);
    return;
  }
  if (DecodeShown(view, path)) ApplyShownZoom(view);
}

void ImageView_SetShowBox(ImageView& view, int width, int height) {
  view.show_width = width;
  view.show_height = height;
  if (!view.shown_reduced || view.zoom_mode == 3 || !view.picture || !view.picture->IsValid()) return;
  int need_w = 0, need_h = 0;
  // need_w and need_h are the size a decode must reach to cover the new box.
  ImageView_FittedSize(view.picture->source_jpeg_width, view.picture->source_jpeg_height, width, height, need_w,
                       need_h);
  if (view.picture->Width() >= need_w && view.picture->Height() >= need_h) return;
  // A copy, since DecodeShown rewrites last_shown_path while it still reads its argument.
  DecodeShown(view, std::string(view.last_shown_path));
}

namespace {

void AdoptWhole(ImageView& view, WholePicture& whole) {
  view.picture = std::move(whole.picture);
  view.cached = std::move(whole.cached);
  view.shown_reduced = false;
  ImageView_ComputeZoomStep(view);
  // The step changes with the whole picture's size, so the step count is recomputed for the same
  // scale, clamped to ZoomBy's 1..50.
  if ((view.zoom_mode == 0 || view.zoom_mode == 1) && view.zoom_step > 0)
    view.zoom_steps = std::clamp(static_cast<int>(view.scale / view.zoom_step), 1, 50);
}

}  // namespace

bool ImageView_LoadFullSize(ImageView& view) {
  if (!view.picture || !view.picture->IsValid()) return false;
  if (!view.shown_reduced) return true;
  // Transitions end first, so none keeps drawing from the surface about to be replaced.
  ImageView_EndTransitions(view);
  std::unique_ptr<WholePicture> whole = ImageView_DecodeWhole(view.last_shown_path);
  if (whole) {
    AdoptWhole(view, *whole);
    return true;
  }
  // It no longer decodes: nothing stays shown, as after a failed show.
  view.picture->Destroy();
  view.cached.reset();
  view.last_shown_path.clear();
  view.shown_reduced = false;
  return false;
}

void ImageView_ShownSize(const ImageView& view, int& width, int& height) {
  width = height = 0;
  if (view.shown_reduced && view.picture) {
    // While reduced, the JPEG source size stands for the whole picture.
    width = view.picture->source_jpeg_width;
    height = view.picture->source_jpeg_height;
  } else if (view.cached) {
    width = view.cached->width();
    height = view.cached->height();
  }
}

std::unique_ptr<WholePicture> ImageView_DecodeWhole(const std::string& path) {
  // A view of its own: the load and the cache use nothing but its buffers, so this runs on any
  // thread beside the view that shows the picture.
  ImageView work;
  ImageView_Init(work);
  if (path.empty() || !ImageView_Load(work, path, false)) return nullptr;
  ImageView_CacheBitmap(work, nullptr);
  if (!work.cached) return nullptr;
  auto whole = std::make_unique<WholePicture>();
  whole->path = path;
  whole->picture = std::move(work.picture);
  whole->cached = std::move(work.cached);
  return whole;
}

bool ImageView_AdoptWhole(ImageView& view, WholePicture& whole) {
  // The view may have moved to another picture while this one was decoded elsewhere, so only a
  // matching path is taken.
  if (!view.shown_reduced || !whole.picture || !whole.cached || view.last_shown_path != whole.path) return false;
  // A running transition draws from the surface it holds; the picture stays as it is.
  if ((view.transition && view.transition->holding) || view.animation_kind == 3 || view.mouse_effect != 0)
    return false;
  AdoptWhole(view, whole);
  return true;
}

void ImageView_Paint(ImageView& view, Canvas& dc, Rect& rect, int& scroll_x, int& scroll_y) {
  if (!view.cached || view.cached->empty()) return;
  const Canvas& cached = *view.cached;
  const int bw = rect.width(), bh = rect.height();
  int shown_w = 0, shown_h = 0;
  ImageView_ShownSize(view, shown_w, shown_h);
  FitRect fit = ImageView_FitRect(view, bw, bh, shown_w, shown_h);
  if ((view.zoom_mode == 0 || view.zoom_mode == 1) && view.zoom_step > 0)
    view.zoom_steps = static_cast<int>(view.scale / view.zoom_step);
  // Without corner pictures, the box is cleared with the key colour first.
  if (!view.corners_on) dc.FillRect(rect, view.key_colour);

  // A picture wider than the box scrolls. The first paint (scroll < 0) starts centred: drawn 1000
  // in box 600 gives fit_pos -200, so scroll 200 and the picture is drawn at -200. Later scrolls
  // are clamped to drawn - box. A picture that fits is placed at fit_pos and its scroll becomes
  // -1.
  auto axis = [](int drawn, int box, int fit_pos, int& scroll) {
    if (drawn > box) {
      scroll = scroll < 0 ? -fit_pos : std::min(scroll, drawn - box);
      return -scroll;
    }
    scroll = -1;
    return fit_pos;
  };
  const int x = axis(fit.width, bw, fit.x, scroll_x);
  const int y = axis(fit.height, bh, fit.y, scroll_y);
  // The whole cached surface is scaled to the fitted size, so a reduced surface is stretched to
  // whole-size pixels.
  dc.AlphaBlend(rect.left + x, rect.top + y, fit.width, fit.height, cached, 0, 0, cached.width(),
                cached.height());

  if (view.mouse_effect != 0 && view.mouse_effect != 4 && view.ring && view.ring_x >= 0 &&
      view.ring_y >= 0) {
    // The ring is clipped to the picture's visible part.
    const int r = view.ring_radius;
    const int clip_l = std::max(x, 0), clip_t = std::max(y, 0);
    const int clip_r = std::min(x + fit.width, bw), clip_b = std::min(y + fit.height, bh);
    // ring_x and ring_y are picture coordinates, shifted by the picture's offset. Where the ring's
    // square starts before the clip, its source origin moves by the same amount.
    int l = x + view.ring_x - r, t = y + view.ring_y - r;
    int sx = 0, sy = 0, w = 2 * r, h = 2 * r;
    if (l < clip_l) { sx = clip_l - l; w -= sx; l = clip_l; }
    if (t < clip_t) { sy = clip_t - t; h -= sy; t = clip_t; }
    w = std::min(w, clip_r - l);
    h = std::min(h, clip_b - t);
    if (w > 0 && h > 0)
      dc.TransparentBlt(rect.left + l, rect.top + t, w, h, *view.ring, sx, sy, w, h, 0);
    // The position is used once; the ring is drawn again only when a new position is set.
    view.ring_x = view.ring_y = -1;
  }

  if (view.corners_on) {
    // Corners are drawn only while the picture's offset is inside the corner size on both axes.
    if (x < view.corner_width && y < view.corner_height) {
      const int cw = view.corner_width, ch = view.corner_height;
      const int pos[4][2] = {{rect.left, rect.top},
                             {rect.right - cw, rect.top},
                             {rect.left, rect.bottom - ch},
                             {rect.right - cw, rect.bottom - ch}};
      for (int i = 0; i < 4; ++i) {
        const Canvas* c = view.corners[i].get();
        if (c && !c->empty())
          dc.TransparentBlt(pos[i][0], pos[i][1], c->width(), c->height(), *c, 0, 0, c->width(),
                            c->height(), view.corner_transparent);
      }
    }
  } else {
    dc.FrameRect(rect, view.frame_colour);
  }

  const int left = rect.left + std::max(x, 0), top = rect.top + std::max(y, 0);
  // The rect becomes the part of the box the picture covers, no larger than the box.
  rect = {left, top, left + std::min(bw, fit.width), top + std::min(bh, fit.height)};
}

float ImageView_ZoomBy(ImageView& view, int steps) {
  const int next = view.zoom_steps + steps;
  // Outside 1..50 nothing changes, and the current zoom is returned.
  if (next < 1 || next > 50) return view.zoom_step * static_cast<float>(view.zoom_steps);
  view.zoom_steps = next;
  if (view.picture && view.picture->IsValid()) {
    if (view.mouse_effect != 0) ImageView_ApplyMouseEffect(view);
    view.scale = view.zoom_step * static_cast<float>(view.zoom_steps);
    // Mode 3 makes FitRect use this scale as it stands.
    view.zoom_mode = 3;
  }
  return view.zoom_step * static_cast<float>(view.zoom_steps);
}

void ImageView_ComputeZoomStep(ImageView& view) {
  if (!view.picture || !view.picture->IsValid()) return;
  int width = view.picture->Width(), height = view.picture->Height();
  if (view.shown_reduced) ImageView_ShownSize(view, width, height);
  // v is 2^29 divided by three bytes per pixel. 4000x3000 gives about 14.9, so the step is 0.1.
  // 10000x8000 gives about 2.24, so the step is 0.0447 and 50 steps reach 2.24.
  const float v = static_cast<float>(1u << 29) / (static_cast<float>(width) * static_cast<float>(height) * 3.f);
  view.zoom_step = v >= 5 ? 0.1f : v / 50;
}

bool ImageView_GetScrollRange(const ImageView& view, int view_width, int view_height, int& x,
                              int& y) {
  if (view.zoom_mode != 3 || !view.picture || !view.picture->IsValid()) return false;
  int width = view.picture->Width(), height = view.picture->Height();
  if (view.shown_reduced) ImageView_ShownSize(view, width, height);
  const int sw = static_cast<int>(static_cast<float>(width) * view.scale);
  const int sh = static_cast<int>(static_cast<float>(height) * view.scale);
  if (sw <= view_width && sh <= view_height) return false;
  // The range is how far the scaled picture overflows the view on each axis.
  x = std::max(0, sw - view_width);
  y = std::max(0, sh - view_height);
  return true;
}

bool ImageView_DropZoom(ImageView& view) {
  if (!view.picture || !view.picture->IsValid() || view.mouse_effect == 0) return false;
  // A scale of about 1 needs no resample.
  if (view.scale >= 1.f && view.scale <= 1.001f) return true;
  const int w = std::max(1, static_cast<int>(static_cast<float>(view.picture->Width()) * view.scale));
  const int h = std::max(1, static_cast<int>(static_cast<float>(view.picture->Height()) * view.scale));
  // The pixels become the shown size, so the surface cached next matches it at scale 1.
  view.picture->Resample(w, h, 1);
  ImageView_CacheBitmap(view, nullptr);
  view.scale = 1;
  // More steps than the zoom allows would lock the wheel, so the count stays within 1..50.
  const int steps = view.zoom_step > 0 ? static_cast<int>(1.f / view.zoom_step) : 1;
  // A step of 0.1 gives 10 steps, which brings the scale back to 1.
  view.zoom_steps = std::clamp(steps, 1, 50);
  return true;
}

void ImageView_SetCornerImages(ImageView& view, std::array<Canvas, 4> corners,
                               uint32_t transparent_colour) {
  for (int i = 0; i < 4; ++i) {
    // Paint places all four corners by one size, taken from the last non-empty picture.
    if (corners[i].empty()) continue;
    view.corner_width = corners[i].width();
    view.corner_height = corners[i].height();
    view.corners[i] = std::make_unique<Canvas>(std::move(corners[i]));
  }
  // The alpha byte is dropped from the colour.
  view.corner_transparent = transparent_colour & 0x00FFFFFF;
}

void ImageView_MakeCursorRing(ImageView& view) {
  // An opaque black 80x80 square with a white ellipse; Paint draws it with colour 0 as the
  // transparent one.
  view.ring = std::make_unique<Canvas>(80, 80);
  std::fill(view.ring->data(), view.ring->data() + 80 * 80, 0xFF000000u);
  view.ring->Ellipse({0, 0, 80, 80}, 0xFFFFFF);
  view.ring_radius = 40;
}

}  // namespace tess
