#pragma once
// The sliding and auto-hiding of the program's two pop-up panels, as a state machine over the
// window operations its host gives: a panel slides in from the frame's edge (or shows at once),
// polls the mouse every 500 ms while up, slides away after enough polls with the mouse outside
// and hides at once when it loses the focus, except while one of its own dialogs or menus runs
// (it is then disarmed). The left panel's fixed edge is its left, the bottom panel's its bottom.
// User-interface thread only.
#include <cstdint>

#include "platform/ui/ui_types.h"

class PopupHost {
 public:
  virtual ~PopupHost() = default;
  virtual DuiLib::RECT PanelWindowRect() = 0;
  virtual void PlacePanel(const DuiLib::RECT& rc, bool repaint) = 0;
  virtual void ShowPanel(bool show) = 0;
  virtual void StartPanelTimer(uint32_t id, uint32_t ms) = 0;
  virtual void StopPanelTimer(uint32_t id) = 0;
  // True while the mouse is over the panel's client area, edges included.
  virtual bool CursorInPanel() = 0;
};

class PopupPanel {
 public:
  enum class Edge { kLeft, kBottom };
  static constexpr uint32_t kPollTimer = 36, kSlideAwayTimer = 292, kSlideInTimer = 548;
  static constexpr uint32_t kPollMs = 500, kSlideMs = 10;
  static constexpr int kSlideTicks = 30, kMinRemembered = 80, kEdgeBand = 6;

  PopupPanel(Edge edge, PopupHost* host, const DuiLib::RECT& rc) : edge_(edge), host_(host), rect_(rc) {}

  // The window exists: the panel is up at its rectangle and polls.
  void InitWindow();
  void ShowAt(const DuiLib::RECT& rc);
  void SlideIn(const DuiLib::RECT& rc);
  // A timer of the panel fired; false for an id that is not the panel's.
  bool OnTimer(uint32_t id);
  void OnKillFocus();
  void SetSizing(bool sizing) { sizing_ = sizing; }
  // While a dialog or menu of the panel runs. A slide under way ends with the panel whole and
  // polling, so that the dialog centres on the panel the user sees and nothing moves under it.
  void Disarm();
  // After it: the user gets three polls outside before the panel slides away.
  void ReArm(bool reset_threshold = true);
  // True when a point of the client area lies in a band the panel does not size from.
  bool IsFixedEdgeBand(DuiLib::POINT pt, int width, int height) const;

  bool shown() const { return shown_; }
  bool sliding() const { return sliding_; }
  bool armed() const { return armed_; }
  int extent() const { return extent_; }
  int threshold() const { return threshold_; }
  int outside() const { return outside_; }
  const DuiLib::RECT& rect() const { return rect_; }

 private:
  int& MovingEdge() { return edge_ == Edge::kLeft ? rect_.right : rect_.top; }
  int FixedEdge() const { return edge_ == Edge::kLeft ? rect_.left : rect_.bottom; }
  int ExtentOf(const DuiLib::RECT& rc) const { return edge_ == Edge::kLeft ? rc.width() : rc.height(); }
  int StepOf(int extent) const { return extent / kSlideTicks > 0 ? extent / kSlideTicks : 1; }
  void Poll();
  void SlideAwayStep();
  void SlideInStep();
  void StopSlide();

  Edge edge_;
  PopupHost* host_;
  DuiLib::RECT rect_;
  int extent_ = 0;
  int step_ = 1;
  bool armed_ = false;
  bool shown_ = false;
  bool sizing_ = false;
  bool sliding_ = false;  // a slide timer runs
  int outside_ = 0;
  int threshold_ = 1;
};
