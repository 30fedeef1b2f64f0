/*
 * Binds PopupPanel to a real window. The window is its PopupHost, mapping moves, shows and timers
 * onto its own operations. It feeds init, focus loss, timer and sizing messages back, so the state
 * machine drives the panel.
 */
#include "views/popup_wnd.h"

#include "platform/ui/desktop_services.h"
#include "platform/ui/virtual_keys.h"

using namespace DuiLib;

CPopupWnd::CPopupWnd(PopupPanel::Edge edge, const RECT& rc, const char* layout)
    : popup_(edge, this, rc), rect_(rc), layout_(layout) {}

void CPopupWnd::Open(HWND parent, const char* title) {
  Create(parent, title, WindowStyle::kPopup, rect_);
  ShowWindow(true, false);
}

std::unique_ptr<CControlUI> CPopupWnd::CreateControl(const char* name) {
  std::string n = name ? name : "";
  // Other names go to the subclass; PopUI is built from layout_ with this window as callback, so
  // nested custom controls come back here.
  if (n != "PopUI") return CreatePanelControl(n);
  CDialogBuilder builder;
  return builder.Create(layout_, this, &m_PaintManager);
}

bool CPopupWnd::CursorInPanel() {
  return PtInRect(GetWindowRect(), GetCursorPos());
}

int CPopupWnd::OnNcHitTest(POINT pt) {
  RECT rc = GetWindowRect();
  // Reporting client area in those bands stops sizing from them.
  if (popup_.IsFixedEdgeBand(pt, rc.width(), rc.height())) return HTCLIENT;
  return WindowImplBase::OnNcHitTest(pt);
}

bool CPopupWnd::ResponseDefaultKeyEvent(int key) { return key == VK_ESCAPE; }

LRESULT CPopupWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  // The desktop's close (Alt+F4) hides the panel as a focus loss does.
  if (msg == WM_CLOSE) {
    popup_.OnKillFocus();
    handled = true;
    return 0;
  }
  LRESULT result = WindowImplBase::HandleMessage(msg, wParam, lParam, handled);
  // The poll holds while the user sizes the panel.
  if (msg == WM_SIZING || msg == WM_MOVING) popup_.SetSizing(true);
  if (msg == WM_EXITSIZEMOVE) popup_.SetSizing(false);
  // The base handler has already run; panel timers are marked handled, other messages keep its
  // result.
  if (msg == WM_TIMER && popup_.OnTimer(uint32_t(wParam))) {
    handled = true;
    return 0;
  }
  return result;
}
