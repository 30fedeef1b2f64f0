/*
 * Shows the program's tray icon through QSystemTrayIcon and turns its context and double-click
 * activations into WM_TRAY_NOTIFY messages posted to the owner window. Blinking is done by a 500
 * ms UI timer that toggles the icon's visibility until StopTwinkling shows it again.
 */
#include "platform/ui/tray_icon.h"

#include <QApplication>
#include <QPixmap>
#include <QStyle>
#include <QSystemTrayIcon>

#include "platform/toolkit/packet_ui.h"
#include "platform/ui/ui_timers.h"
#include "platform/ui/window_post.h"

namespace DuiLib {
namespace {

constexpr UINT kTwinkleTimer = 1;
constexpr UINT kTwinkleMs = 500;

// Uses the skin picture when it is in the packet and decodes; otherwise it falls back to the
// style's computer icon.
QIcon TrayPicture(const char* entry) {
  if (const std::string* bytes = CPacketUI::GetImgData(entry)) {
    QPixmap pixmap;
    if (pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), uint(bytes->size())))
      return QIcon(pixmap);
  }
  return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

}  // namespace

bool HasSystemTray() { return QSystemTrayIcon::isSystemTrayAvailable(); }

// Kills this object's timers so that the blinking callback cannot run after destruction.
CTrayIconUI::~CTrayIconUI() { KillUiTimers(this); }

void CTrayIconUI::CreateTrayIcon(HWND owner, const char* image_entry, const char* tooltip) {
  // Creating the icon again deletes the previous one first.
  DeleteTrayIcon();
  owner_ = owner;
  // Owned by the application object, so it never outlives the user-interface thread's Qt.
  icon_ = new QSystemTrayIcon(TrayPicture(image_entry), QApplication::instance());
  icon_->setToolTip(QString::fromUtf8(tooltip ? tooltip : ""));
  QObject::connect(icon_.data(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Only context and double-click activations are posted; other activation
                     // reasons post nothing.
                     if (reason == QSystemTrayIcon::Context)
                       PostMessage(owner_, WM_TRAY_NOTIFY, 0, kTrayRightButtonUp);
                     else if (reason == QSystemTrayIcon::DoubleClick)
                       PostMessage(owner_, WM_TRAY_NOTIFY, 0, kTrayDoubleClick);
                   });
  icon_->show();
}

void CTrayIconUI::DeleteTrayIcon() {
  StopTwinkling();
  // The QPointer becomes null once the icon is deleted, and deleting a null pointer does nothing.
  delete icon_.data();
  owner_ = 0;
}

// A blinking icon is off half the time, yet it is still the program's icon in the tray.
bool CTrayIconUI::IsVisible() const { return icon_ && (icon_->isVisible() || twinkling_); }

void CTrayIconUI::SetTooltipText(const char* text) {
  if (icon_) icon_->setToolTip(QString::fromUtf8(text ? text : ""));
}

std::string CTrayIconUI::GetTooltipText() const {
  return icon_ ? icon_->toolTip().toStdString() : std::string();
}

void CTrayIconUI::StartTwinkling() {
  if (twinkling_ || !icon_) return;
  twinkling_ = true;
  shown_phase_ = true;
  // The icon starts in its shown phase, and each tick flips it between hidden and shown.
  SetUiTimer(this, kTwinkleTimer, kTwinkleMs, [this] {
    shown_phase_ = !shown_phase_;
    if (icon_) icon_->setVisible(shown_phase_);
  });
}

void CTrayIconUI::StopTwinkling() {
  if (!twinkling_) return;
  twinkling_ = false;
  KillUiTimer(this, kTwinkleTimer);
  // Stopping always leaves the icon shown, whichever phase the timer was in.
  if (icon_) icon_->setVisible(true);
}

}  // namespace DuiLib
