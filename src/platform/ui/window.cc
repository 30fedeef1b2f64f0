#include "platform/ui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QSinglePointEvent>
#include <QUrl>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QCursor>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/os/app_folders.h"
#include "platform/ui/control.h"
#include "platform/ui/modal_run.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/ui_timers.h"
#include "platform/ui/ui_waker.h"
#include "platform/ui/virtual_keys.h"

namespace DuiLib {

namespace {

std::unordered_map<HWND, WindowImplBase*>& Windows() {
  static std::unordered_map<HWND, WindowImplBase*> windows;
  return windows;
}

Qt::WindowFlags FlagsOf(WindowStyle style) {
  switch (style) {
    case WindowStyle::kFrame: return Qt::Window | Qt::FramelessWindowHint;
    case WindowStyle::kDialog: return Qt::Dialog | Qt::FramelessWindowHint;
    case WindowStyle::kPopup: return Qt::Tool | Qt::FramelessWindowHint;
    case WindowStyle::kPopupWindow: return Qt::Dialog | Qt::FramelessWindowHint;
  }
  return Qt::Window;
}

UINT SizeCursorOf(int hit) {
  switch (hit) {
    case HTLEFT: case HTRIGHT: return IDC_SIZEWE;
    case HTTOP: case HTBOTTOM: return IDC_SIZENS;
    case HTTOPLEFT: case HTBOTTOMRIGHT: return IDC_SIZENWSE;
    case HTTOPRIGHT: case HTBOTTOMLEFT: return IDC_SIZENESW;
    default: return IDC_ARROW;
  }
}

Qt::Edges EdgesOf(int hit) {
  switch (hit) {
    case HTLEFT: return Qt::LeftEdge;
    case HTRIGHT: return Qt::RightEdge;
    case HTTOP: return Qt::TopEdge;
    case HTBOTTOM: return Qt::BottomEdge;
    case HTTOPLEFT: return Qt::TopEdge | Qt::LeftEdge;
    case HTTOPRIGHT: return Qt::TopEdge | Qt::RightEdge;
    case HTBOTTOMLEFT: return Qt::BottomEdge | Qt::LeftEdge;
    case HTBOTTOMRIGHT: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
  }
}

}  // namespace

// The Qt window behind a WindowImplBase: it forwards the desktop's requests to its owner.
class HostWidget : public QWidget {
 public:
  HostWidget(WindowImplBase* owner, QWidget* parent, Qt::WindowFlags flags)
      : QWidget(parent, flags), owner_(owner) {}

  // A window manager may place a window that is mapped again on its own (openbox now and
  // then puts it at the screen's corner, whatever position the window asks for). Until the
  // user presses on the window or it hides, a move the program did not ask for is undone once.
  void HoldPlace(QPoint at) { held_ = at; }
  void ReleasePlace() { held_.reset(); }
  bool HoldsPlace() const { return held_.has_value(); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the owner decides, and closes through Close
    owner_->Closed();
  }
  // A press on the caption only arms the desktop's move; it starts once the pointer moves with
  // the button held. Started on the press itself, a quick click left some window managers
  // moving the window until the next click. Where the desktop moves no window (offscreen), the
  // window follows the pointer itself.
  void mousePressEvent(QMouseEvent* event) override {
    QPoint at = event->position().toPoint();
    armed_hit_ = event->button() == Qt::LeftButton ? owner_->OnNcHitTest({at.x(), at.y()}) : HTCLIENT;
    armed_at_ = event->globalPosition().toPoint();
    armed_from_ = geometry();
    moving_ = false;
    ReleasePlace();
    QWidget::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint global = event->globalPosition().toPoint();
    const bool dragged = (event->buttons() & Qt::LeftButton) &&
                         (global - armed_at_).manhattanLength() >= QApplication::startDragDistance();
    if (moving_ && (event->buttons() & Qt::LeftButton)) {
      move(armed_from_.topLeft() + global - armed_at_);
      Tell(WM_MOVING);
    } else if (dragged && windowHandle() && armed_hit_ == HTCAPTION) {
      moving_ = !windowHandle()->startSystemMove();
      armed_hit_ = HTCLIENT;
    }
    QWidget::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    armed_hit_ = HTCLIENT;
    if (std::exchange(moving_, false)) Tell(WM_EXITSIZEMOVE);
    QWidget::mouseReleaseEvent(event);
  }

