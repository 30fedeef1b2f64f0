/*
 * Runs the picture viewer: it walks an IStrIterator of picture paths and draws the current picture
 * through the tess ImageView kept in view_, acting as the draw hook of the skin's "bigimage"
 * direct container. Buttons map by name to actions in Press, and arrow keys reach the same moves
 * in ResponseDefaultKeyEvent. Four timers drive the zoom-ratio label, animation or transition
 * frames, the slideshow and the mouse tools. scroll_x_ and scroll_y_ hold the scroll offset, with
 * -1 meaning unscrolled, placed by the view; a new picture, a resize, a transform or Escape resets
 * them. Button visibility follows the pointer through RevealAt unless the bands are locked.
 */
#include "views/image_window.h"

#include <QAbstractButton>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "catalogue/snap_centre.h"
#include "imaging/effects.h"
#include "imaging/picture_draw.h"
#include "imaging/transitions.h"
#include "netenginer/zt/clock.h"
#include "platform/os/app_settings.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/virtual_keys.h"

using namespace DuiLib;

namespace {

// Whether a copy was saved since the program started: only the first one opens the folder.
bool g_saved_once = false;

// The corner picture the skin names under `key`, drawn opaque; empty when the skin lacks it.
tess::Canvas LoadCorner(tess::ImageView& view, const char* key) {
  const char* entry = CPacketUI::GetString(key);
  const std::string* bytes = entry ? CPacketUI::GetImgData(entry) : nullptr;
  tess::Picture picture;
  // A missing text, missing image data or a failed PNG decode all give an empty canvas.
  if (!bytes || !picture.Decode(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), tess::kPicturePng))
    return {};
  tess::Canvas corner(picture.Width(), picture.Height());
  // The canvas has the picture's own size, so the picture is drawn at 1:1.
  if (!corner.empty()) tess::ImageView_StretchDraw(view, &picture, corner, 0, 0, corner.width(), corner.height(), false);
  return corner;
}

}  // namespace

// A missing folder part, a ">?<" suffix and characters not allowed in file names are removed, then
// the name is prefixed with the seconds: with folder "/dl", seconds 42 and path "C:\x\a?b.jpg",
// the result is "/dl/42_ab.jpg".
std::string SavedCopyPath(const std::string& folder, long long seconds, const std::string& path) {
  std::string last = path;
  // An archive item's index is no part of its name.
  if (size_t index = last.rfind(">?<"); index != std::string::npos) last.erase(index);
  if (size_t cut = last.find_last_of("/\\"); cut != std::string::npos) last = last.substr(cut + 1);
  std::string name;
  for (char c : last)
    if (static_cast<unsigned char>(c) >= 0x20 && std::string_view("<>:\"|?*").find(c) == std::string_view::npos)
      name += c;
  // An empty result means no copy can be named, and SaveCopy treats it as failure.
  if (name.empty() || name == "." || name == "..") return "";
  return folder + "/" + std::to_string(seconds) + "_" + name;
}

CImageWindowUI::CImageWindowUI(IStrIterator* pictures, bool slideshow)
    : pictures_(pictures), start_slideshow_(slideshow) {
  RegisterNotify();
  tess::ImageView_Init(view_);
  // Only the low 24 bits of the skin's frame colour are kept.
  uint32_t frame = uint32_t(CPacketUI::GetDigital("ImageThumb\\FrameColor")) & 0xFFFFFF;
  tess::ImageView_Setup(view_, -1, -1, frame, 0);
}

CImageWindowUI::~CImageWindowUI() {
  // The container reads its hook on every event, so the hook is cleared before this window is
  // gone.
  if (picture_) picture_->SetDirectDraw(nullptr);
  tess::ImageView_Teardown(view_);
  tess::ImageView_Free(view_);
}

std::unique_ptr<CControlUI> CImageWindowUI::CreateControl(const char*) { return nullptr; }

