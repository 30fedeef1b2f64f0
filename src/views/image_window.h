#pragma once
// The picture viewer: a pop-up window over the thumbnail list that shows one picture large and
// steps through the list's pictures; zoom by the wheel, panning by dragging, flips and
// rotations, a copy saved into the download folder, and a slideshow with random transitions.
// It draws the picture itself into its "bigimage" container. User-interface thread only (it
// also decodes there).
#include <memory>
#include <string>

#include "imaging/canvas.h"
#include "imaging/image_view.h"
#include "platform/ui/direct_draw.h"
#include "platform/ui/iterators.h"
#include "platform/ui/window.h"

namespace DuiLib {
class CLabelUI;
}

// The viewer's timers.
inline constexpr DuiLib::UINT kViewerRatioTimer = 0;
inline constexpr DuiLib::UINT kViewerAnimationTimer = 1;
inline constexpr DuiLib::UINT kViewerSlideTimer = 2;
inline constexpr DuiLib::UINT kViewerToolTimer = 3;
inline constexpr int kViewerFirstInterval = 2000;

class CImageWindowUI : public DuiLib::CAlphaWindowUI, public DuiLib::IDirectDrawUI {
 public:
  CImageWindowUI(DuiLib::IStrIterator* pictures, bool slideshow);
  ~CImageWindowUI() override;

  const char* GetWindowClassName() const override { return "ImageWindow"; }
  std::string GetSkinFile() override { return "layout\\GalleryWnd.xml"; }
  std::unique_ptr<DuiLib::CControlUI> CreateControl(const char* name) override;
  // The desktop's close hides the viewer as its own "X" does.
  const char* GetCloseButtonName() const override { return "closeXbtn"; }

  // Creates the window over `parent` at `rc` and shows the iterator's current picture.
  bool Start(DuiLib::HWND parent, const DuiLib::RECT& rc);
  // Shows the current picture again at `rc`; with `slideshow` the slideshow starts.
  void Show(const DuiLib::RECT& rc, bool slideshow);

  // What the buttons do, by control name; false for a name that is not a viewer button.
  bool Press(const std::string& control);
  void ShowPicture(const char* path);
  // Saves the shown picture as JPEG into the download folder; the new file's path, or empty.
  std::string SaveCopy();

  void OnDirectDraw(DuiLib::CControlUI* control, DuiLib::PixelSurface& surface, const DuiLib::RECT& dirty) override;
  void OnDirectEvent(DuiLib::CControlUI* control, DuiLib::TEventUI& event) override;
  // The picture container's paint into a canvas of its size.
  tess::Canvas RenderPicture();
  void DrawDirect(tess::Canvas& dc, const tess::Rect& rc);
  // Wheel steps (positive: forward), mouse and keys over the picture.
  void OnDirectWheel(int steps, DuiLib::POINT at);
  enum MouseKind { kDown, kMove, kUp };
  void OnDirectMouse(MouseKind kind, DuiLib::POINT at);
  bool OnDirectKey(int key);
  int OnDragHitTest(DuiLib::POINT pt) override;
  int OnNcHitTest(DuiLib::POINT pt) override;
  // Shows the controls of the edge bands the pointer (client co-ordinates) is in, hides the rest.
  void RevealAt(DuiLib::POINT pt);
  // "lock": the buttons around the picture stay shown, whatever the pointer's band, until
  // "unlock" hands them back to the pointer.
  void LockBands(bool locked);
  bool IsShown(const char* control);

  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                bool& handled) override;
  void OnKillFocus() override;
  bool ResponseDefaultKeyEvent(int key) override;

  tess::ImageView& View() { return view_; }
  bool SlideshowOn() const { return slideshow_; }
  int Interval() const { return interval_; }
  int ScrollX() const { return scroll_x_; }
  int ScrollY() const { return scroll_y_; }
  std::string RatioText() const;
  int Tool() const { return view_.mouse_effect; }
  DuiLib::CDirectContainerUI* Picture() const { return picture_; }

 private:
  void InitWindow() override;
  void RegisterNotify() override;
  void StartSlideshow();
  void StopSlideshow();
  // Hides the window; nothing of it runs on while hidden.
  void CloseViewer();
  void UpdateTooltips();
  void Repaint();
  void Transform(bool (tess::Picture::*operation)());
  // Mouse tools: 1 drag warp, 2 bulge, 3 pinch, 4 water; 0 none.
  void SetTool(int tool);
  void EndTool();
  void ShowToolButtons();
  // Whether a client point lies over a shown button, or in the picture's container.
  bool OverButton(DuiLib::POINT pt) const;
  bool InPicture(DuiLib::POINT pt) const;
  // A point of the container as a point of the picture the tools work on.
  DuiLib::POINT ToPicture(DuiLib::POINT at) const;
  void OnToolTimer();
  void OnAnimationTimer();
  void OnSlideTimer();

  DuiLib::IStrIterator* pictures_;
  tess::ImageView view_;
  DuiLib::CDirectContainerUI* picture_ = nullptr;
  DuiLib::CControlUI* ratio_ = nullptr;
  DuiLib::CControlUI* damaged_ = nullptr;
  int scroll_x_ = -1, scroll_y_ = -1;
  DuiLib::POINT last_{};
  DuiLib::POINT pointer_{-1, -1};  // the client point of the last hit test
  bool button_down_ = false;
  bool water_pending_ = false;
  // Where the last paint put the picture in the container.
  tess::Rect painted_{};
  int steps_ = 0, step_ = 0, loops_ = 0;
  bool slideshow_ = false;
  bool start_slideshow_;
  int interval_ = kViewerFirstInterval;
  bool solid_background_ = true;
  bool effects_on_ = true;
  bool bands_locked_ = false;
};

std::unique_ptr<CImageWindowUI> CreateImageWindow(DuiLib::HWND parent, const DuiLib::RECT& rc,
                                                  DuiLib::IStrIterator* pictures, bool slideshow);
void ShowImageWindow(CImageWindowUI* window, const DuiLib::RECT& rc, bool slideshow);
// The file name a saved copy of `path` gets in `folder` at `seconds`: the last part of the path
// without an archive index, with no character a file name cannot hold; empty when none is left.
std::string SavedCopyPath(const std::string& folder, long long seconds, const std::string& path);