 public:
  // Sizing by an edge, done here rather than by the desktop so that the window knows when the
  // user lets go. A press within the size box starts it whichever control lies under it.
  bool StartSizing(QPoint global) {
    QPoint at = ScreenToWidget(this, global);
    Qt::Edges edges = EdgesOf(owner_->OnNcHitTest({at.x(), at.y()}));
    if (!edges) return false;
    sizing_ = edges;
    armed_at_ = global;
    armed_from_ = geometry();
    ReleasePlace();
    return true;
  }
  bool IsSizing() const { return sizing_ != Qt::Edges(); }
  void SizeTo(QPoint global) {
    const QPoint d = global - armed_at_;
    QRect g = armed_from_;
    const int min_w = std::max(1, minimumWidth()), min_h = std::max(1, minimumHeight());
    if (sizing_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() + 1 - min_w));
    if (sizing_ & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + min_w - 1));
    if (sizing_ & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() + 1 - min_h));
    if (sizing_ & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() + min_h - 1));
    Tell(WM_SIZING);
    if (g != geometry()) setGeometry(g);
  }
  void EndSizing() {
    sizing_ = {};
    Tell(WM_EXITSIZEMOVE);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = VirtualKeyOf(event->key());
    if (!key || !owner_->ResponseDefaultKeyEvent(key)) QWidget::keyPressEvent(event);
  }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) owner_->OnKillFocus();
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
      bool handled = false;
      owner_->HandleMessage(WM_ACTIVATE, 1, 0, handled);
    }
    QWidget::changeEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    owner_->OnSize(width(), height());
    QWidget::resizeEvent(event);
  }
  void hideEvent(QHideEvent* event) override {
    ReleasePlace();
    QWidget::hideEvent(event);
  }
  void moveEvent(QMoveEvent* event) override {
    if (held_ && pos() != *held_) {
      const QPoint back = *held_;
      held_.reset();
      move(back);
      return;
    }
    bool handled = false;
    QPoint at = pos();
    owner_->HandleMessage(WM_MOVE, 0, LPARAM((at.y() & 0xFFFF) << 16 | (at.x() & 0xFFFF)), handled);
    QWidget::moveEvent(event);
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    if (paths.empty()) return;
    const QPoint at = event->position().toPoint();
    owner_->drop_point_ = {at.x(), at.y()};
    bool handled = false;
    owner_->HandleMessage(WM_DROPFILES, WPARAM(&paths), LPARAM(paths.size()), handled);
  }

 public:
  // The pointer is at `global` over this window or one of its controls. Qt may tell of one
  // place more than once (a control's entry and the move into it, a move passed on to each
  // parent): the window hears of each place once.
  void PointerAt(QPointF global) {
    if (global == last_point_) return;
    last_point_ = global;
    QPoint at = ScreenToWidget(this, global.toPoint());
    owner_->PointerMoved({at.x(), at.y()});
  }

 protected:
  void leaveEvent(QEvent* event) override {
    last_point_ = QPointF(-1e9, -1e9);
    QWidget::leaveEvent(event);
  }

 private:
  void Tell(UINT msg) {
    bool handled = false;
    owner_->HandleMessage(msg, 0, 0, handled);
  }

  WindowImplBase* owner_;
  int armed_hit_ = HTCLIENT;
  QPoint armed_at_;
  QRect armed_from_;        // the geometry when the move or sizing began
  bool moving_ = false;     // the window follows the pointer itself
  Qt::Edges sizing_;        // the edges being dragged
  std::optional<QPoint> held_;  // where the program placed the window last shown
  QPointF last_point_{-1e9, -1e9};
};

