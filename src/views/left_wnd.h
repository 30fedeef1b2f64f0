#pragma once
// The left panel: the pop-up panel that holds the snap tree beside the main frame's left edge.
// It opens the tree's context menu, runs the dialog each command needs and sends the command
// on the views' signal bus with the item it was chosen for. User-interface thread only.
#include <sigc++/sigc++.h>

#include <memory>
#include <string>

#include "platform/toolkit/global_signals.h"
#include "platform/ui/window.h"
#include "views/popup_panel.h"

class CSnapTree;
class CTreeMenuWnd;

class CLeftWnd : public DuiLib::WindowImplBase, public sigc::trackable, private PopupHost {
 public:
  // Creates and shows the panel's window over `owner` (the frame) at the rectangle.
  CLeftWnd(const DuiLib::RECT& rc, DuiLib::HWND owner);
  ~CLeftWnd() override;

  void ShowAt(const DuiLib::RECT& rc) { popup_.ShowAt(rc); }
  void SlideIn(const DuiLib::RECT& rc) { popup_.SlideIn(rc); }
  CSnapTree* GetSnapTree() const;

  const char* GetWindowClassName() const override { return "CLeftWnd"; }
  std::string GetSkinFile() override { return "layout\\PopWnd.xml"; }
  std::unique_ptr<DuiLib::CControlUI> CreateControl(const char* name) override;
  void InitWindow() override;
  void OnKillFocus() override { popup_.OnKillFocus(); }
  int OnNcHitTest(DuiLib::POINT pt) override;
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                bool& handled) override;
  void HandleMenu(const char* item) override;
  void OnFinalMessage(DuiLib::HWND hwnd) override;

  void OnTreeMenu(const DuiLib::TEventUI* mouse, uint8_t* flags, TreeItem item,
                  const std::pair<std::string, std::string>& name_and_source);
  void OnTreeMenuClosed() { popup_.ReArm(false); }
  CTreeMenuWnd* GetMenu() const { return menu_.get(); }
  PopupPanel& Popup() { return popup_; }

 protected:
  void RegisterNotify() override;

 private:
  // Runs one command; false when the user cancelled or the context item went away meanwhile.
  bool RunCommand(const std::string& command);
  // True while the tree still shows the item (a dialog's modal loop may have removed it).
  bool ContextAlive() const;
  DuiLib::RECT Centred(int width, int height) const;

  DuiLib::RECT PanelWindowRect() override { return GetWindowRect(); }
  void PlacePanel(const DuiLib::RECT& rc, bool) override { MoveWindow(rc); }
  void ShowPanel(bool show) override { ShowWindow(show, false); }
  void StartPanelTimer(uint32_t id, uint32_t ms) override { SetTimer(id, ms); }
  void StopPanelTimer(uint32_t id) override { KillTimer(id); }
  bool CursorInPanel() override;

  PopupPanel popup_;
  DuiLib::HWND owner_;
  std::unique_ptr<CTreeMenuWnd> menu_;
  TreeItem context_item_ = nullptr;
  std::string context_name_, context_source_;
};
