#pragma once
// One window's manager of its controls: it owns the root control, finds controls by name,
// sends their notifications to the window, keeps the option groups, runs the controls' timers
// and pops balloon tips. Its static part holds the skin package. User-interface thread only.
#include <QPointer>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/ui_types.h"

class QWidget;

namespace DuiLib {

class CControlUI;
class COptionUI;
class CTrayIconUI;

// Receives the notifications of a window's controls.
class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

// The last balloon tip shown, kept so that a window (and a test) can tell what was said.
struct TrackTooltip {
  std::string control;  // name of the control it pointed at
  std::string title;
  std::string text;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Binds the manager to its window's handle, host widget and notification receiver.
  void Init(HWND hwnd, QWidget* host, INotifyUI* notifier);
  // Makes `root` the window's content; the previous root is destroyed.
  void AttachDialog(std::unique_ptr<CControlUI> root);
  // Destroys the controls (the window is closing).
  void DetachDialog();

  CControlUI* GetRoot() const { return root_.get(); }
  CControlUI* FindControl(std::string_view name) const;
  HWND GetPaintWindow() const { return hwnd_; }
  // The widget the window's controls live in (what the program draws on, where it draws).
  QWidget* GetPaintDC() const { return host_.data(); }
  // Window opacity, 0 (clear) to 255 (opaque).
  void SetTransparent(int alpha);

  // The window's size and caption band as the layout's <Window> gives them.
  SIZE GetInitSize() const { return init_size_; }
  void SetInitSize(int cx, int cy) { init_size_ = {cx, cy}; }
  RECT GetCaptionRect() const { return caption_; }
  void SetCaptionRect(const RECT& rc) { caption_ = rc; }
  RECT GetSizeBox() const { return size_box_; }
  void SetSizeBox(const RECT& rc) { size_box_ = rc; }

  // Control timers: `control`'s DoEvent gets a UIEVENT_TIMER with the id every `ms`.
  bool SetTimer(CControlUI* control, UINT id, UINT ms);
  bool KillTimer(CControlUI* control, UINT id);
  void KillTimer(CControlUI* control);

  // Hands a notification to the window at once.
  void SendNotify(CControlUI* control, const char* type, WPARAM wParam = 0, LPARAM lParam = 0);

  // A balloon with a title and a text pointing at the control.
  void PopTrackTooltip(CControlUI* control, const char* title, const char* text);
  const TrackTooltip& GetLastTooltip() const { return last_tooltip_; }

  // Option groups by name: selecting one option deselects the others of its group.
  void AddOptionGroup(const std::string& group, COptionUI* option);
  void RemoveOptionGroup(const std::string& group, COptionUI* option);
  const std::vector<COptionUI*>* GetOptionGroup(const std::string& group) const;

  // Controls joining and leaving the window (names for FindControl, life for 0x440 routing).
  void RegisterControl(CControlUI* control);
  void UnregisterControl(CControlUI* control);
  bool HoldsControl(const CControlUI* control) const;

  // The screen size of the primary monitor.
  static SIZE GetDesktopSize();
  // Hands the deciphered skin package to the toolkit; false when it is not a readable zip.
  static bool SetResourceZip(const void* data, size_t size);
  // The program folder the skin's relative names start from.
  static void SetInstance(const std::string& program_folder);
  static const std::string& GetInstancePath();
  // The program's tray icon.
  static CTrayIconUI& GetTrayObject();

 private:
  HWND hwnd_ = 0;
  QPointer<QWidget> host_;
  INotifyUI* notifier_ = nullptr;
  std::unique_ptr<CControlUI> root_;
  std::multimap<std::string, CControlUI*, std::less<>> names_;
  std::set<const CControlUI*> controls_;
  std::map<std::string, std::vector<COptionUI*>> groups_;
  SIZE init_size_;
  RECT caption_;
  RECT size_box_;
  TrackTooltip last_tooltip_;
};

}  // namespace DuiLib
