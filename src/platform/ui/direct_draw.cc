/*
 * Gives CDirectContainerUI a widget that a hook paints pixel by pixel. DirectDrawWidget keeps an
 * ARGB image the size of the widget. On each paint it clears that image, lets the container's hook
 * draw into it, blanks the pixels matching the container's colour key and copies the updated area
 * to the screen. Mouse, key and wheel input become TEventUI events passed through the container's
 * DoEvent to the hook, except left-button drags that start where the window's hit test reports a
 * caption. CPopWndUI and CAlphaWindowUI wrap a pop-up window's creation, showing, hiding, full
 * screen and hit test.
 */
#include "platform/ui/direct_draw.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

#include <utility>

#include "netenginer/zt/clock.h"
#include "platform/ui/virtual_keys.h"

namespace DuiLib {

// Paints the container's background through the view's hook and turns Qt input into events.
class DirectDrawWidget : public QWidget {
 public:
  explicit DirectDrawWidget(CDirectContainerUI* owner) : owner_(owner) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The widget paints every pixel of each update itself, so Qt need not clear the area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Controls laid over the picture show it through, unless they have a colour of their own.
    setStyleSheet("QWidget { background: transparent; }");
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The image is recreated only when the widget's size changed. A zero size gives a null image,
    // and then nothing is painted.
    if (surface_.size() != size()) surface_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    if (surface_.isNull()) return;
    // Cleared to transparent black on every paint, so areas the hook leaves alone stay clear.
    surface_.fill(0);
    if (IDirectDrawUI* hook = owner_->hook_) {
      // The stride is in pixels, bytes per line divided by 4, and may exceed the width.
      PixelSurface s{reinterpret_cast<std::uint32_t*>(surface_.bits()), surface_.width(), surface_.height(),
                     int(surface_.bytesPerLine() / 4)};
      QRect r = event->rect();
      // Converted to an exclusive right and bottom: left 10 with width 5 gives right 15.
      hook->OnDirectDraw(owner_, s, {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
      // A negative key turns colour keying off.
      if (owner_->key_ >= 0) ClearKey(s, std::uint32_t(owner_->key_));
    }
    QPainter painter(this);
    // Source mode copies the image's alpha too, instead of blending it over what was there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(event->rect(), surface_, event->rect());
  }
  // A press where the window's hit test says it moves the window goes on to the window, and
  // so does the drag that follows; the view sees neither.
  void mousePressEvent(QMouseEvent* e) override {
    passed_on_ = e->button() == Qt::LeftButton && MovesWindow(e->position().toPoint());
    if (passed_on_) return e->ignore();
    Send(e->button() == Qt::RightButton ? UIEVENT_RBUTTONDOWN : UIEVENT_BUTTONDOWN, e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The flag is reset on every release, so a passed-on press affects only its own drag.
    if (std::exchange(passed_on_, false) && e->button() == Qt::LeftButton) return e->ignore();
    Send(e->button() == Qt::RightButton ? UIEVENT_RBUTTONUP : UIEVENT_BUTTONUP, e->position().toPoint());
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Send(UIEVENT_DBLCLICK, e->position().toPoint()); }
  void mouseMoveEvent(QMouseEvent* e) override {
    // Once the button is released, moves reach the view again.
    if (passed_on_ && (e->buttons() & Qt::LeftButton)) return e->ignore();
    Send(UIEVENT_MOUSEMOVE, e->position().toPoint());
  }
  void leaveEvent(QEvent*) override { Send(UIEVENT_MOUSELEAVE, {}); }
  void keyPressEvent(QKeyEvent* e) override {
    // Keys without a virtual-key code (VirtualKeyOf gives 0) get QWidget's default handling.
    if (const int key = VirtualKeyOf(e->key())) Send(UIEVENT_KEYDOWN, {}, WPARAM(key));
    else QWidget::keyPressEvent(e);
  }
  void wheelEvent(QWheelEvent* e) override {
    // Touchpads turn in fractions of a step; whole steps of 120 go on.
    wheel_ += e->angleDelta().y();
    // Division truncates toward zero, so the remainder keeps its sign. For example, deltas of 40
    // three times build up to 120, which sends one step with wParam 120 and leaves 0; a delta of
    // -240 sends -240.
    int steps = wheel_ / 120;
    if (steps == 0) return;
    wheel_ -= steps * 120;
    Send(UIEVENT_SCROLLWHEEL, e->position().toPoint(), WPARAM(std::intptr_t(steps) * 120));
  }

 private:
  // Only the low 24 colour bits are compared, so alpha is ignored; a match becomes fully
  // transparent.
  static void ClearKey(PixelSurface& s, std::uint32_t key) {
    for (int y = 0; y < s.height; ++y) {
      std::uint32_t* row = s.pixels + std::ptrdiff_t(y) * s.stride;
      for (int x = 0; x < s.width; ++x)
        if ((row[x] & 0xFFFFFF) == key) row[x] = 0;
    }
  }
  void Send(int type, QPoint at, WPARAM wParam = 0) {
    TEventUI event;
    event.Type = type;
    event.pSender = owner_;
    event.ptMouse = {at.x(), at.y()};
    event.wParam = wParam;
    event.dwTimestamp = zt::NowMs();
    owner_->DoEvent(event);
  }

  bool MovesWindow(QPoint at) const {
    CPaintManagerUI* manager = owner_->GetManager();
    WindowImplBase* window = manager ? FindWindowByHandle(manager->GetPaintWindow()) : nullptr;
    if (!window || !manager->GetPaintDC()) return false;
    // The window's hit test takes client coordinates, which are those of the manager's paint
    // widget.
    const QPoint client = mapTo(manager->GetPaintDC(), at);
    return window->OnNcHitTest({client.x(), client.y()}) == HTCAPTION;
  }

  CDirectContainerUI* owner_;
  bool passed_on_ = false;  // the left button's press went on to the window
  QImage surface_;
  int wheel_ = 0;
};

// A vertical container whose widget is the drawing widget, so its child controls lie over the
// picture.
CDirectContainerUI::CDirectContainerUI() : CContainerUI(new DirectDrawWidget(this), Direction::kVertical) {}

void CDirectContainerUI::DoEvent(TEventUI& event) {
  // Events go only to the hook; without one they are dropped.
  if (hook_) hook_->OnDirectEvent(this, event);
}

HWND CPopWndUI::DoModel(HWND owner) { return Create(owner, GetWindowClassName(), WindowStyle::kPopupWindow); }

void CPopWndUI::Show(const RECT& rc) {
  MoveWindow(rc);
  ShowWindow(true, true);
}

void CPopWndUI::HideWindow() { ShowWindow(false); }

void CPopWndUI::MaxWindow() { SetFullScreen(true); }

void CPopWndUI::RestoreWindow() { SetFullScreen(false); }

// Only an OnDragHitTest result of 2 counts as caption, which lets a press there move the window;
// anything else is client area.
int CPopWndUI::OnNcHitTest(POINT pt) { return OnDragHitTest(pt) == 2 ? HTCAPTION : HTCLIENT; }

HWND CAlphaWindowUI::DoModel(HWND owner) {
  HWND h = CPopWndUI::DoModel(owner);
  // The translucent background is set on the paint widget once the window has been created.
  if (QWidget* host = m_PaintManager.GetPaintDC()) host->setAttribute(Qt::WA_TranslucentBackground);
  return h;
}

}  // namespace DuiLib
