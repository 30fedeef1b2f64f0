// Frames per second of the viewer's effects on a 1920 x 1080 picture, one thread: the water
// ripple tick (render, step, blit into the cached surface) and every transition played from its
// first to its closing step. The rates are per second of the thread's CPU time, which load from
// other work on a shared machine does not inflate; the wall times are printed beside them.
#include <benchmark/benchmark.h>

#include "imaging/effects.h"
#include "imaging/image_view.h"
#include "imaging/picture_draw.h"
#include "imaging/transitions.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct View {
  View() {
    tess::ImageView_Init(view);
    tess::ImageView_Setup(view, -1, -1, 0, 0);
    view.picture->Create(kW, kH, 24);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW * 3; ++x) view.picture->Bits(y)[x] = static_cast<uint8_t>(x ^ y);
    tess::ImageView_ComputeZoomStep(view);
    tess::ImageView_CacheBitmap(view, nullptr);
  }
  ~View() { tess::ImageView_Free(view); }
  tess::ImageView view;
};

void BM_WaterRipple(benchmark::State& state) {
  View v;
  tess::ImageView_SetMouseEffect(v.view, 4);
  tess::ImageView_MouseEffectDown(v.view, 0, 0, kW / 2, kH / 2);
  int i = 0;
  for (auto _ : state) {
    if (++i % 10 == 0) tess::MouseEffect_WaterTrail(v.view, (i * 7) % kW, (i * 3) % kH);
    tess::ImageView_MouseEffectTick(v.view);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaterRipple)->Unit(benchmark::kMillisecond);

// One iteration plays a whole transition; frames/s counts its drawing steps.
void BM_Transition(benchmark::State& state) {
  View v;
  const int number = static_cast<int>(state.range(0));  // effect number: 1..15 transitions, 17 water
  int64_t frames = 0;
  for (auto _ : state) {
    tess::ImageView_SelectEffect(number, v.view);
    int delay = 0;
    const int steps = tess::ImageView_StartAnimation(v.view, delay);
    for (int n = 1; n < steps; ++n) tess::ImageView_AnimationStep(v.view, n);
    frames += steps > 1 ? steps - 1 : 0;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Transition)->DenseRange(1, 15)->Arg(17)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