bool CImageWindowUI::Start(HWND parent, const RECT& rc) {
  // A failed DoModel makes Start return false, and CreateImageWindow then drops the window.
  if (!DoModel(parent)) return false;
  // Each Start resets the slideshow interval, so speed changes last only for one run.
  interval_ = kViewerFirstInterval;
  UpdateTooltips();
  if (start_slideshow_) StartSlideshow();
  CPopWndUI::Show(rc);
  // Without an iterator no picture is shown, because ShowPicture ignores null.
  ShowPicture(pictures_ ? pictures_->Current() : nullptr);
  tess::ImageView_SetCornerImages(view_,
                                  {LoadCorner(view_, "ImageThumb\\RLT"), LoadCorner(view_, "ImageThumb\\RRT"),
                                   LoadCorner(view_, "ImageThumb\\RLB"), LoadCorner(view_, "ImageThumb\\RRB")},
                                  uint32_t(CPacketUI::GetDigital("ImageThumb\\TransparentColor")));
  return true;
}

void CImageWindowUI::InitWindow() {
  // If the skin lacks "bigimage" or it is not a direct container, picture_ stays null and Repaint
  // and RenderPicture do nothing.
  picture_ = dynamic_cast<CDirectContainerUI*>(m_PaintManager.FindControl("bigimage"));
  if (picture_) {
    picture_->SetDirectDraw(this);
    picture_->SetColorKey(tess::kKeyColour);
  }
  ratio_ = m_PaintManager.FindControl("imgratio");
  damaged_ = m_PaintManager.FindControl("imgdamaged");
  if (ratio_) ratio_->SetVisible(false);
  if (CControlUI* pause = m_PaintManager.FindControl("ipause")) pause->SetVisible(false);
  if (CControlUI* off = m_PaintManager.FindControl("ieffx")) off->SetVisible(false);
  if (CControlUI* brush = m_PaintManager.FindControl("transparent")) brush->SetVisible(false);
  ShowToolButtons();
}

void CImageWindowUI::RegisterNotify() {
  static const char* const kButtons[] = {"closeXbtn", "maxXbtn", "restoreXbtn", "prev", "iprev", "next", "inext", "lleft", "iright",
                                         "hflip", "vmirror", "lrotat", "rotatR", "brush", "transparent",
                                         "ieffx", "ieffxdisable", "ifast", "islow", "iplay", "ipause", "isave",
                                         "warpper", "warpin", "warpout", "ripper", "disablewarpper",
                                         "disablewarpin", "disablewarpout", "disableripper", "lock", "unlock"};
  // Each lambda captures a pointer to a literal from the static array, so the names stay valid for
  // every later click.
  for (const char* name : kButtons) OnNotify(name, "click", [this, name](TNotifyUI&) { Press(name); });
}

void CImageWindowUI::Show(const RECT& rc, bool slideshow) {
  ShowPicture(pictures_ ? pictures_->Current() : nullptr);
  CPopWndUI::Show(rc);
  if (slideshow) StartSlideshow();
  Repaint();
}

