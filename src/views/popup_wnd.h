#pragma once
// The window both pop-up panels are: a tool window over the frame whose skin "layout\PopWnd.xml"
// holds the panel's own layout in its "PopUI" element, and which slides and hides itself as
// its PopupPanel says. User-interface thread only.
#include <memory>
#include <string>

#include "platform/ui/window.h"
#include "views/popup_panel.h"

class CPopupWnd : public DuiLib::WindowImplBase, protected PopupHost {
 public:
  // `layout` is the panel's own layout ("layout\BottomWnd.xml").
  CPopupWnd(PopupPanel::Edge edge, const DuiLib::RECT& rc, const char* layout);

  PopupPanel& Popup() { return popup_; }

  std::string GetSkinFile() override { return "layout\\PopWnd.xml"; }
  std::unique_ptr<DuiLib::CControlUI> CreateControl(const char* name) override;
  void InitWindow() override { popup_.InitWindow(); }
  void OnKillFocus() override { popup_.OnKillFocus(); }
  int OnNcHitTest(DuiLib::POINT pt) override;
  // No key closes a panel: it lives until the frame closes it at exit.
  bool ResponseDefaultKeyEvent(int key) override;
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                bool& handled) override;
  // The panels are made with new and go with their window.
  void OnFinalMessage(DuiLib::HWND) override { delete this; }

 protected:
  // The custom controls of the panel's own layout.
  virtual std::unique_ptr<DuiLib::CControlUI> CreatePanelControl(const std::string& name) = 0;
  // Creates and shows the window over `parent` with the title.
  void Open(DuiLib::HWND parent, const char* title);

  DuiLib::RECT PanelWindowRect() override { return GetWindowRect(); }
  void PlacePanel(const DuiLib::RECT& rc, bool) override { MoveWindow(rc); }
  void ShowPanel(bool show) override { ShowWindow(show, false); }
  void StartPanelTimer(uint32_t id, uint32_t ms) override { SetTimer(id, ms); }
  void StopPanelTimer(uint32_t id) override { KillTimer(id); }
  bool CursorInPanel() override;

  PopupPanel popup_;

 private:
  DuiLib::RECT rect_;
  const char* layout_;
};
