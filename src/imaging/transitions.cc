/*
 * Runs a view's animations: frames of multi-frame pictures, slideshow transitions, and water
 * transitions handed to the WaterTransition functions. Transition_Plan fills TransitionState with
 * a step size (unit), line or block counts and a step count, and picks the timer delay. At step 1,
 * Transition_Step swaps a fresh background canvas into the view's cached surface and keeps the
 * real surface in source. Each later step reveals more of it through DrawStep. The closing step,
 * or ImageView_EndTransitions, moves the real surface back.
 */
#include "imaging/transitions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/effects.h"
#include "imaging/image_view.h"
#include "imaging/picture_draw.h"
#include "netenginer/zt/clock.h"

namespace tess {

namespace {

constexpr int kBandLimit = 2500;          // longer sides show the picture at once
constexpr int64_t kFadeLimit = 6250000;   // larger pictures show at once
// The least distance between blinds, in lines.
constexpr int kMinBlindSpacing = 35;

// Rounds up for positive a and b; for example, CeilDiv(250, 100) = 3.
int CeilDiv(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

// Of ceil(L / 100) and ceil(L / 150), the one nearer to 50 (the second on a tie).
int NearerTo50(int64_t a, int64_t b) {
  const int64_t pick = std::llabs(a - 50) < std::llabs(b - 50) ? a : b;
  // A negative pick becomes 0.
  return static_cast<int>(std::max<int64_t>(pick, 0));
}

// For example, length 7000 gives 70 and 47; |47 - 50| = 3 beats |70 - 50| = 20, so the result is
// 47.
int NearerTo50Of(int length) { return NearerTo50(CeilDiv(length, 100), CeilDiv(length, 150)); }

// Bands that slide in from both ends, one line in two: rows (or columns) r - 1, r - 3, ... show
// the source's far part, lines L - r, L - r + 2, ... its near part.
void Interlace(Canvas& canvas, const Canvas& src, int length, int r, bool columns) {
  // Step 0 has r = 0 and draws nothing.
  if (r <= 0) return;
  // length rounded down to even, for example 301 to 300.
  const int even = length - (length & 1);
  const int m = (r - 1) / 2 + 1;
  auto copy = [&](int dst, int from) {
    if (columns)
      canvas.BitBlt(dst, 0, 1, src.height(), src, from, 0);
    else
      canvas.BitBlt(0, dst, src.width(), 1, src, 0, from);
  };
  for (int i = 0; i < m; ++i) {
    const int a = r - 1 - 2 * i;
    copy(a, even - r + a);
    const int b = even - r + 2 * i;
    copy(b, b - (even - r));
  }
}

void PickBlock(TransitionState& st, const Canvas& src, Canvas& canvas) {
  // The random-blocks plan keeps its columns in count and its rows in spacing.
  const int columns = st.count, rows = st.spacing;
  const size_t blocks = st.drawn.size();
  if (blocks == 0) return;
  std::uniform_int_distribution<int> col(0, columns - 1), row(0, rows - 1);
  size_t index = 0;
  bool found = false;
  // Random picks first; near the end, when few blocks are left, the first free block after the
  // last pick, so a step never spins.
  for (int tries = 0; tries < 64 && !found; ++tries) {
    // Row-major index; for example, with 10 columns, row 2, column 3 is 23.
    index = static_cast<size_t>(row(st.random)) * columns + col(st.random);
    found = st.drawn[index] == 0;
  }
  for (size_t k = 0; k < blocks && !found; ++k) {
    index = (index + 1) % blocks;
    found = st.drawn[index] == 0;
  }
  // Every block is already drawn, so the step adds nothing.
  if (!found) return;
  st.drawn[index] = 1;
  const int c = static_cast<int>(index % columns), r = static_cast<int>(index / columns);
  canvas.BitBlt(c * st.block_width, r * st.block_height, st.block_width, st.block_height, src,
                c * st.block_width, r * st.block_height);
}

void Fade(Canvas& canvas, const Canvas& src, uint32_t background, int s) {
  canvas.BitBlt(0, 0, src.width(), src.height(), src, 0, 0);
  const uint32_t bg[3] = {background & 0xFF, (background >> 8) & 0xFF, (background >> 16) & 0xFF};
  // s runs 0 to 99: s = 0 gives the background exactly ((bg × 101) / 101), and s = 99 gives (2 ×
  // bg + 99 × c) / 101. The alpha byte is kept from the source.
  const uint32_t weight = static_cast<uint32_t>(s), rest = 101 - weight;
  const size_t n = static_cast<size_t>(canvas.width()) * canvas.height();
  uint32_t* p = canvas.data();
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = p[i], out = v & 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
      const uint32_t c = (v >> (8 * k)) & 0xFF;
      out |= ((bg[k] * rest + weight * c) / 101) << (8 * k);
    }
    p[i] = out;
  }
}

void DrawStep(TransitionState& st, int type, int width, int height, int s, Canvas& canvas) {
  if (!st.source || st.source->empty()) return;  // no picture to bring in: background only
  const Canvas& src = *st.source;
  // s is the zero-based step, and r is how many lines the sliding and interlaced effects have
  // reached.
  const int r = s * st.unit;
  switch (type) {
    case 0:
      Interlace(canvas, src, height, r, false);
      break;
    case 1:
      Interlace(canvas, src, width, r, true);
      break;
    case 2:
      // Each step adds line s of every blind, so spacing steps cover every line of each blind.
      for (int i = 0; i < st.count; ++i) canvas.BitBlt(0, s + i * st.spacing, width, 1, src, 0, s + i * st.spacing);
      break;
    case 3:
      for (int i = 0; i < st.count; ++i) canvas.BitBlt(s + i * st.spacing, 0, 1, height, src, s + i * st.spacing, 0);
      break;
    case 4:
      PickBlock(st, src, canvas);
      break;
    case 5:
      // The bottom r rows of the source show at the top of the canvas and grow downward; cases 6
      // to 8 do the same from the other three edges.
      if (r > 0) canvas.BitBlt(0, 0, width, r, src, 0, height - r);
      break;
    case 6:
      if (r > 0) canvas.BitBlt(0, height - r, width, r, src, 0, 0);
      break;
    case 7:
      if (r > 0) canvas.BitBlt(0, 0, r, height, src, width - r, 0);
      break;
    case 8:
      if (r > 0) canvas.BitBlt(width - r, 0, r, height, src, 0, 0);
      break;
    case 9: case 10: case 11: case 12: case 13: {
      // The picture is stretched whole to 2s percent of each side; for example, s = 25 gives half
      // size. Type 9 centres it, 10 keeps x = y = 0, 11 and 13 move it to x = width - w, and 12
      // and 13 to y = height - h.
      const int a = 2 * s;
      const int w = a * width / 100, h = a * height / 100;
      int x = 0, y = 0;
      if (type == 9) {
        x = (100 - a) * width / 200;
        y = (100 - a) * height / 200;
      }
      if (type == 11 || type == 13) x = width - w;
      if (type == 12 || type == 13) y = height - h;
      canvas.StretchBlt(x, y, w, h, src, 0, 0, src.width(), src.height());
      break;
    }
    case 14:
      Fade(canvas, src, st.background_colour, s);
      break;
    default:
      break;
  }
}

}  // namespace

