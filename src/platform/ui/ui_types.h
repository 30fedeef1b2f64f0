#pragma once
// The plain records the toolkit passes around: window handles, rectangles, points, and the
// notification and event records that reach the windows and controls.
#include <cstdint>
#include <string>

namespace DuiLib {

class CControlUI;

// A window handle: a number the toolkit looks up, never an address, so that a post to a window
// that is gone reaches nothing. 0 is no window.
using HWND = std::uintptr_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::uintptr_t;
using LRESULT = std::intptr_t;

struct RECT {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const RECT&) const = default;
};

struct POINT {
  int x = 0, y = 0;
};

// Whether `pt` lies in `rc`, its edges included.
inline bool PtInRect(const RECT& rc, POINT pt) {
  return pt.x >= rc.left && pt.x <= rc.right && pt.y >= rc.top && pt.y <= rc.bottom;
}

struct SIZE {
  int cx = 0, cy = 0;
};

// A notification from a control to its window: the event's name ("click", "selectchanged",
// "itemexpand"...), the control that raised it, two event-specific values and where the
// pointer was, in the window's client co-ordinates.
struct TNotifyUI {
  std::string sType;
  CControlUI* pSender = nullptr;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  POINT ptMouse;
  std::uint64_t dwTimestamp = 0;
};

enum EventType {
  UIEVENT_TIMER = 1,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_RBUTTONDOWN,
  UIEVENT_DBLCLICK,
  UIEVENT_MOUSEMOVE,
  UIEVENT_SETFOCUS,
  UIEVENT_KILLFOCUS,
  UIEVENT_RBUTTONUP,
  UIEVENT_SCROLLWHEEL,  // wParam: the turn in steps of 120, positive away from the user
  UIEVENT_KEYDOWN,      // wParam: the virtual-key code (virtual_keys.h)
  UIEVENT_MOUSELEAVE,
};

// An event delivered to a control's DoEvent (timers: wParam is the timer id).
struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  std::uint64_t dwTimestamp = 0;
  POINT ptMouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Window messages the toolkit itself sends to HandleMessage.
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_USER = 0x0400;

// Results of a modal run besides the codes a dialog passes to Close.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Hit-test answers of OnNcHitTest for a window drawn without the desktop's frame.
enum HitTest {
  HTCLIENT = 1,
  HTCAPTION = 2,
  HTLEFT = 10,
  HTRIGHT = 11,
  HTTOP = 12,
  HTTOPLEFT = 13,
  HTTOPRIGHT = 14,
  HTBOTTOM = 15,
  HTBOTTOMLEFT = 16,
  HTBOTTOMRIGHT = 17,
};

}  // namespace DuiLib
