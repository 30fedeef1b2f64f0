#pragma once
// A container whose pixels the program draws itself: on every paint it hands a canvas of its
// size to its draw hook and shows what the hook drew; wheel, mouse and key input go to the
// hook as well. User-interface thread only.
#include "imaging/canvas.h"
#include "platform/ui/control.h"

namespace DuiLib {

class IDirectDrawUI {
 public:
  virtual ~IDirectDrawUI() = default;
  // Draws into `dc`, which covers the container (`rc` is its whole area).
  virtual void DrawDirect(tess::Canvas& dc, const tess::Rect& rc) = 0;
  // Wheel steps (positive: forward) at a point of the container.
  virtual void OnDirectWheel(int steps, POINT at) { (void)steps, (void)at; }
  enum MouseKind { kDown, kMove, kUp };
  virtual void OnDirectMouse(MouseKind kind, POINT at, bool left_held) { (void)kind, (void)at, (void)left_held; }
  // A key pressed while the container has the focus; true when handled.
  virtual bool OnDirectKey(int key) { (void)key; return false; }
};

class CDirectContainerUI : public CControlUI {
 public:
  CDirectContainerUI();
  const char* GetClass() const override { return "DirectContainer"; }
  void SetDirectDraw(IDirectDrawUI* hook) { hook_ = hook; }
  IDirectDrawUI* GetDirectDraw() const { return hook_; }
  // Draws now into a canvas of the container's size, as a paint would (also for tests).
  tess::Canvas Render();

 private:
  IDirectDrawUI* hook_ = nullptr;
};

}  // namespace DuiLib