namespace {

// Watches the pointer over every window of the program. A control without mouse tracking
// gets no moves of a pointer without buttons; Qt still shows them to application filters,
// which is why this filter sits on the application and not on the windows. It also carries
// out the sizing of a window by its edges, before the control under the pointer sees a press.
class PointerWatcher : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::Enter && type != QEvent::MouseButtonPress &&
        type != QEvent::MouseButtonRelease)
      return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* host = widget ? dynamic_cast<HostWidget*>(widget->window()) : nullptr;
    auto* point = dynamic_cast<QSinglePointEvent*>(event);
    if (!host || !point) return false;
    const QPoint global = point->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress)
      return point->button() == Qt::LeftButton && !host->IsSizing() && host->StartSizing(global);
    if (type == QEvent::MouseButtonRelease) {
      if (!host->IsSizing() || point->button() != Qt::LeftButton) return false;
      host->EndSizing();
      return true;
    }
    if (host->IsSizing() && type == QEvent::MouseMove) {
      host->SizeTo(global);
      return true;
    }
    host->PointerAt(point->globalPosition());
    return false;
  }
};

void WatchPointer() {
  static QPointer<PointerWatcher> watcher;
  QCoreApplication* app = QCoreApplication::instance();
  if (watcher || !app) return;
  watcher = new PointerWatcher(app);  // goes with the application
  app->installEventFilter(watcher);
}

}  // namespace

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() { Destroy(false); }

HWND WindowImplBase::Create(HWND parent, const char* title, WindowStyle style, const RECT& rc) {
  UI_CHECK_THREAD();
  if (hwnd_) return hwnd_;
  build_error_.clear();
  InitUiWaker();
  WatchPointer();
  hwnd_ = OpenMailbox([this](const PostedMessage& m) { Deliver(m); }, WakeUiThread);
  Windows()[hwnd_] = this;
  WindowImplBase* owner = FindWindowByHandle(parent);
  parent_ = owner ? parent : 0;
  host_ = new HostWidget(this, owner ? owner->host_.data() : nullptr, FlagsOf(style));
  host_->setObjectName(GetWindowClassName());
  host_->setAttribute(Qt::WA_DeleteOnClose, false);
  m_PaintManager.Init(hwnd_, host_, this);

  CDialogBuilder builder;
  std::unique_ptr<CControlUI> root =
      builder.Create((GetSkinFolder() + GetSkinFile()).c_str(), this, &m_PaintManager);
  if (!root) {
    build_error_ = builder.GetLastError();
    Destroy(false);
    return 0;
  }
  m_PaintManager.AttachDialog(std::move(root));
  // A panel takes any size its owner gives it, smaller than its controls need included (it
  // slides in from nothing). Every other window is at least as large as its controls need:
  // a row squeezed below that lays its fixed-size buttons over one another.
  if (style == WindowStyle::kPopup && host_->layout()) host_->layout()->setSizeConstraint(QLayout::SetNoConstraint);
  SetWindowText(title);
  RECT at = rc;
  if (at.width() <= 0 || at.height() <= 0) {
    SIZE size = m_PaintManager.GetInitSize();
    at = {at.left, at.top, at.left + (size.cx > 0 ? size.cx : 400), at.top + (size.cy > 0 ? size.cy : 300)};
  }
  MoveWindow(at);
  InitWindow();
  if (hwnd_) m_PaintManager.SendNotify(m_PaintManager.GetRoot(), "windowinit");
  return hwnd_;
}

void WindowImplBase::Destroy(bool final_message) {
  if (!hwnd_) return;
  HWND h = hwnd_;
  KillUiTimers(this);
  CloseMailbox(h);
  Windows().erase(h);
  hwnd_ = 0;
  if (loop_) loop_->quit();
  m_PaintManager.DetachDialog();
  delete host_.data();
  if (final_message) OnFinalMessage(h);
}