void ImageView_SelectEffect(int number, ImageView& view) {
  // Numbers other than 0 to 15, 17 and 18, such as 16, leave the selection unchanged.
  if (number == 0) {
    view.animation_kind = 0;
  } else if (number >= 1 && number <= 15) {
    view.animation_kind = 2;
    view.effect_index = number - 1;
  } else if (number == 17 || number == 18) {
    view.animation_kind = 3;
    view.effect_index = number - 17;
  }
}

int ImageView_StartAnimation(ImageView& view, int& delay) {
  // The real surface of a transition cut short is put back before anything new is planned.
  ImageView_EndTransitions(view);
  if (!view.picture || !view.picture->IsValid()) return 0;
  if (view.picture->FrameCount() > 1) {
    view.animation_kind = 1;
    // Multi-frame pictures animate their frames whatever effect is selected. The delay is 10 ×
    // FrameDelay with a floor of 100; for example, 5 gives 100 and 20 gives 200.
    delay = std::max(100, 10 * view.picture->FrameDelay());
    return view.picture->FrameCount();
  }
  switch (view.animation_kind) {
    case 2:
      // Made on first use and then reused, so its colours, random generator and seed flag carry
      // over between plans.
      if (!view.transition) view.transition = std::make_unique<TransitionState>();
      return Transition_Plan(delay, view.picture->Height(), view.picture->Width(), *view.transition,
                             view.effect_index);
    case 3:
      return WaterTransition_Plan(view, view.effect_index, delay);
    default:
      return 0;
  }
}

void ImageView_AnimationStep(ImageView& view, int n) {
  if (!view.picture || !view.picture->IsValid()) return;
  switch (view.animation_kind) {
    case 1:
      if (const Picture* frame = view.picture->Frame(n); frame && frame->IsValid())
        ImageView_CacheBitmap(view, frame);
      break;
    case 2:
      // A missing state, or a step reporting the end, sets animation_kind to 0, so later ticks do
      // nothing.
      if (!view.transition ||
          !Transition_Step(view.picture->Height(), view.corners_on, *view.transition, view.effect_index,
                           view.picture->Width(), n, view.cached))
        view.animation_kind = 0;
      break;
    case 3:
      if (!WaterTransition_Step(view, n)) view.animation_kind = 0;
      break;
    default:
      break;
  }
}