bool CImageWindowUI::Press(const std::string& control) {
  auto swap = [this](const char* hide, const char* show) {
    if (CControlUI* c = m_PaintManager.FindControl(hide)) c->SetVisible(false);
    if (CControlUI* c = m_PaintManager.FindControl(show)) c->SetVisible(true);
  };
  auto go = [this](const char* path) {
    if (path) ShowPicture(path);
  };
  if (control == "closeXbtn") {
    CloseViewer();
  } else if (control == "maxXbtn") {
    MaxWindow();
    // Clears the scroll so the picture is placed afresh for the new window size; restoreXbtn and
    // Escape do the same.
    scroll_x_ = scroll_y_ = -1;
    Repaint();
  } else if (control == "restoreXbtn") {
    RestoreWindow();
    scroll_x_ = scroll_y_ = -1;
    Repaint();
  } else if (control == "prev" || control == "iprev") {
    // A null path from the iterator leaves the current picture in place through go.
    go(pictures_->Prev());
  } else if (control == "next" || control == "inext") {
    go(pictures_->Next());
  } else if (control == "lleft") {
    go(pictures_->First());
  } else if (control == "iright") {
    go(pictures_->Last());
  } else if (control == "hflip") {
    Transform(&tess::Picture::Flip);
  } else if (control == "vmirror") {
    Transform(&tess::Picture::Mirror);
  } else if (control == "lrotat") {
    Transform(&tess::Picture::RotateLeft);
  } else if (control == "rotatR") {
    Transform(&tess::Picture::RotateRight);
  } else if (control == "brush") {
    solid_background_ = false;
    swap("brush", "transparent");
    Repaint();
  } else if (control == "transparent") {
    solid_background_ = true;
    swap("transparent", "brush");
    Repaint();
  } else if (control == "ieffx") {
    effects_on_ = true;
    swap("ieffx", "ieffxdisable");
  } else if (control == "ieffxdisable") {
    effects_on_ = false;
    swap("ieffxdisable", "ieffx");
  } else if (control == "ifast") {
    // Steps of 500 ms: 1200 becomes 700, and 500 would reach 0 and is set back to 500. Only the
    // tooltips change now; the new interval is used the next time the slide timer is set.
    interval_ -= 500;
    if (interval_ < 1) interval_ = 500;
    UpdateTooltips();
  } else if (control == "islow") {
    interval_ += 500;
    UpdateTooltips();
  } else if (control == "iplay") {
    StartSlideshow();
  } else if (control == "ipause") {
    StopSlideshow();
  } else if (control == "isave") {
    SaveCopy();
  } else if (control == "warpper" || control == "warpin" || control == "warpout" || control == "ripper") {
    // Tools are numbered 1 to 4 in the order of kToolButtons, the same numbers view_.mouse_effect
    // holds.
    SetTool(control == "warpper" ? 1 : control == "warpin" ? 2 : control == "warpout" ? 3 : 4);
  } else if (control.rfind("disable", 0) == 0 && control != "disableeffx") {
    EndTool();
  } else if (control == "lock") {
    LockBands(true);
  } else if (control == "unlock") {
    LockBands(false);
  } else {
    // Returns false for a name that no branch handles.
    return false;
  }
  return true;
}

namespace {
const char* const kToolButtons[] = {"warpper", "warpin", "warpout", "ripper"};
}  // namespace

void CImageWindowUI::ShowToolButtons() {
  for (int t = 1; t <= 4; ++t) {
    std::string name = kToolButtons[t - 1];
    // Each tool shows either its button or its "disable" twin, the twin only for the active tool.
    bool active = view_.mouse_effect == t;
    if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetVisible(!active);
    if (CControlUI* c = m_PaintManager.FindControl("disable" + name)) c->SetVisible(active);
  }
}

void CImageWindowUI::SetTool(int tool) {
  // The tools work on the full-size picture; if that fails to load or the effect is refused,
  // nothing changes.
  if (!tess::ImageView_LoadFullSize(view_) || !tess::ImageView_SetMouseEffect(view_, tool)) return;
  ShowToolButtons();
  // Tool 1 has no timer and redraws only on mouse input; tools 2 and 3 tick every 150 ms, tool 4
  // every 30 ms.
  if (tool == 1) Repaint();
  else SetTimer(kViewerToolTimer, tool == 4 ? 30 : 150);
}

void CImageWindowUI::EndTool() {
  // The timer is stopped first so that no tick arrives after the effect has ended.
  KillTimer(kViewerToolTimer);
  if (view_.mouse_effect) {
    tess::MouseEffect_End(view_);
    tess::ImageView_SetMouseEffect(view_, 0);
  }
  ShowToolButtons();
}

POINT CImageWindowUI::ToPicture(POINT at) const {
  // A scale of zero or less counts as 1. With painted_.left 100, scale 0.5 and no scroll, x 150
  // maps to (150 - 100) / 0.5 = 100.
  float scale = view_.scale > 0 ? view_.scale : 1;
  int left = scroll_x_ < 0 ? painted_.left : 0, top = scroll_y_ < 0 ? painted_.top : 0;
  return {int((at.x - left) / scale), int((at.y - top) / scale)};
}

void CImageWindowUI::OnToolTimer() {
  if (view_.mouse_effect == 2 || view_.mouse_effect == 3) {
    // Tools 2 and 3 repaint only when the tick changed something.
    if (tess::ImageView_MouseEffectTick(view_)) Repaint();
  } else if (view_.mouse_effect == 4) {
    // The water tick is left to the next DrawDirect, so it runs in the paint that shows it.
    water_pending_ = true;
    Repaint();
  }
}