void WindowImplBase::Deliver(const PostedMessage& m) {
  bool handled = false;
  if (m.msg != WM_TOOLKIT_CONTROL) HandleMessage(m.msg, m.wParam, m.lParam, handled);
  if (handled || (m.msg != WM_CONTROL_EVENT && m.msg != WM_TOOLKIT_CONTROL)) return;
  // A control that left the window meanwhile gets nothing; what the message owns is freed.
  auto* control = reinterpret_cast<CControlUI*>(m.lParam);
  if (!hwnd_ || !m_PaintManager.HoldsControl(control)) {
    if (m.free) m.free(m.wParam, m.lParam);
  } else if (m.msg == WM_CONTROL_EVENT) {
    control->OnUserEvent(m.wParam);
  } else {
    control->OnToolkitMessage(m.wParam);
  }
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  (void)msg, (void)wParam, (void)lParam;
  handled = false;
  return 0;
}

void WindowImplBase::Closed() {
  bool handled = false;
  HandleMessage(WM_CLOSE, 0, 0, handled);
  if (handled || !hwnd_) return;
  // The close button's handlers run even while the button is hidden (the viewer shows its
  // own only near the window's edge).
  const char* button = GetCloseButtonName();
  if (CControlUI* close = button ? m_PaintManager.FindControl(button) : nullptr)
    m_PaintManager.SendNotify(close, "click");
  else
    Close(IDCANCEL);
}

int WindowImplBase::ShowModal() {
  UI_CHECK_THREAD();
  if (!hwnd_ || loop_) return -1;
  modal_result_ = IDCANCEL;
  QEventLoop loop;
  loop_ = &loop;
  const auto show = [this] {
    host_->setWindowModality(Qt::ApplicationModal);
    ShowWindow(true, true);
  };
  const auto end = [this] {
    modal_result_ = IDCANCEL;
    loop_->quit();
  };
  // Refused while the program is ending: nobody is left to answer.
  ModalRun::Begin(hwnd_, show, end, [&loop] { loop.exec(); });
  loop_ = nullptr;
  int result = modal_result_;
  Destroy(true);
  return result;
}

void WindowImplBase::Close(int code) {
  UI_CHECK_THREAD();
  if (!hwnd_) return;
  if (loop_) {
    modal_result_ = code;
    loop_->quit();
    return;
  }
  if (closing_) return;
  closing_ = true;
  host_->hide();
  QMetaObject::invokeMethod(host_.data(), [this] { Destroy(true); }, Qt::QueuedConnection);
}

void WindowImplBase::ShowWindow(bool show, bool take_focus) {
  UI_CHECK_THREAD();
  if (!host_) return;
  if (!show) {
    host_->hide();
    return;
  }
  // Only the panels: the user never moves them, so any move the program did not ask for is
  // the window manager's.
  if (!host_->isVisible() && host_->windowType() == Qt::Tool) host_->HoldPlace(host_->pos());
  if (!take_focus) host_->setAttribute(Qt::WA_ShowWithoutActivating, true);
  host_->show();
  if (take_focus) {
    host_->raise();
    host_->activateWindow();
  }
}

bool WindowImplBase::IsWindowVisible() const { return host_ && host_->isVisible(); }

void WindowImplBase::CenterWindow() {
  RECT rc = GetWindowRect();
  HWND over = parent_ ? parent_ : MainFrameHwnd.load();
  MoveWindow(GetCenterWindowRect(over == hwnd_ ? 0 : over, rc.width(), rc.height()));
}

void WindowImplBase::MoveWindow(const RECT& rc) {
  if (!host_) return;
  if (host_->HoldsPlace()) host_->HoldPlace({rc.left, rc.top});
  host_->setGeometry(rc.left, rc.top, rc.width(), rc.height());
}

