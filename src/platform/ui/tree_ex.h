#pragma once
// A tree of items over a QTreeWidget. Items are the tree's own records (text, a number the
// caller keeps, children); what a row shows comes from the item callback, which writes the
// row's text and picks its picture from the row template. Expanding and collapsing are
// requests: a click on an item's arrow sends "itemexpand" (wParam the item, lParam 1 to open,
// 0 to close) and the item changes only when the handler calls Expand, so a handler can fill
// the children first. Other notifications: "itemclick" (wParam the item), "itemselect"
// (wParam the previous item, lParam the new one), "itemrclick" (wParam the item, lParam the
// point in the control's co-ordinates packed as y << 16 | x).
// User-interface thread only, except the loading operations: a worker may build items under
// the virtual root (which is not shown, so nothing of Qt is touched) between its
// UIThread_BegLoadItem and UIThread_EndLoadItem, and the tree hears of each step through
// OnPostBegLoadItem, OnPostLoadingItem and OnPostEndLoadItem on the user-interface thread.
// Meanwhile the user-interface thread leaves the virtual root alone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/list_callback.h"

class QTreeWidget;
class QTreeWidgetItem;
class QIcon;

namespace DuiLib {

class CTreeExUI;
class CTreeExHelper;

class CTreeItemUI {
 public:
  const std::string& GetText() const { return text_; }
  std::uintptr_t GetData() const { return data_; }
  void SetData(std::uintptr_t data) { data_ = data; }
  // 0 for the items at the top.
  int GetLevel() const { return level_; }
  CTreeItemUI* GetParent() const { return parent_; }
  int GetChildCount() const { return int(children_.size()); }
  CTreeItemUI* GetChild(int index) const;
  bool IsExpanded() const;
  bool IsLocked() const { return locked_; }
  // True while the item has a row in the view (not under the virtual root).
  bool IsConnected() const { return row_ != nullptr; }

 private:
  friend class CTreeExUI;
  std::string text_;
  std::uintptr_t data_ = 0;
  int level_ = 0;
  CTreeItemUI* parent_ = nullptr;
  QTreeWidgetItem* row_ = nullptr;
  bool locked_ = false;
  std::vector<std::unique_ptr<CTreeItemUI>> children_;
};

// The row template of a tree ("layout\ShellTree.xml"):
//   <TreeTemplate rowheight="22">
//     <Image index="0" icon="computer"/>      a desktop icon: computer, folder, drive, cdrom,
//     <Image index="1" file="image\x.png"/>   network, removable, desktop; or a skin picture
//   </TreeTemplate>
// While the callback runs, the helper collects what the row will show.
class CTreeExHelper {
 public:
  CTreeExHelper();
  ~CTreeExHelper();
  // Reads the template; false when the skin lacks it or it is malformed.
  bool build(const char* entry);
  void SetText(const char* text) { text_ = text ? text : ""; }
  void SetImage(int index) { image_ = index; }
  const std::string& GetText() const { return text_; }
  int GetImage() const { return image_; }
  int GetRowHeight() const { return row_height_; }
  // The picture of an index; a null icon for an index the template does not have.
  QIcon Image(int index) const;

 private:
  struct Images;
  std::unique_ptr<Images> images_;
  std::string text_;
  int image_ = -1;
  int row_height_ = 0;
};

class CTreeExUI : public CControlUI {
 public:
  CTreeExUI();
  ~CTreeExUI() override;
  const char* GetClass() const override { return "TreeEx"; }

  void SetItemCallback(IListCallbackUI* callback) { callback_ = callback; }
  // The row template the callbacks write into.
  CTreeExHelper& Helper() { return helper_; }

  // Appends an item under `parent` (null: at the top) and returns it. Under an item that is
  // not connected (the virtual root and what lies below it) no row is made, so a worker may
  // build there.
  CTreeItemUI* AddItem(const char* text, CTreeItemUI* parent, std::uintptr_t data = 0);
  CTreeItemUI* AddUserItem(const char* text, CTreeItemUI* parent, std::uintptr_t data) {
    return AddItem(text, parent, data);
  }
  // Removes an item with everything below it.
  bool DelItem(CTreeItemUI* item);
  void RemoveAll();
  int GetRootCount() const { return int(roots_.size()); }
  CTreeItemUI* GetRootItem(int index) const;
  // Opens or closes an item's children.
  void Expand(CTreeItemUI* item, bool expand);
  bool SelectItem(CTreeItemUI* item);
  CTreeItemUI* GetSelectedItem() const;
  // Asks the callback again for the row's text and picture.
  void RefreshItem(CTreeItemUI* item);
  // A locked item cannot be selected, opened or clicked.
  void LockItem(CTreeItemUI* item, bool lock);
  // Moves the children of `from` under `to` (null: the top), making their rows.
  void ConnectItem(CTreeItemUI* from, CTreeItemUI* to);
  // Takes the children of `item` out of the view and under the virtual root; returns it.
  CTreeItemUI* DisconnectItem(CTreeItemUI* item);
  // The hidden root a worker builds new items under.
  CTreeItemUI* GetVRoot() { return &vroot_; }

  // Any thread: reports of a worker that loads items, delivered to the On... operations below.
  void UIThread_BegLoadItem(CTreeItemUI* item);
  void UIThread_LoadingItem(int percent);
  void UIThread_EndLoadItem(CTreeItemUI* item);

  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  void OnToolkitMessage(WPARAM wParam) override;

  // What a click on the item's row or arrow does, for code and tests.
  void ClickItem(CTreeItemUI* item);
  void ClickExpander(CTreeItemUI* item);

  QTreeWidget* GetTreeWidget() const { return tree_; }

 protected:
  // The user asked to open or close an item; by default the window gets "itemexpand".
  virtual void OnExpandRequest(CTreeItemUI* item, bool open);
  virtual void OnPostBegLoadItem(CTreeItemUI* item) { (void)item; }
  virtual void OnPostLoadingItem(int percent) { (void)percent; }
  virtual void OnPostEndLoadItem(CTreeItemUI* item) { (void)item; }

 private:
  CTreeItemUI* ItemOf(QTreeWidgetItem* row) const;
  void FillRow(CTreeItemUI* item);
  void MakeRows(CTreeItemUI* item, QTreeWidgetItem* parent_row);
  void PostLoad(int kind, CTreeItemUI* item, int percent);
  QTreeWidget* tree_;
  IListCallbackUI* callback_ = nullptr;
  CTreeExHelper helper_;
  std::vector<std::unique_ptr<CTreeItemUI>> roots_;
  CTreeItemUI vroot_;
  std::atomic<HWND> hwnd_{0};  // the window the loading reports go to
  bool applying_ = false;      // an Expand of ours, not a request
};

}  // namespace DuiLib
