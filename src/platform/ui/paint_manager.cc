/*
 * Each window's CPaintManagerUI is bound by Init to the window's handle, host widget and
 * notification receiver. It then owns a root control whose widget fills the host through a
 * margin-free vertical layout. RegisterControl and UnregisterControl maintain two indexes: a set
 * that tells whether a pointer is still a control of this window, and a name multimap for
 * FindControl. Timers, notifications and tooltips go on to the shared timer helpers, the receiver
 * and QToolTip. The static members hold process-wide state: the skin package, the program folder
 * and a single tray icon.
 */
#include "platform/ui/paint_manager.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "netenginer/zt/clock.h"
#include "platform/toolkit/resource_zip.h"
#include "platform/ui/control.h"
#include "platform/ui/tray_icon.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/ui_timers.h"
#include "platform/ui/window.h"

namespace DuiLib {

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() { DetachDialog(); }

void CPaintManagerUI::Init(HWND hwnd, QWidget* host, INotifyUI* notifier) {
  hwnd_ = hwnd;
  host_ = host;
  notifier_ = notifier;
}

void CPaintManagerUI::AttachDialog(std::unique_ptr<CControlUI> root) {
  // The old root is detached and destroyed before the new one is taken, so its controls leave this
  // manager first.
  DetachDialog();
  root_ = std::move(root);
  if (!root_) return;
  if (QWidget* host = host_.data()) {
    // The layout is made once per host, and every later root is added to that same layout.
    if (!host->layout()) {
      auto* layout = new QVBoxLayout(host);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(0);
    }
    host->layout()->addWidget(root_->GetWidget());
  }
  root_->SetManager(this, nullptr);
}

void CPaintManagerUI::DetachDialog() {
  // Does nothing without a root, so the destructor's call after an explicit detach has nothing
  // left to do.
  if (!root_) return;
  root_->SetManager(nullptr, nullptr);
  root_.reset();
}

CControlUI* CPaintManagerUI::FindControl(std::string_view name) const {
  UI_CHECK_THREAD();
  // names_ is a multimap; when several controls share a name, find may return any one of them, not
  // necessarily the first registered.
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : it->second;
}

void CPaintManagerUI::SetTransparent(int alpha) {
  // Alpha is clamped to 0..255 and then scaled to Qt's 0.0..1.0 range; for example, 128 gives
  // about 0.502.
  if (QWidget* host = host_.data()) host->setWindowOpacity(std::clamp(alpha, 0, 255) / 255.0);
}

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT ms) {
  // Only a control registered with this manager gets a timer; unknown and unregistered pointers
  // are refused with false.
  if (!control || !HoldsControl(control)) return false;
  // Each tick builds a fresh UIEVENT_TIMER that carries the id in wParam and the current
  // millisecond clock, and hands it straight to the control's DoEvent.
  SetUiTimer(control, id, ms, [control, id] {
    TEventUI event;
    event.Type = UIEVENT_TIMER;
    event.pSender = control;
    event.wParam = id;
    event.dwTimestamp = zt::NowMs();
    control->DoEvent(event);
  });
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) { return KillUiTimer(control, id); }

void CPaintManagerUI::KillTimer(CControlUI* control) { KillUiTimers(control); }

void CPaintManagerUI::SendNotify(CControlUI* control, const char* type, WPARAM wParam,
                                 LPARAM lParam) {
  // Without a receiver the notification is dropped.
  if (!notifier_) return;
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = control;
  msg.wParam = wParam;
  msg.lParam = lParam;
  // Where the pointer is, in the window's client co-ordinates: a menu opens there.
  if (QWidget* host = host_.data()) {
    // When the host is gone, ptMouse keeps whatever TNotifyUI starts it with.
    const QPoint at = ScreenToWidget(host, QCursor::pos());
    msg.ptMouse = {at.x(), at.y()};
  }
  msg.dwTimestamp = zt::NowMs();
  notifier_->Notify(msg);
}

void CPaintManagerUI::PopTrackTooltip(CControlUI* control, const char* title, const char* text) {
  if (!control) return;
  // The tip is recorded before the visibility check, so GetLastTooltip reports a request even when
  // the control is hidden and nothing is shown.
  last_tooltip_ = {control->GetName(), title ? title : "", text ? text : ""};
  QWidget* w = control->GetWidget();
  if (!w || !w->isVisible()) return;
  // Both parts are shown as text: whatever they hold is never read as markup.
  QString body = "<b>" + QString::fromUtf8(last_tooltip_.title.c_str()).toHtmlEscaped() + "</b><br>" +
                 QString::fromUtf8(last_tooltip_.text.c_str()).toHtmlEscaped();
  // Anchored at the middle of the control's bottom edge, converted to screen co-ordinates; a
  // 100x20 control anchors at local point (50, 20).
  QToolTip::showText(WidgetToScreen(w, QPoint(w->width() / 2, w->height())), body, w);
}

void CPaintManagerUI::AddOptionGroup(const std::string& group, COptionUI* option) {
  auto& members = groups_[group];
  // Adding the same option to a group twice keeps a single entry.
  if (std::find(members.begin(), members.end(), option) == members.end()) members.push_back(option);
}

void CPaintManagerUI::RemoveOptionGroup(const std::string& group, COptionUI* option) {
  auto it = groups_.find(group);
  if (it == groups_.end()) return;
  std::erase(it->second, option);
  // An emptied group is erased, so GetOptionGroup then returns null rather than an empty vector.
  if (it->second.empty()) groups_.erase(it);
}

const std::vector<COptionUI*>* CPaintManagerUI::GetOptionGroup(const std::string& group) const {
  auto it = groups_.find(group);
  // The pointer refers into the map entry and stops being valid once that group is erased.
  return it == groups_.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RegisterControl(CControlUI* control) {
  controls_.insert(control);
  // Unnamed controls are tracked for HoldsControl but cannot be found by name; any number of
  // controls may share a name.
  if (!control->GetName().empty()) names_.emplace(control->GetName(), control);
}

void CPaintManagerUI::UnregisterControl(CControlUI* control) {
  controls_.erase(control);
  // Only the entry that points at this control is erased, so other controls with the same name
  // stay findable.
  auto [first, last] = names_.equal_range(control->GetName());
  for (auto it = first; it != last; ++it) {
    if (it->second == control) {
      names_.erase(it);
      break;
    }
  }
}

bool CPaintManagerUI::HoldsControl(const CControlUI* control) const {
  return controls_.count(control) != 0;
}

SIZE CPaintManagerUI::GetDesktopSize() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // With no primary screen the result is value-initialised, which is zero by zero.
  if (!screen) return {};
  return {screen->size().width(), screen->size().height()};
}

bool CPaintManagerUI::SetResourceZip(const void* data, size_t size) {
  return ResourceZip::Global().Open(data, size);
}

namespace {
// A function-local static, so the path exists whenever it is first used and stays empty until
// SetInstance.
std::string& InstancePath() {
  static std::string path;
  return path;
}
}  // namespace

void CPaintManagerUI::SetInstance(const std::string& program_folder) { InstancePath() = program_folder; }

const std::string& CPaintManagerUI::GetInstancePath() { return InstancePath(); }

CTrayIconUI& CPaintManagerUI::GetTrayObject() {
  static CTrayIconUI tray;
  return tray;
}

}  // namespace DuiLib
