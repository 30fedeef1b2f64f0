#pragma once
// The animation driver of an ImageView: frames of multi-frame pictures, the fifteen slideshow
// transitions and the water transition. The viewer owns the timer: after each show it asks
// ImageView_StartAnimation for the step count and delay, then calls ImageView_AnimationStep with
// n = 1 .. count - 1. A transition draws onto a canvas that stands in for the view's cached
// surface (the real one is held here) and puts the real one back at its closing step.
//
// Threads: the thread of the view (the viewer's user-interface thread).
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "imaging/canvas.h"

namespace tess {

struct ImageView;

struct TransitionState {
  int type = 0;
  int step_count = 0;  // of the current plan, its closing step included
  int unit = 0;
  int count = 0, spacing = 0;  // blinds: lines and their distance; random blocks: columns, rows
  int block_width = 0, block_height = 0;
  std::vector<uint8_t> drawn;  // random blocks: one byte per block, columns x rows
  uint32_t background_colour = 0;
  uint32_t key_colour = 0x010000;
  std::unique_ptr<Canvas> source;  // the real cached surface while the canvas stands in
  bool holding = false;            // a canvas stands in (source may be empty: nothing was shown)
  std::mt19937 random;             // seeded with the time by the random-blocks plan
  bool fixed_seed = false;         // tests seed `random` themselves
};

// 0: no animation; 1..15: transition number - 1; 17, 18: water transition number - 17; any other
// number leaves the selection as it was.
void ImageView_SelectEffect(int number, ImageView& view);
// Steps for the viewer's timer (0 or 1: nothing to animate) and the delay between them in ms.
int ImageView_StartAnimation(ImageView& view, int& delay);
void ImageView_AnimationStep(ImageView& view, int n);
// Puts back the real cached surface that a transition or water transition cut short still
// holds; a show and every new plan call it first.
void ImageView_EndTransitions(ImageView& view);

// Plans transition `type` for a width x height picture; returns the timer's step count.
int Transition_Plan(int& delay, int height, int width, TransitionState& state, int type);
// Draws step n of the planned transition; false when it has ended (the real surface is back in
// `cached`).
bool Transition_Step(int height, bool corners_on, TransitionState& state, int type, int width, int n,
                     std::unique_ptr<Canvas>& cached);

}  // namespace tess
