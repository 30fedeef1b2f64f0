/*
 * Runs the viewer's mouse deformations and the slideshow's ripple transition over 32-bit bottom-up
 * copies of the view's cached surface. ImageView_SetMouseEffect copies the cache into a
 * MouseEffectState and hands those pixels to a warper (modes 1 to 3) or a water simulation (mode
 * 4). Presses, drags, releases and the timer then move the effect and blit its buffer back into
 * view.cached, which sets the changed flag. ImageView_ApplyMouseEffect turns changed pixels back
 * into the picture before MouseEffect_End frees the state, and the registered hook hears each
 * begin and end. The transition puts a filled canvas in place of view.cached for its steps, and
 * WaterTransition_Release restores the held surface.
 */
#include "imaging/effects.h"

#include <algorithm>
#include <atomic>

#include "imaging/image_view.h"
#include "imaging/picture_draw.h"

namespace tess {

namespace {

// Radius handed to the warper's Begin at every press in modes 1 to 3.
constexpr int kWarpRadius = 40;
// Limit on the zoomed picture as 32-bit pixels. 2000 x 1500 at scale 1.5 is 27,000,000 bytes and
// may start an effect; at scale 2 it is 48,000,000 bytes and is refused.
constexpr float kMaxEffectBytes = 33554432.f;  // 2^25
// Step count that WaterTransition_Plan returns for index 0. WaterTransition_Step ends the
// transition once s + 1 reaches one less than this.
constexpr int kWaterTransitionSteps = 101;

// ModuleHook_SetMouseEffect writes this with release and Notify reads it with acquire, so the
// drawing thread sees a hook stored at start-up in full.
std::atomic<MouseEffectHook> g_hook{nullptr};

void Notify(MouseEffectPhase phase, int mode) {
  if (MouseEffectHook hook = g_hook.load(std::memory_order_acquire)) hook(phase, mode);
}

// Internal coordinates (y from the bottom row); false for points outside the picture.
bool ToInternal(const MouseEffectState& st, int x, int& y) {
  // Flips the row count: in a picture 100 high, y = 30 from the top becomes row 70 of the
  // bottom-up buffer.
  y = st.height - y;
  return x >= 0 && x < st.width && y >= 0 && y < st.height;
}

// The whole effect buffer drawn 1:1 into the view's cached surface.
void BlitAll(ImageView& view, MouseEffectState& st, const std::vector<uint32_t>& pixels) {
  // Draws only while the cache still has the effect's size, so a cache rebuilt at another size is
  // left alone. changed is set either way, and that flag is what makes Apply and End treat the
  // effect as drawn.
  if (view.cached && view.cached->width() == st.width && view.cached->height() == st.height) {
    // bottom_up makes StretchPixels turn the buffer's bottom-first rows back into the canvas's
    // top-down rows.
    PixelBlock block{pixels.data(), st.width, st.height, st.width, true};
    view.cached->StretchPixels(0, 0, st.width, st.height, block, 0, 0, st.width, st.height);
  }
  st.changed = true;
}

// Copies only the warper's output rectangle into st.pixels, starting out_top rows and out_left
// columns into the bottom-up buffer, then redraws the whole buffer. Pixels outside the rectangle
// keep their earlier state.
void BlitWarp(ImageView& view, MouseEffectState& st) {
  const auto& w = *st.warper;
  for (int y = 0; y < w.out_height(); ++y)
    std::copy_n(w.output().data() + static_cast<size_t>(y) * w.out_width(), w.out_width(),
                st.pixels.data() + static_cast<size_t>(w.out_top() + y) * st.width + w.out_left());
  BlitAll(view, st, st.pixels);
}

// The view's cached surface (top-down, premultiplied) as bottom-up rows.
std::vector<uint32_t> CachedRows(const Canvas& cached) {
  // Reverses the row order: cache row H - 1 - y becomes buffer row y, so row 0 of the result is
  // the picture's bottom row.
  std::vector<uint32_t> rows(static_cast<size_t>(cached.width()) * cached.height());
  for (int y = 0; y < cached.height(); ++y)
    std::copy_n(cached.Row(cached.height() - 1 - y), cached.width(),
                rows.data() + static_cast<size_t>(y) * cached.width());
  return rows;
}

bool MouseEffect_Begin(ImageView& view, int mode) {
  // Ending any running effect first means a view holds at most one effect state, and every begin
  // notice after an effect is preceded by its end notice.
  MouseEffect_End(view);
  const Picture& pic = *view.picture;
  // The cache is rebuilt at the picture's own size when its size differs. The effect works at 1:1,
  // and BlitAll only draws into a cache of that size.
  if (!view.cached || view.cached->width() != pic.Width() || view.cached->height() != pic.Height())
    ImageView_CacheBitmap(view, nullptr);
  if (!view.cached || view.cached->empty()) return false;
  auto st = std::make_unique<MouseEffectState>();
  st->width = view.cached->width();
  st->height = view.cached->height();
  st->pixels = CachedRows(*view.cached);
  st->had_alpha = pic.HasAlpha();
  st->mode = mode;
  // The warper is built over st->pixels. The water object instead copies them into its output, so
  // that output starts equal to the picture.
  if (mode >= 1 && mode <= 3)
    st->warper = std::make_unique<CWarpperLibraryImpl>(st->width, st->height, st->pixels.data());
  else
    st->water = std::make_unique<CWaterLibraryImpl>(st->width, st->height, st->pixels.data());
  view.effect = std::move(st);
  Notify(MouseEffectPhase::kBegin, mode);
  return true;
}

// The picture rebuilt from the effect's premultiplied pixels: colours are divided back by their
// alpha (the inverse of the caching blend), so applying an effect never darkens translucent
// pixels; a picture that had no alpha plane gets one only where pixels are not opaque.
void RebuildPicture(Picture& pic, const MouseEffectState& st) {
  // Output bytes are blue, green, red, alpha, the same order in which canvas.h's 0xAARRGGBB pixels
  // lie in memory.
  std::vector<uint8_t> bytes(st.pixels.size() * 4);
  bool translucent = false;
  for (size_t i = 0; i < st.pixels.size(); ++i) {
    const uint32_t p = st.pixels[i];
    const uint32_t a = p >> 24;
    uint8_t* out = &bytes[i * 4];
    for (int k = 0; k < 3; ++k) {
      const uint32_t c = (p >> (8 * k)) & 0xFF;
      uint32_t v;
      // A pixel with alpha 0 keeps no colour. With an alpha plane, c = 100 at a = 128 gives (25600
      // + 127) / 128 = 200, and 200 x 128 >> 8 is 100 again. Without a plane, the same pixel uses
      // rounded division and gives (25500 + 64) / 128 = 199.
      if (a == 0) v = 0;
      else if (st.had_alpha) v = (c * 256 + a - 1) / a;  // smallest c with (c x a) >> 8 == c'
      else if (a == 255) v = c;
      else v = (c * 255 + a / 2) / a;
      // Clamped because a pixel whose colour byte exceeds its alpha would divide out past 255.
      out[k] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
    }
    out[3] = static_cast<uint8_t>(a);
    translucent |= a != 255;
  }
  // Replaces the picture with the rebuilt pixels at the effect's size, width x 4 bytes a row.
  pic.CreateFromArray(bytes.data(), st.width, st.height, 32, st.width * 4, false);
  if (!st.had_alpha && !translucent) pic.AlphaDelete();
}

}  // namespace

void ModuleHook_SetMouseEffect(MouseEffectHook hook) { g_hook.store(hook, std::memory_order_release); }

// Mode 0 always returns true and clears the mode, even when no effect is running.
bool ImageView_SetMouseEffect(ImageView& view, int mode) {
  if (mode == 0) {
    MouseEffect_End(view);
    view.mouse_effect = 0;
    return true;
  }
  if (mode < 1 || mode > 4) return false;
  const Picture* pic = view.picture.get();
  // Animated pictures are refused, because the effect works on one cached surface.
  if (!pic || !pic->IsValid() || pic->FrameCount() > 1) return false;
  const float zw = static_cast<float>(pic->Width()) * view.scale;
  const float zh = static_cast<float>(pic->Height()) * view.scale;
  if (zw * zh * 4 >= kMaxEffectBytes) return false;
  // The mode is set before the zoom is dropped and the effect begins, and set back to 0 when Begin
  // fails, so a refused picture leaves no mode behind.
  view.mouse_effect = mode;
  ImageView_DropZoom(view);
  if (!MouseEffect_Begin(view, mode)) {
    view.mouse_effect = 0;
    return false;
  }
  ImageView_MakeCursorRing(view);
  // -1 marks that nothing has been pressed yet. ToInternal then fails in the timer, so bulge and
  // pinch do not grow before the first press.
  view.effect_x = view.effect_y = -1;
  return true;
}

bool ImageView_MouseEffectDown(ImageView& view, int scroll_x, int scroll_y, int x, int y) {
  // Only positive scroll offsets are added: a view scrolled by 20 turns a press at x = 10 into
  // picture column 30.
  if (scroll_x > 0) x += scroll_x;
  if (scroll_y > 0) y += scroll_y;
  // The point is kept counted from the top; the timer converts it again at each tick.
  view.effect_x = x;
  view.effect_y = y;
  MouseEffectState* st = view.effect.get();
  if (!st) return false;
  int iy = y;
  if (!ToInternal(*st, x, iy)) return false;
  if (st->warper) {
    // mode - 1 gives 0, 1 or 2 for drag, bulge and pinch.
    st->warper->Begin(x, iy, kWarpRadius, st->mode - 1);
    st->warper->set_active(true);
  } else if (st->water) {
    // Nothing is drawn here: the drop only shows when the timer renders, and active lets the timer
    // start rendering.
    st->water->routine.Drop(50, x, iy, 500);
    st->water->active = true;
  }
  // Always false, because a press redraws nothing by itself.
  return false;
}

bool MouseEffect_WarpDrag(ImageView& view, int x, int y) {
  MouseEffectState* st = view.effect.get();
  int iy = y;
  if (!st || !st->warper || !st->warper->active() || !ToInternal(*st, x, iy)) return false;
  st->warper->Move(x, iy);
  BlitWarp(view, *st);
  return true;
}

bool MouseEffect_WarpRelease(ImageView& view, int x, int y) {
  MouseEffectState* st = view.effect.get();
  // Cleared before anything else, so the timer stops repeating a bulge or pinch even when no warp
  // is active.
  view.effect_x = view.effect_y = -1;
  if (!st || !st->warper || !st->warper->active()) return false;
  // A release outside the picture still ends the warp, at the last point inside.
  int iy = y;
  if (ToInternal(*st, x, iy)) st->warper->Move(x, iy);
  st->warper->Finish();
  BlitWarp(view, *st);
  return true;
}

bool MouseEffect_WaterTrail(ImageView& view, int x, int y) {
  MouseEffectState* st = view.effect.get();
  int iy = y;
  if (!st || !st->water || !ToInternal(*st, x, iy)) return false;
  // Ripples left along the path appear at the next tick; the move itself redraws nothing.
  st->water->routine.Drop(5, x, iy, 50);
  return false;
}

bool ImageView_MouseEffectTick(ImageView& view) {
  // The cursor ring follows the stored press point at every tick, even when no effect runs.
  view.ring_x = view.effect_x;
  view.ring_y = view.effect_y;
  MouseEffectState* st = view.effect.get();
  if (!st) return false;
  // Drag does not move on the timer. Bulge and pinch repeat Move at the held point while the
  // warper is active; after a release, effect_x is -1 and the tick returns false.
  if ((view.mouse_effect == 2 || view.mouse_effect == 3) && st->warper) {
    int x = view.effect_x, iy = view.effect_y;
    if (!st->warper->active() || !ToInternal(*st, x, iy)) return false;
    st->warper->Move(x, iy);
    BlitWarp(view, *st);
    return true;
  }
  if (view.mouse_effect == 4 && st->water && st->width > 0 && st->height > 0) {
    CWaterLibraryImpl& w = *st->water;
    if (!w.active) return false;
    // Every frame is rendered from st->pixels, which still hold the picture as it was when the
    // effect began, into the water's output. The ripples therefore live only in output until Apply
    // or End copies them over. Step and FlipPage then prepare the next frame.
    w.routine.Render(st->pixels.data(), w.output.data());
    w.routine.Step();
    w.routine.FlipPage();
    BlitAll(view, *st, w.output);
    return true;
  }
  return false;
}

bool ImageView_ApplyMouseEffect(ImageView& view) {
  if (!view.picture || !view.picture->IsValid() || view.mouse_effect == 0) return false;
  bool rebuilt = false;
  // An effect that never blitted leaves the picture untouched, and the return value tells the
  // caller which case happened.
  if (MouseEffectState* st = view.effect.get(); st && st->changed) {
    // The ripples live in the water's output until the effect ends; take them from there.
    if (st->water) st->pixels = st->water->output;
    RebuildPicture(*view.picture, *st);
    rebuilt = true;
  }
  // The effect ends and the mode clears even when nothing changed, so the tool is off afterwards.
  MouseEffect_End(view);
  view.mouse_effect = 0;
  return rebuilt;
}

void MouseEffect_End(ImageView& view) {
  if (!view.effect) return;
  MouseEffectState& st = *view.effect;
  // Water's last frame is copied over and drawn into the cache so it stays on screen after the
  // state is freed; warp frames already reached the cache through BlitWarp.
  if (st.water && st.changed) {
    st.pixels = st.water->output;
    BlitAll(view, st, st.pixels);
  }
  view.effect.reset();
  Notify(MouseEffectPhase::kEnd, 0);
}

void WaterTransition_Release(ImageView& view) {
  if (!view.water) return;
  WaterTransitionState& wt = *view.water;
  // held goes back even when it is empty, because holding, not held, records that a canvas stands
  // in.
  if (wt.holding) view.cached = std::move(wt.held);
  wt.holding = false;
  wt.routine.reset();
  wt.source = {};
  wt.output = {};
}

int WaterTransition_Plan(ImageView& view, int index, int& delay) {
  if (!view.water) view.water = std::make_unique<WaterTransitionState>();
  view.water->index = index;
  // Only index 0 plans the transition; other indexes return 0 steps and leave delay unchanged.
  if (index != 0) return 0;
  delay = 30;
  return kWaterTransitionSteps;
}

bool WaterTransition_Step(ImageView& view, int n) {
  if (!view.water) return false;
  WaterTransitionState& wt = *view.water;
  // Steps are counted from 1: n = 1 sets up, n = 2 to 99 render, and n = 100 or more ends the
  // transition.
  const int s = n - 1;
  if (s < 0) return false;
  const Picture* pic = view.picture.get();
  // Without a valid picture the size is 0 x 0. Set-up then still swaps in an empty canvas but
  // starts no ripples.
  const int w = pic && pic->IsValid() ? pic->Width() : 0, h = pic && pic->IsValid() ? pic->Height() : 0;
  if (s == 0) {
    // A transition still running from before is ended first, so its held surface returns before a
    // new one is taken.
    WaterTransition_Release(view);
    auto canvas = std::make_unique<Canvas>(w, h);
    auto routine = std::make_unique<CWaterRoutine>(w, h);
    // At a real size every buffer must be obtained. Otherwise the transition is dropped, and
    // because nothing has been swapped yet, the cached surface stays as it was.
    if (w > 0 && h > 0 &&
        (canvas->empty() || routine->empty() || !AllocatePixels(wt.source, w, h) || !AllocatePixels(wt.output, w, h))) {
      WaterTransition_Release(view);  // no room for the ripples: the picture shows at once
      return false;
    }
    canvas->FillRect({0, 0, w, h}, view.corners_on ? wt.background_colour : wt.key_colour);
    wt.held = std::move(view.cached);
    wt.holding = true;
    view.cached = std::move(canvas);
    if (w > 0 && h > 0) {
      wt.routine = std::move(routine);
      wt.routine->Drop(100, w / 2, h / 2, 1000);
      // Through the pixel reader, so every bit depth gives the same 0x00RRGGBB rows.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          RgbQuad q = pic->GetPixelColor(x, y, false);
          // The alpha byte stays 0, as in canvas.h's colour values.
          wt.source[static_cast<size_t>(y) * w + x] = q.blue | q.green << 8 | static_cast<uint32_t>(q.red) << 16;
        }
      wt.output = wt.source;
    }
    return true;
  }
  if (s + 1 >= kWaterTransitionSteps - 1) {
    WaterTransition_Release(view);
    return false;
  }
  if (wt.routine && view.cached && view.cached->width() == wt.routine->width() &&
      view.cached->height() == wt.routine->height()) {
    wt.routine->Render(wt.source.data(), wt.output.data());
    wt.routine->Step();
    wt.routine->FlipPage();
    const int rw = wt.routine->width(), rh = wt.routine->height();
    PixelBlock block{wt.output.data(), rw, rh, rw, true};
    view.cached->StretchPixels(0, 0, rw, rh, block, 0, 0, rw, rh);
  }
  return true;
}

}  // namespace tess