void CImageWindowUI::Transform(bool (tess::Picture::*operation)()) {
  if (!tess::ImageView_LoadFullSize(view_)) return;
  // A mouse effect becomes part of the picture first, and its tool ends.
  if (view_.mouse_effect) {
    tess::ImageView_ApplyMouseEffect(view_);
    KillTimer(kViewerToolTimer);
  }
  ((*view_.picture).*operation)();
  // The cached bitmap and zoom steps are rebuilt because the operation can change the picture's
  // size, as a rotation swaps width and height.
  tess::ImageView_CacheBitmap(view_, nullptr);
  tess::ImageView_ComputeZoomStep(view_);
  scroll_x_ = scroll_y_ = -1;
  Repaint();
}

void CImageWindowUI::ShowPicture(const char* path) {
  if (!path) return;
  // The window holds the container, so a picture that covers the window covers the container.
  RECT rc = GetWindowRect();
  tess::ImageView_SetShowBox(view_, rc.width(), rc.height());
  tess::ImageView_Show(view_, path);
  if (damaged_) {
    // A picture the view could not cache shows the skin's damaged text; a good one clears it.
    const char* text = view_.cached ? "" : CPacketUI::GetString("ImageThumb\\ImageDamaged");
    damaged_->SetText(text ? text : "");
  }
  scroll_x_ = scroll_y_ = -1;
  int delay = 0;
  // StartAnimation sets delay; a timer runs only for more than one step, at no less than 1 ms.
  steps_ = tess::ImageView_StartAnimation(view_, delay);
  step_ = 0;
  loops_ = 0;
  // Stops the previous picture's animation whether or not the new one animates.
  KillTimer(kViewerAnimationTimer);
  if (steps_ > 1) SetTimer(kViewerAnimationTimer, UINT(std::max(delay, 1)));
  Repaint();
}

void CImageWindowUI::StartSlideshow() {
  slideshow_ = true;
  // The slide timer starts with the current interval; the buttons switch so pause shows while the
  // show runs.
  SetTimer(kViewerSlideTimer, UINT(interval_));
  if (CControlUI* c = m_PaintManager.FindControl("iplay")) c->SetVisible(false);
  if (CControlUI* c = m_PaintManager.FindControl("ipause")) c->SetVisible(true);
  UpdateTooltips();
}

void CImageWindowUI::CloseViewer() {
  // Every timer and the active tool stop before the window hides, so nothing fires on a hidden
  // viewer.
  KillTimer(kViewerAnimationTimer);
  StopSlideshow();
  EndTool();
  KillTimer(kViewerRatioTimer);
  if (ratio_) ratio_->SetVisible(false);
  HideWindow();
}

void CImageWindowUI::StopSlideshow() {
  slideshow_ = false;
  KillTimer(kViewerSlideTimer);
  if (CControlUI* c = m_PaintManager.FindControl("iplay")) c->SetVisible(true);
  if (CControlUI* c = m_PaintManager.FindControl("ipause")) c->SetVisible(false);
}

void CImageWindowUI::UpdateTooltips() {
  // The interval goes to the text formats in seconds: 1500 ms becomes 1.5.
  double seconds = interval_ / 1000.0;
  if (CControlUI* c = m_PaintManager.FindControl("ifast")) c->SetToolTip(FormatText(GetGplText("FastTime"), seconds).c_str());
  if (CControlUI* c = m_PaintManager.FindControl("islow")) c->SetToolTip(FormatText(GetGplText("SlowTime"), seconds).c_str());
}

void CImageWindowUI::Repaint() {
  if (picture_) picture_->Invalidate();
}

std::string CImageWindowUI::RatioText() const { return ratio_ ? ratio_->GetText() : ""; }

tess::Canvas CImageWindowUI::RenderPicture() {
  QWidget* w = picture_ ? picture_->GetWidget() : nullptr;
  // Draws the way a paint would, at the container widget's size; empty when there is no container
  // or widget.
  tess::Canvas dc(w ? w->width() : 0, w ? w->height() : 0);
  if (!dc.empty()) DrawDirect(dc, {0, 0, dc.width(), dc.height()});
  return dc;
}

