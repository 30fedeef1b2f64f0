/*
 * Hosts a Qt widget inside the container control and bridges the two both ways. Qt events reach
 * the widget, which asks its owner for a rendered canvas on paint and passes wheel, mouse and key
 * input to the hook the owner holds. The hook is read afresh on every event, so it can be set,
 * replaced or cleared at any time. Without a hook, paints show an undrawn canvas, input is dropped
 * and keys go to QWidget's own handling.
 */
#include "views/direct_container.h"

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

namespace DuiLib {
namespace {

class DirectWidget : public QWidget {
 public:
  explicit DirectWidget(CDirectContainerUI* owner) : owner_(owner) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // The image drawn in paintEvent covers the whole widget, so Qt need not erase the background
    // before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    tess::Canvas dc = owner_->Render();
    if (dc.empty()) return;
    QPainter painter(this);
    // The canvas is read as 4-byte pixels with rows of width * 4 bytes; the QImage wraps the
    // canvas memory in place, and dc outlives the draw because both end with this function.
    QImage image(reinterpret_cast<const uchar*>(dc.data()), dc.width(), dc.height(), dc.width() * 4,
                 QImage::Format_RGB32);
    painter.drawImage(0, 0, image);
  }
  void wheelEvent(QWheelEvent* e) override {
    // Touchpads send fractions of a step: they add up to whole steps of 120.
    wheel_ += e->angleDelta().y();
    // Integer division truncates toward zero and keeps the rest: three touchpad deltas of 40 add
    // to 120 and give one step, while -130 gives -1 step and leaves -10 for the next event.
    int steps = wheel_ / 120;
    wheel_ -= steps * 120;
    if (steps && owner_->GetDirectDraw())
      owner_->GetDirectDraw()->OnDirectWheel(steps, {int(e->position().x()), int(e->position().y())});
  }
  void mousePressEvent(QMouseEvent* e) override { Mouse(IDirectDrawUI::kDown, e); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(IDirectDrawUI::kMove, e); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(IDirectDrawUI::kUp, e); }
  void keyPressEvent(QKeyEvent* e) override {
    // A key goes on to QWidget's default handling, and so to the parent, when there is no hook or
    // the hook returns false.
    if (!owner_->GetDirectDraw() || !owner_->GetDirectDraw()->OnDirectKey(e->key())) QWidget::keyPressEvent(e);
  }

 private:
  void Mouse(IDirectDrawUI::MouseKind kind, QMouseEvent* e) {
    if (owner_->GetDirectDraw())
      owner_->GetDirectDraw()->OnDirectMouse(kind, {int(e->position().x()), int(e->position().y())},
                                             e->buttons() & Qt::LeftButton);
  }
  CDirectContainerUI* owner_;
  int wheel_ = 0;
};

}  // namespace

CDirectContainerUI::CDirectContainerUI() { SetWidget(new DirectWidget(this)); }

tess::Canvas CDirectContainerUI::Render() {
  QWidget* w = GetWidget();
  // A missing widget gives a 0×0 canvas, which is empty, so the hook is not called and paintEvent
  // draws nothing.
  tess::Canvas dc(w ? w->width() : 0, w ? w->height() : 0);
  if (hook_ && !dc.empty()) hook_->DrawDirect(dc, {0, 0, dc.width(), dc.height()});
  return dc;
}

}  // namespace DuiLib
