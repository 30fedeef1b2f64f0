#pragma once
// The program's icon in the desktop's tray. Its clicks reach the owner window as message 0x1C
// with lParam 0x205 (right button released) or 0x203 (double click). Desktops without a tray
// exist: HasSystemTray says so, and the program must then not hide its main window for good.
// User-interface thread only.
#include <QPointer>

#include <string>

#include "platform/ui/ui_types.h"

class QSystemTrayIcon;

namespace DuiLib {

inline constexpr UINT WM_TRAY_NOTIFY = 0x1C;
inline constexpr LPARAM kTrayRightButtonUp = 0x205;
inline constexpr LPARAM kTrayDoubleClick = 0x203;

// True when the desktop shows tray icons.
bool HasSystemTray();

class CTrayIconUI {
 public:
  CTrayIconUI() = default;
  ~CTrayIconUI();
  CTrayIconUI(const CTrayIconUI&) = delete;
  CTrayIconUI& operator=(const CTrayIconUI&) = delete;

  // Shows the icon (a skin picture, or the desktop's computer icon when there is none) with
  // its tooltip; its clicks go to `owner`.
  void CreateTrayIcon(HWND owner, const char* image_entry, const char* tooltip);
  void DeleteTrayIcon();
  // True while the icon is in the tray, blinking or not.
  bool IsVisible() const;
  void SetTooltipText(const char* text);
  std::string GetTooltipText() const;
  // Blinks the icon every 500 ms until StopTwinkling.
  void StartTwinkling();
  void StopTwinkling();
  bool IsTwinkling() const { return twinkling_; }

 private:
  QPointer<QSystemTrayIcon> icon_;
  HWND owner_ = 0;
  bool twinkling_ = false;
  bool shown_phase_ = true;
};

}  // namespace DuiLib