void CImageWindowUI::OnDirectDraw(CControlUI*, PixelSurface& surface, const RECT&) {
  tess::Canvas dc(surface.width, surface.height);
  if (dc.empty()) return;
  DrawDirect(dc, {0, 0, dc.width(), dc.height()});
  // GDI-style drawing leaves alpha 0; the window shows these pixels opaque.
  for (int y = 0; y < dc.height(); ++y) {
    const uint32_t* from = dc.Row(y);
    // Indexing a uint32_t pointer means the surface stride counts pixels, not bytes.
    uint32_t* to = surface.pixels + size_t(y) * size_t(surface.stride);
    for (int x = 0; x < dc.width(); ++x) to[x] = from[x] | 0xFF000000u;
  }
}

void CImageWindowUI::OnDirectEvent(CControlUI*, TEventUI& event) {
  switch (event.Type) {
    // The wheel delta is divided by 120 here, so a partial step becomes 0.
    case UIEVENT_SCROLLWHEEL: OnDirectWheel(int(std::intptr_t(event.wParam)) / 120, event.ptMouse); break;
    case UIEVENT_BUTTONDOWN: OnDirectMouse(kDown, event.ptMouse); break;
    case UIEVENT_MOUSEMOVE: {
      RECT at = picture_ ? picture_->GetPos() : RECT{};
      // The event point is relative to the container, so its origin is added to give the window
      // point RevealAt uses.
      RevealAt({event.ptMouse.x + at.left, event.ptMouse.y + at.top});
      OnDirectMouse(kMove, event.ptMouse);
      break;
    }
    case UIEVENT_BUTTONUP: OnDirectMouse(kUp, event.ptMouse); break;
    case UIEVENT_KEYDOWN: OnDirectKey(int(event.wParam)); break;
    default: break;
  }
}

namespace {
constexpr int kRevealMargin = 75;
}  // namespace

bool CImageWindowUI::IsShown(const char* control) {
  CControlUI* c = m_PaintManager.FindControl(control);
  return c && c->IsVisible();
}

void CImageWindowUI::LockBands(bool locked) {
  bands_locked_ = locked;
  if (CControlUI* c = m_PaintManager.FindControl("unlock")) c->SetVisible(locked);
  if (!locked) {
    // Unlocking reapplies the bands at the last pointer position, if a hit test has recorded one.
    if (pointer_.x >= 0) RevealAt(pointer_);
    return;
  }
  if (CControlUI* c = m_PaintManager.FindControl("lock")) c->SetVisible(false);
  const bool full = IsMaxWindow();
  // Locking shows all band buttons at once, and only the one of maximise and restore that fits the
  // window.
  for (const char* name : {"prev", "next", "ioperator", "imenu", "closeXbtn", "setting"})
    if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetVisible(true);
  if (CControlUI* c = m_PaintManager.FindControl("maxXbtn")) c->SetVisible(!full);
  if (CControlUI* c = m_PaintManager.FindControl("restoreXbtn")) c->SetVisible(full);
}

void CImageWindowUI::RevealAt(POINT pt) {
  // While locked the buttons stay as the lock left them.
  if (bands_locked_) return;
  RECT rc = GetWindowRect();
  int right = rc.width(), bottom = rc.height();
  auto show = [this](const char* name, bool visible) {
    if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetVisible(visible);
  };
  // Each band reaches 75 pixels in from its edge, so corners fall in two bands: in an 800×600
  // window, (780, 20) lies in the top and right bands and shows next, ioperator, closeXbtn,
  // setting and maxXbtn or restoreXbtn.
  bool left_band = pt.x <= kRevealMargin, right_band = pt.x >= right - kRevealMargin;
  bool top_band = pt.y <= kRevealMargin, bottom_band = pt.y >= bottom - kRevealMargin;
  show("prev", left_band);
  show("next", right_band);
  show("ioperator", top_band);
  show("imenu", bottom_band);
  show("closeXbtn", top_band || right_band);
  show("setting", bottom_band || right_band);
  bool full = IsMaxWindow();
  show("maxXbtn", (top_band || left_band) && !full);
  show("restoreXbtn", (top_band || left_band) && full);
  show("unlock", false);
  show("lock", bottom_band || left_band);
  // The background, effect and tool buttons are updated only inside the top band; elsewhere they
  // keep their last state.
  if (!top_band) return;
  show("brush", solid_background_);
  show("transparent", !solid_background_);
  for (const char* name : {"brush", "transparent"})
    if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetEnabled(full);
  show("ieffx", !effects_on_);
  show("ieffxdisable", effects_on_);
  ShowToolButtons();
}

