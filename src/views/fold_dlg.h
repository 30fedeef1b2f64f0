#pragma once
// The folder chooser: a tree of the mounted file systems and the user's folders whose
// sub-folders are listed when an item is first opened, and an edit with the chosen path that
// the user may also type. A confirmed run leaves an existing folder as an absolute path.
// User-interface thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/pop_dlg.h"
#include "platform/ui/tree_ex.h"
#include "views/shell_places.h"

class QShellTree : public DuiLib::CTreeExUI, public DuiLib::IListCallbackUI {
 public:
  explicit QShellTree(ShellPlaces places);

  // The folder of an item, or null for the root. Valid until the next call.
  const char* ItemPath(DuiLib::CTreeItemUI* item);
  // Null: builds the first two levels and returns the root. An item: lists its sub-folders
  // as children the first time and returns the last one added (or the existing first child).
  DuiLib::CTreeItemUI* LoadChildren(DuiLib::CTreeItemUI* item);

  void GetItemText(DuiLib::CTreeItemUI* item, DuiLib::CTreeExHelper& row) override;
  void GetItemImage(DuiLib::CTreeItemUI* item, DuiLib::CTreeExHelper& row, bool selected) override;

 protected:
  void OnExpandRequest(DuiLib::CTreeItemUI* item, bool open) override;

 private:
  struct Top {
    std::string path;
    int kind;  // a DriveKind, or 0 for one of the user's folders
  };
  const Top* TopOf(DuiLib::CTreeItemUI* item) const;
  ShellPlaces places_;
  std::vector<Top> tops_;  // the first-level items, by their data
  std::string path_;
};

class CFoldDialogBuilderCallbackEx : public DuiLib::IDialogBuilderCallback {
 public:
  explicit CFoldDialogBuilderCallbackEx(ShellPlaces places) : places_(std::move(places)) {}
  std::unique_ptr<DuiLib::CControlUI> CreateControl(const char* name) override;

 private:
  ShellPlaces places_;
};

class CQFoldDlg : public DuiLib::CPopDlg {
 public:
  CQFoldDlg(DuiLib::HWND parent, const DuiLib::RECT& rc);
  // The same over given first-level folders.
  CQFoldDlg(DuiLib::HWND parent, const DuiLib::RECT& rc, ShellPlaces places);

  const char* GetDlgResource(const char* what) override;
  DuiLib::IDialogBuilderCallback* GetMainCallback() override { return &callback_; }

  // The folder of a confirmed run.
  const std::string& GetFolder() const { return folder_; }
  QShellTree* GetTree() const;

 protected:
  void RegisterNotify() override;

 private:
  void Confirm();
  CFoldDialogBuilderCallbackEx callback_;
  std::string initial_text_;
  std::string folder_;
};
