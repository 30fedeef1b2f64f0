#pragma once
// Where the program paints its own pixels (the viewer's picture, the thumbnail grid): a
// container whose background the view draws into a 32-bit surface, with child controls laid
// over it. The surface's pixels are 0xAARRGGBB premultiplied, the layout of the imaging
// library's canvas and of Qt's ARGB32_Premultiplied images, so no conversion happens. Mouse,
// wheel and key input reach the container's DoEvent (and the view's hook through it).
// User-interface thread only.
#include <cstdint>

#include "platform/ui/control.h"
#include "platform/ui/window.h"

namespace DuiLib {

struct PixelSurface {
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // pixels from one row to the next
};

class IDirectDrawUI {
 public:
  virtual ~IDirectDrawUI() = default;
  // Paints `dirty` (or more) of the surface, which is as large as the control.
  virtual void OnDirectDraw(CControlUI* control, PixelSurface& surface, const RECT& dirty) = 0;
  // Input over the control; the default ignores it.
  virtual void OnDirectEvent(CControlUI* control, TEventUI& event) { (void)control, (void)event; }
};

class CDirectContainerUI : public CContainerUI {
 public:
  CDirectContainerUI();
  const char* GetClass() const override { return "DirectContainer"; }
  void SetDirectDraw(IDirectDrawUI* hook) { hook_ = hook; }
  IDirectDrawUI* GetDirectDraw() const { return hook_; }
  // Pixels of this colour (0xRRGGBB) come out fully transparent, for windows drawn with
  // per-pixel alpha; -1 for none.
  void SetColorKey(std::int64_t rgb) { key_ = rgb; }
  void DoEvent(TEventUI& event) override;

 private:
  friend class DirectDrawWidget;
  IDirectDrawUI* hook_ = nullptr;
  std::int64_t key_ = -1;
};

// A window drawn without the desktop's frame that the program moves, hides and maximises
// itself (the viewer's pop window). OnDragHitTest tells where a press drags the window.
class CPopWndUI : public WindowImplBase {
 public:
  // Creates the window over `owner` without showing it; 0 when the layout fails.
  HWND DoModel(HWND owner);
  void Show(const RECT& rc);
  void HideWindow();
  // Full screen and back to the rectangle it had.
  void MaxWindow();
  void RestoreWindow();
  bool IsMaxWindow() const { return IsFullScreen(); }
  // 1: the press is the client's; 2: it moves the window.
  virtual int OnDragHitTest(POINT pt) {
    (void)pt;
    return 1;
  }
  int OnNcHitTest(POINT pt) override;
};

// A pop window with per-pixel alpha: where its pixels are transparent the desktop shows
// through (with a compositing desktop; without one they show black).
class CAlphaWindowUI : public CPopWndUI {
 public:
  HWND DoModel(HWND owner);
};

}  // namespace DuiLib
