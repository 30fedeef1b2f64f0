#pragma once
// The left panel: the pop-up panel that holds the snap tree beside the main frame's left edge.
// It opens the tree's context menu, runs the dialog each command needs and sends the command
// on the views' signal bus with the item it was chosen for. User-interface thread only.
#include <sigc++/sigc++.h>

#include <memory>
#include <string>

#include "views/global_signals.h"
#include "views/popup_wnd.h"

class CSnapTree;
class CTreeMenuWnd;

class CLeftWnd : public CPopupWnd, public sigc::trackable {
 public:
  // Creates and shows the panel's window over `owner` (the frame) at the rectangle.
  CLeftWnd(const DuiLib::RECT& rc, DuiLib::HWND owner);
  ~CLeftWnd() override;

  void ShowAt(const DuiLib::RECT& rc) { popup_.ShowAt(rc); }
  void SlideIn(const DuiLib::RECT& rc) { popup_.SlideIn(rc); }
  CSnapTree* GetSnapTree() const;

  const char* GetWindowClassName() const override { return "CLeftWnd"; }
  void InitWindow() override;
  void HandleMenu(const char* item) override;

  void OnTreeMenu(const DuiLib::TEventUI* mouse, uint8_t* flags, TreeItem item,
                  const std::pair<std::string, std::string>& name_and_source);
  // The menu tells of its end after the chosen command has begun (inside the command's own
  // dialog): only a menu closed without a running command arms the panel again.
  void OnTreeMenuClosed() {
    if (!running_) popup_.ReArm(false);
  }
  CTreeMenuWnd* GetMenu() const { return menu_.get(); }

 protected:
  void RegisterNotify() override;
  std::unique_ptr<DuiLib::CControlUI> CreatePanelControl(const std::string& name) override;

 private:
  // Runs one command; false when the user cancelled or the context item went away meanwhile.
  bool RunCommand(const std::string& command);
  // True while the tree still shows the item (a dialog's modal loop may have removed it).
  bool ContextAlive() const;
  void OnItemClick(DuiLib::CTreeItemUI* item);
  DuiLib::RECT Centred(int width, int height) const;
  // The file dialogs belong to the frame, so that they open over it, not over the panel.
  DuiLib::HWND FileDialogOwner() const;

  DuiLib::HWND owner_;
  std::unique_ptr<CTreeMenuWnd> menu_;
  TreeItem context_item_ = nullptr;
  bool running_ = false;  // a command (and its dialog) runs
  std::string context_name_, context_source_;
};