RECT WindowImplBase::GetWindowRect() const {
  if (!host_) return {};
  QRect g = host_->geometry();
  return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void WindowImplBase::SetWindowText(const char* title) {
  if (host_) host_->setWindowTitle(QString::fromUtf8(title ? title : ""));
}

void WindowImplBase::SetFullScreen(bool full) {
  if (!host_) return;
  if (full) host_->showFullScreen();
  else host_->showNormal();
}

bool WindowImplBase::IsFullScreen() const { return host_ && host_->isFullScreen(); }

void WindowImplBase::SetTopMost(bool top) {
  if (!host_) return;
  bool shown = host_->isVisible();
  host_->setWindowFlag(Qt::WindowStaysOnTopHint, top);
  if (shown) host_->show();  // changing the flags hides a shown window
}

void WindowImplBase::Minimize() {
  if (host_) host_->showMinimized();
}

bool WindowImplBase::IsMinimized() const { return host_ && host_->isMinimized(); }

WindowPlacement WindowImplBase::GetPlacement() const {
  WindowPlacement p;
  if (!host_) return p;
  QRect g = host_->isMaximized() || host_->isFullScreen() || host_->isMinimized() ? host_->normalGeometry()
                                                                                 : host_->geometry();
  if (!g.isValid()) g = host_->geometry();
  p.normal = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  p.maximized = host_->isMaximized();
  p.minimized = host_->isMinimized();
  return p;
}

void WindowImplBase::SetPlacement(const WindowPlacement& placement) {
  if (!host_) return;
  MoveWindow(placement.normal);
  if (placement.maximized) host_->showMaximized();
  else if (placement.minimized) host_->showMinimized();
  // A placement that is not minimised brings a minimised window back; on X11 it stays
  // unmapped otherwise, and an unmapped window cannot be raised or activated.
  else if (host_->isMinimized()) host_->setWindowState(host_->windowState() & ~Qt::WindowMinimized);
}

void WindowImplBase::PointerMoved(POINT client) {
  if (!hwnd_) return;
  const unsigned sets = cursor_sets_;
  bool handled = false;
  LPARAM where = LPARAM(WM_MOUSEMOVE) << 16 | LPARAM(OnNcHitTest(client) & 0xFFFF);
  HandleMessage(WM_SETCURSOR, hwnd_, where, handled);
  if (hwnd_ && cursor_sets_ == sets) SetCursor(SizeCursorOf(int(where & 0xFFFF)));
}

void WindowImplBase::SetCursor(UINT cursor_id) {
  ++cursor_sets_;
  if (!host_) return;
  Qt::CursorShape shape = Qt::ArrowCursor;
  switch (cursor_id) {
    case IDC_HAND: shape = Qt::PointingHandCursor; break;
    case IDC_CROSS: shape = Qt::CrossCursor; break;
    case IDC_WAIT: shape = Qt::WaitCursor; break;
    case IDC_SIZEALL: shape = Qt::SizeAllCursor; break;
    case IDC_SIZEWE: shape = Qt::SizeHorCursor; break;
    case IDC_SIZENS: shape = Qt::SizeVerCursor; break;
    case IDC_SIZENWSE: shape = Qt::SizeFDiagCursor; break;
    case IDC_SIZENESW: shape = Qt::SizeBDiagCursor; break;
    default: break;
  }
  if (host_->cursor().shape() != shape) host_->setCursor(shape);
}

void WindowImplBase::AcceptFiles(bool accept) {
  if (host_) host_->setAcceptDrops(accept);
}

bool WindowImplBase::IsActiveWindow() const { return host_ && host_->isActiveWindow(); }

void WindowImplBase::StartTaskTwinkling(int count) {
  (void)count;
  if (!host_) return;
  task_twinkling_ = true;
  QApplication::alert(host_, 0);
}

void WindowImplBase::StopTaskTwinkling() { task_twinkling_ = false; }

RECT WindowImplBase::GetMonitorRect() const {
  QScreen* screen = host_ ? host_->screen() : QGuiApplication::primaryScreen();
  if (!screen) return {};
  QRect g = screen->geometry();
  return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

QPoint WidgetToScreen(const QWidget* widget, QPoint at) {
  const QWidget* top = widget->window();
  return widget->mapTo(top, at) + top->geometry().topLeft();
}

QPoint ScreenToWidget(const QWidget* widget, QPoint at) {
  const QWidget* top = widget->window();
  return widget->mapFrom(top, at - top->geometry().topLeft());
}

POINT WindowImplBase::ClientToScreen(POINT pt) const {
  if (!host_) return pt;
  QPoint at = WidgetToScreen(host_, QPoint(pt.x, pt.y));
  return {at.x(), at.y()};
}

POINT WindowImplBase::ScreenToClient(POINT pt) const {
  if (!host_) return pt;
  QPoint at = ScreenToWidget(host_, QPoint(pt.x, pt.y));
  return {at.x(), at.y()};
}

void WindowImplBase::SetTimer(UINT id, UINT ms, std::function<void()> proc) {
  if (!hwnd_) return;
  if (!proc) {
    proc = [this, id] {
      bool handled = false;
      HandleMessage(WM_TIMER, id, 0, handled);
    };
  }
  SetUiTimer(this, id, ms, std::move(proc));
}

void WindowImplBase::KillTimer(UINT id) { KillUiTimer(this, id); }

void WindowImplBase::OnNotify(const std::string& control, const std::string& event, NotifyHandler handler) {
  handlers_[{control, event}].push_back(std::move(handler));
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  std::vector<NotifyHandler> run;
  std::string name = msg.pSender ? msg.pSender->GetName() : std::string();
  if (auto it = handlers_.find({name, msg.sType}); it != handlers_.end()) run = it->second;
  if (!name.empty())
    if (auto it = handlers_.find({std::string(), msg.sType}); it != handlers_.end())
      run.insert(run.end(), it->second.begin(), it->second.end());
  HWND self = hwnd_;
  for (auto& handler : run) {
    handler(msg);
    if (hwnd_ != self) break;  // the window closed under the handler
  }
}

bool WindowImplBase::ResponseDefaultKeyEvent(int key) {
  if (key == VK_ESCAPE) {
    Close(IDCANCEL);
    return true;
  }
  return false;
}

int WindowImplBase::OnNcHitTest(POINT pt) {
  if (!host_) return HTCLIENT;
  int w = host_->width(), h = host_->height();
  RECT box = m_PaintManager.GetSizeBox();
  bool left = pt.x < box.left, right = pt.x >= w - box.right;
  bool top = pt.y < box.top, bottom = pt.y >= h - box.bottom;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  RECT caption = m_PaintManager.GetCaptionRect();
  if (pt.x >= caption.left && pt.x < w - caption.right && pt.y >= caption.top && pt.y < caption.bottom)
    return HTCAPTION;
  return HTCLIENT;
}

WindowImplBase* FindWindowByHandle(HWND hwnd) {
  UI_CHECK_THREAD();
  auto it = Windows().find(hwnd);
  return it == Windows().end() ? nullptr : it->second;
}

RECT GetCenterWindowRect(HWND parent, int width, int height) {
  if (!parent) parent = MainFrameHwnd.load();
  QRect area;
  if (WindowImplBase* owner = FindWindowByHandle(parent)) {
    RECT rc = owner->GetWindowRect();
    area = QRect(rc.left, rc.top, rc.width(), rc.height());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  int left = area.left() + (area.width() - width) / 2;
  int top = area.top() + (area.height() - height) / 2;
  // Kept on the screen's free part: centred over a window near its edge, a dialog would have
  // its buttons out of reach. One larger than that part is made as small as it (its controls'
  // needs still hold) and keeps its caption and left edge on it.
  QScreen* screen = QGuiApplication::screenAt(area.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect free = screen->availableGeometry();
    width = std::min(width, free.width());
    height = std::min(height, free.height());
    left = std::max(free.left(), std::min(left, free.left() + free.width() - width));
    top = std::max(free.top(), std::min(top, free.top() + free.height() - height));
  }
  return {left, top, left + width, top + height};
}

}  // namespace DuiLib