int CImageWindowUI::OnNcHitTest(POINT pt) {
  RevealAt(pt);
  // The pointer is kept for LockBands and for the cursor choice in HandleMessage.
  pointer_ = pt;
  return CAlphaWindowUI::OnNcHitTest(pt);
}

bool CImageWindowUI::OverButton(POINT pt) const {
  QWidget* host = m_PaintManager.GetPaintDC();
  // True only when the child widget at the point is a Qt button.
  QWidget* under = host ? host->childAt(pt.x, pt.y) : nullptr;
  return qobject_cast<QAbstractButton*>(under) != nullptr;
}

bool CImageWindowUI::InPicture(POINT pt) const {
  if (!picture_) return false;
  RECT area = picture_->GetPos();
  return pt.x >= area.left && pt.x < area.right && pt.y >= area.top && pt.y < area.bottom;
}

int CImageWindowUI::OnDragHitTest(POINT pt) {
  // In full screen, over the buttons, and over a picture that can be scrolled or that a mouse
  // tool works on, a press is the viewer's own; anywhere else it moves the window.
  if (IsMaxWindow() || !picture_) return 1;
  RECT area = picture_->GetPos();
  int x = 0, y = 0;
  // The picture is the viewer's own while a mouse tool is active or the view reports it can be
  // scrolled in the container's area.
  if (InPicture(pt) && (view_.mouse_effect || tess::ImageView_GetScrollRange(view_, area.width(), area.height(), x, y)))
    return 1;
  return OverButton(pt) ? 1 : 2;
}

void CImageWindowUI::DrawDirect(tess::Canvas& dc, const tess::Rect& rc) {
  // In full screen with the solid background off, the area around the picture takes the key
  // colour, which the window shows transparent, and a frame replaces the corners.
  view_.corners_on = solid_background_ || !IsMaxWindow();
  view_.background = view_.corners_on ? std::array<uint8_t, 4>{0, 0, 0, 0} : std::array<uint8_t, 4>{0, 0, 1, 0};
  // The whole canvas is cleared before the view paints into it.
  dc.FillRect(rc, 0);
  if (water_pending_) {
    // However many water timer ticks came in, one tick runs per paint.
    tess::ImageView_MouseEffectTick(view_);
    water_pending_ = false;
  }
  tess::ImageView_SetShowBox(view_, rc.width(), rc.height());
  tess::Rect area = rc;
  tess::ImageView_Paint(view_, dc, area, scroll_x_, scroll_y_);
  // painted_ keeps the area ImageView_Paint reported, which ToPicture uses for an unscrolled
  // picture.
  painted_ = area;
}

void CImageWindowUI::OnDirectWheel(int steps, POINT at) {
  // Without a picture there is no scale to keep the point under the cursor with.
  if (!view_.picture || !view_.picture->IsValid() || !view_.cached) return;
  // A zoom by 0 only reads the current scale.
  float old_scale = tess::ImageView_ZoomBy(view_, 0);
  if (old_scale <= 0) return;
  // A zoom makes a running mouse effect part of the picture and ends its tool.
  if (view_.mouse_effect) {
    tess::ImageView_ApplyMouseEffect(view_);
    KillTimer(kViewerToolTimer);
  }
  float new_scale = old_scale;
  // One zoom step per wheel step; new_scale is the scale after the last one.
  for (int i = 0; i < std::abs(steps); ++i) new_scale = tess::ImageView_ZoomBy(view_, steps > 0 ? 1 : -1);
  if (ratio_) {
    // A scale of 1.25 shows "125%"; the ratio timer hides the label 1 s after the last wheel turn.
    ratio_->SetText(FormatText("%d%%", int(new_scale * 100)));
    ratio_->SetVisible(true);
  }
  SetTimer(kViewerRatioTimer, 1000);
  // Keeps the picture point under the cursor: with scroll 100, cursor x 200, old scale 1 and new
  // scale 2, the scroll becomes 300 * 2 - 200 = 400.
  scroll_x_ = int((scroll_x_ + at.x) * new_scale / old_scale) - at.x;
  scroll_y_ = int((scroll_y_ + at.y) * new_scale / old_scale) - at.y;
  // A negative offset folds back to -1, unscrolled.
  if (scroll_x_ < 0) scroll_x_ = -1;
  if (scroll_y_ < 0) scroll_y_ = -1;
  Repaint();
}

