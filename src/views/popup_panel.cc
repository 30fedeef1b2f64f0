/*
 * Runs the panel state machine. InitWindow or ShowAt put the panel up whole and start the poll.
 * SlideIn grows it from its fixed edge, one step per 10 ms tick, until it reaches extent_. Poll
 * counts consecutive polls with the cursor outside and, at threshold_, starts SlideAwayStep, which
 * shrinks the panel to its fixed edge and hides it. OnKillFocus and Disarm cut a slide short: the
 * first hides the panel, the second completes it.
 */
#include "views/popup_panel.h"

#include <algorithm>

using namespace DuiLib;

void PopupPanel::InitWindow() {
  shown_ = true;
  host_->StartPanelTimer(kPollTimer, kPollMs);
  armed_ = true;
  host_->PlacePanel(rect_, false);
}

void PopupPanel::ShowAt(const RECT& rc) {
  // extent_ only grows here, so a smaller rectangle never shrinks the remembered size; the
  // rectangle is then stretched to it.
  extent_ = std::max(extent_, ExtentOf(rc));
  rect_ = rc;
  if (edge_ == Edge::kLeft) rect_.right = rect_.left + extent_;
  else rect_.top = rect_.bottom - extent_;
  StopSlide();
  InitWindow();
  host_->ShowPanel(true);
  // A shown panel allows three polls outside; Poll lowers this to one once the panel slides away,
  // and SlideIn keeps that value.
  threshold_ = 3;
  outside_ = 0;
}

void PopupPanel::SlideIn(const RECT& rc) {
  if (shown_) return;
  extent_ = std::max(extent_, ExtentOf(rc));
  rect_ = rc;
  // Collapses the rectangle onto its fixed edge so the slide starts from nothing.
  MovingEdge() = FixedEdge();
  // An extent of 295 gives 295 / 30 = 9 pixels a step; an extent under 30 gives 1, so the slide
  // still ends.
  step_ = StepOf(extent_);
  armed_ = true;
  shown_ = false;
  sliding_ = true;
  host_->StartPanelTimer(kSlideInTimer, kSlideMs);
}

bool PopupPanel::OnTimer(uint32_t id) {
  switch (id) {
    case kPollTimer: Poll(); return true;
    case kSlideAwayTimer: SlideAwayStep(); return true;
    case kSlideInTimer: SlideInStep(); return true;
    default: return false;
  }
}

void PopupPanel::Poll() {
  if (sizing_ || !shown_ || !armed_) {
    outside_ = 0;
    return;
  }
  outside_ = host_->CursorInPanel() ? 0 : outside_ + 1;
  if (outside_ < threshold_) return;
  // Read back from the window, so a size the user dragged becomes the slide's extent.
  rect_ = host_->PanelWindowRect();
  extent_ = ExtentOf(rect_);
  step_ = StepOf(extent_);
  host_->StopPanelTimer(kPollTimer);
  threshold_ = 1;
  outside_ = 0;
  sliding_ = true;
  host_->StartPanelTimer(kSlideAwayTimer, kSlideMs);
  // The first step runs now, not after the first tick.
  SlideAwayStep();
}

void PopupPanel::SlideAwayStep() {
  int& moving = MovingEdge();
  int fixed = FixedEdge();
  // Clamped to the fixed edge so the last step lands on it exactly and the test below ends the
  // slide.
  moving = edge_ == Edge::kLeft ? std::max(fixed, moving - step_) : std::min(fixed, moving + step_);
  host_->PlacePanel(rect_, true);
  if (moving != fixed) return;
  StopSlide();
  host_->ShowPanel(false);
  shown_ = false;
}

void PopupPanel::SlideInStep() {
  if (!shown_) {
    shown_ = true;
    host_->ShowPanel(true);
  }
  int& moving = MovingEdge();
  int fixed = FixedEdge();
  moving = edge_ == Edge::kLeft ? std::min(fixed + extent_, moving + step_) : std::max(fixed - extent_, moving - step_);
  host_->PlacePanel(rect_, true);
  if (ExtentOf(rect_) < extent_) return;
  StopSlide();
  host_->StartPanelTimer(kPollTimer, kPollMs);
  outside_ = 0;
}

void PopupPanel::OnKillFocus() {
  if (!armed_) return;
  int now = ExtentOf(host_->PanelWindowRect());
  // A size below kMinRemembered is raised to it; a zero size keeps the old extent.
  if (now != 0) extent_ = std::max(now, kMinRemembered);
  host_->ShowPanel(false);
  shown_ = false;
  // Every slide stops with the poll, so none shows the panel again.
  host_->StopPanelTimer(kPollTimer);
  StopSlide();
}

void PopupPanel::StopSlide() {
  host_->StopPanelTimer(kSlideAwayTimer);
  host_->StopPanelTimer(kSlideInTimer);
  sliding_ = false;
}

void PopupPanel::Disarm() {
  armed_ = false;
  if (!sliding_) return;
  StopSlide();
  // Full extent, whichever slide was running.
  MovingEdge() = edge_ == Edge::kLeft ? FixedEdge() + extent_ : FixedEdge() - extent_;
  if (!shown_) host_->ShowPanel(true);
  shown_ = true;
  host_->PlacePanel(rect_, true);
  host_->StartPanelTimer(kPollTimer, kPollMs);
  outside_ = 0;
}

void PopupPanel::ReArm(bool reset_threshold) {
  if (reset_threshold) {
    threshold_ = 3;
    outside_ = 0;
  }
  armed_ = true;
}

bool PopupPanel::IsFixedEdgeBand(POINT pt, int width, int height) const {
  // Only the left panel's right edge and the bottom panel's top edge stay sizable.
  if (edge_ == Edge::kLeft) return pt.x < kEdgeBand || pt.y < kEdgeBand || pt.y >= height - kEdgeBand;
  return pt.y >= height - kEdgeBand || pt.x < kEdgeBand || pt.x >= width - kEdgeBand;
}