void ImageView_EndTransitions(ImageView& view) {
  // Only a holding transition has the real surface parked in source.
  if (view.transition && view.transition->holding) {
    view.cached = std::move(view.transition->source);
    view.transition->holding = false;
  }
  WaterTransition_Release(view);
}

int Transition_Plan(int& delay, int height, int width, TransitionState& st, int type) {
  st.type = type;
  st.step_count = 0;
  // Every field an earlier plan set is reset, so a reused state carries over only its colours,
  // held surface, random generator and seed flag.
  st.unit = st.count = st.spacing = st.block_width = st.block_height = 0;
  st.drawn.clear();
  delay = 20;
  // A return of 1 means nothing to animate: the picture shows at once.
  if (width <= 0 || height <= 0) return 1;
  switch (type) {
    case 0: case 1: case 5: case 6: case 7: case 8: {
      const int length = (type == 0 || type == 5 || type == 6) ? height : width;
      if ((type == 0 || type == 1) && length > kBandLimit) return 1;
      st.unit = std::max(1, NearerTo50Of(length));
      // For example, height 600 gives NearerTo50(6, 4) = 6, since 44 < 46. That makes unit 6 and
      // step_count 100 + 1 = 101, so the plan returns 102.
      st.step_count = CeilDiv(length, st.unit) + 1;
      break;
    }
    case 2: case 3: {
      const int length = type == 2 ? height : width;
      // For example, height 600 gives 6, raised to 35. That yields 600 / 35 = 17 blinds, spacing
      // ceil(600 / 17) = 36, and step_count 37.
      const int e = std::max(NearerTo50Of(length), kMinBlindSpacing);
      // A picture shorter than one blind still gets one line, revealed row by row.
      st.count = std::max(1, length / e);
      st.spacing = CeilDiv(length, st.count);
      st.unit = 1;
      st.step_count = st.spacing + 1;
      break;
    }
    case 4: {
      const int64_t area = static_cast<int64_t>(width) * height;
      auto root = [](int64_t v) { return static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(v)))); };
      // For example, 800 × 600: the area / 100 = 4800 has a root of 70, and / 150 = 3200 a root of
      // 57, which is nearer 50. That gives 14 columns of 57 pixels, 10 rows of 60, and step_count
      // 141.
      const int b = std::max(1, NearerTo50(root(area / 100), root(area / 150)));
      st.count = std::max(1, width / b);
      st.spacing = std::max(1, height / b);
      st.block_width = width / st.count;
      st.block_height = height / st.spacing;
      st.drawn.assign(static_cast<size_t>(st.count) * st.spacing, 0);
      // Tests that set fixed_seed keep their own seed, so the block order repeats.
      if (!st.fixed_seed)
        st.random.seed(static_cast<uint32_t>(zt::NowMs()));
      st.step_count = st.count * st.spacing + 1;
      break;
    }
    case 9: case 10: case 11: case 12: case 13:
      st.unit = 2;
      // Steps s = 0 to 49 draw, so the picture reaches 98 percent before the closing step puts the
      // real surface back.
      st.step_count = 51;
      delay = 40;
      break;
    case 14:
      if (static_cast<int64_t>(width) * height > kFadeLimit) return 1;
      st.unit = 1;
      // Steps s = 0 to 99 draw.
      st.step_count = 101;
      delay = 30;
      break;
    default:
      return 1;
  }
  // One more than step_count, so the timer's last n, equal to step_count, reaches the closing
  // step.
  return st.step_count + 1;
}

bool Transition_Step(int height, bool corners_on, TransitionState& st, int type, int width, int n,
                     std::unique_ptr<Canvas>& cached) {
  // n counts from 1, so s = 0 is the first step.
  const int s = n - 1;
  if (s < 0 || st.step_count <= 0) return false;
  if (s == 0) {
    // A transition cut short gives its real surface back before the new one takes it.
    if (st.holding) cached = std::move(st.source);
    st.holding = false;
    auto canvas = std::make_unique<Canvas>(width, height);
    if (canvas->empty()) return false;  // no room for a canvas: the picture shows at once
    // Parts not yet revealed show background_colour when corners_on is set, else key_colour.
    canvas->FillRect({0, 0, width, height}, corners_on ? st.background_colour : st.key_colour);
    st.source = std::move(cached);
    st.holding = true;
    cached = std::move(canvas);
  }
  // The closing step draws nothing and gives the real surface back.
  if (s + 1 >= st.step_count) {
    if (st.holding) cached = std::move(st.source);
    st.holding = false;
    return false;
  }
  if (cached) DrawStep(st, type, width, height, s, *cached);
  return true;
}

}  // namespace tess