void CImageWindowUI::OnDirectMouse(MouseKind kind, POINT at) {
  // An unscrolled -1 counts as offset 0 for the tool coordinates.
  int sx = std::max(scroll_x_, 0), sy = std::max(scroll_y_, 0);
  if (view_.mouse_effect) {
    // The tools work in the picture's own pixels: a picture that fits is centred, not at 0, 0.
    at = ToPicture(at);
    if (kind == kDown) {
      button_down_ = true;
      // The press gets the raw scroll values, -1 included, and the point in picture pixels.
      if (tess::ImageView_MouseEffectDown(view_, scroll_x_, scroll_y_, at.x, at.y)) Repaint();
    } else if (kind == kMove) {
      view_.ring_x = at.x;
      view_.ring_y = at.y;
      bool changed = view_.mouse_effect == 4 ? tess::MouseEffect_WaterTrail(view_, at.x + sx, at.y + sy)
                                             : tess::MouseEffect_WarpDrag(view_, at.x + sx, at.y + sy);
      // The warp tools repaint on every move to draw their ring; the water tool only when its
      // trail changed something.
      if (changed || view_.mouse_effect != 4) Repaint();
    } else {
      button_down_ = false;
      view_.ring_x = view_.ring_y = -1;
      // The water tool has no release step.
      if (view_.mouse_effect != 4 && tess::MouseEffect_WarpRelease(view_, at.x + sx, at.y + sy)) Repaint();
    }
    return;
  }
  if (kind == kDown) {
    last_ = at;
    button_down_ = true;
  } else if (kind == kUp) {
    button_down_ = false;
  } else if (kind == kMove && button_down_) {
    // Dragging moves the picture against the pointer and never below 0: with scroll 0, last x 300
    // and a move to 280, the scroll becomes 20.
    scroll_x_ = std::max(0, std::max(scroll_x_, 0) + last_.x - at.x);
    scroll_y_ = std::max(0, std::max(scroll_y_, 0) + last_.y - at.y);
    last_ = at;
    Repaint();
  }
}

bool CImageWindowUI::OnDirectKey(int key) { return ResponseDefaultKeyEvent(key); }

// The picture's own keys and those that reach the window past any of its buttons alike.
bool CImageWindowUI::ResponseDefaultKeyEvent(int key) {
  if (key == VK_ESCAPE) {
    // Escape restores the window size rather than closing the viewer.
    RestoreWindow();
    scroll_x_ = scroll_y_ = -1;
    Repaint();
    return true;
  }
  const char* path = nullptr;
  if (key == VK_LEFT) path = pictures_ ? pictures_->Prev() : nullptr;
  else if (key == VK_RIGHT) path = pictures_ ? pictures_->Next() : nullptr;
  else if (key == VK_UP) path = pictures_ ? pictures_->First() : nullptr;
  else if (key == VK_DOWN) path = pictures_ ? pictures_->Last() : nullptr;
  else return WindowImplBase::ResponseDefaultKeyEvent(key);
  if (path) ShowPicture(path);
  // Arrow keys count as handled even when the iterator has nothing there.
  return true;
}

LRESULT CImageWindowUI::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  // Over the picture the cursor tells what a press does: the hand moves the window or the
  // picture, the cross stirs the water; the warp tools draw their ring instead.
  if (msg == WM_SETCURSOR && InPicture(pointer_) && !OverButton(pointer_)) {
    // Tools 1 to 3 set no cursor here; the message still goes on to the base class below.
    if (view_.mouse_effect == 0) SetCursor(IDC_HAND);
    else if (view_.mouse_effect == 4) SetCursor(IDC_CROSS);
  }
  if (msg == WM_TIMER) {
    handled = true;
    if (wParam == kViewerRatioTimer) {
      KillTimer(kViewerRatioTimer);
      if (ratio_) ratio_->SetVisible(false);
    } else if (wParam == kViewerAnimationTimer) {
      OnAnimationTimer();
    } else if (wParam == kViewerSlideTimer) {
      OnSlideTimer();
    } else if (wParam == kViewerToolTimer) {
      OnToolTimer();
    } else {
      // Timer ids not listed here go on to the base class.
      handled = false;
    }
    if (handled) return 0;
  }
  return WindowImplBase::HandleMessage(msg, wParam, lParam, handled);
}

void CImageWindowUI::OnAnimationTimer() {
  if (++step_ >= steps_) {
    step_ = 0;
    // Only animation kind 1 loops; any other kind ends at its last step.
    if (view_.animation_kind != 1) {
      // A transition has ended; the slideshow waits its interval from here.
      KillTimer(kViewerAnimationTimer);
      if (slideshow_) SetTimer(kViewerSlideTimer, UINT(interval_));
      return;
    }
    // In a slideshow a looping picture plays five times before the next picture comes after 10 ms;
    // outside a slideshow it loops without end.
    if (slideshow_ && ++loops_ >= 5) {
      KillTimer(kViewerAnimationTimer);
      SetTimer(kViewerSlideTimer, 10);
      return;
    }
  }
  tess::ImageView_AnimationStep(view_, step_);
  Repaint();
}

void CImageWindowUI::OnSlideTimer() {
  // The slide timer fires once and is set again after the next picture or its transition.
  KillTimer(kViewerSlideTimer);
  const char* next = pictures_ ? pictures_->Next() : nullptr;
  // A null from Next ends the slideshow at the end of the list.
  if (!next) {
    StopSlideshow();
    return;
  }
  // With effects on, one of 16 effects (0 to 15) is chosen at random; otherwise effect 0.
  tess::ImageView_SelectEffect(effects_on_ ? std::rand() % 16 : 0, view_);
  ShowPicture(next);
  // When a transition runs, OnAnimationTimer sets the slide timer at its end; otherwise it is set
  // here.
  if (view_.animation_kind == 0 || steps_ <= 1) {
    Repaint();
    SetTimer(kViewerSlideTimer, UINT(interval_));
  }
}

void CImageWindowUI::OnKillFocus() {
  KillTimer(kViewerAnimationTimer);
  // Losing focus stops the animation and the slideshow; a mouse tool's timer keeps running.
  StopSlideshow();
}

std::string CImageWindowUI::SaveCopy() {
  if (!pictures_ || !tess::ImageView_LoadFullSize(view_)) return "";
  if (view_.mouse_effect) {
    // A running mouse effect becomes part of the saved picture, and its tool's timer stops.
    tess::ImageView_ApplyMouseEffect(view_);
    KillTimer(kViewerToolTimer);
  }
  std::string target = SavedCopyPath(AppSettings.DownloadFolder, zt::GetClock().WallSeconds(),
                                     view_.last_shown_path);
  std::vector<uint8_t> bytes;
  // The copy is always encoded as JPEG, whatever the source name's extension.
  if (target.empty() || !view_.picture->Encode(tess::kPictureJpeg, bytes)) return "";
  const char* written = WriteFileUnique(target.c_str(), bytes.data(), bytes.size(), nullptr);
  // The returned path is the one WriteFileUnique reports, which both the folder view and the
  // caller receive.
  if (!written) return "";
  std::string saved = written;
  // The flag is global, so only the first successful save in the program opens the folder.
  if (!g_saved_once) {
    g_saved_once = true;
    OpenFolderAndSelectItems(saved.c_str());
  }
  return saved;
}

std::unique_ptr<CImageWindowUI> CreateImageWindow(HWND parent, const RECT& rc, IStrIterator* pictures, bool slideshow) {
  auto window = std::make_unique<CImageWindowUI>(pictures, slideshow);
  // A window whose Start fails is destroyed here and null is returned.
  if (!window->Start(parent, rc)) return nullptr;
  return window;
}

void ShowImageWindow(CImageWindowUI* window, const RECT& rc, bool slideshow) {
  // A null window is ignored.
  if (window) window->Show(rc, slideshow);
}
