#pragma once
// A tree of items over a QTreeWidget. Items are the tree's own records (text, a number the
// caller keeps, children); what a row shows comes from the item callback, which writes the
// row's text and picks its picture from the row template. Expanding and collapsing are
// requests: a click on an item's arrow sends "itemexpand" (wParam the item, lParam 1 to open,
// 0 to close) and the item changes only when the handler calls Expand, so a handler can fill
// the children first. Other notifications: "itemclick" (wParam the item), "itemselect"
// (wParam the previous item, lParam the new one), "itemrclick" (wParam the item, lParam the
// point packed as y << 16 | x). User-interface thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"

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

 private:
  friend class CTreeExUI;
  std::string text_;
  std::uintptr_t data_ = 0;
  int level_ = 0;
  CTreeItemUI* parent_ = nullptr;
  QTreeWidgetItem* row_ = nullptr;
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

class IListCallbackUI {
 public:
  virtual ~IListCallbackUI() = default;
  // Trees: the row's text and its picture (`selected` tells whether the row is selected).
  virtual void GetItemText(CTreeItemUI* item, CTreeExHelper& row) { (void)item, (void)row; }
  virtual void GetItemImage(CTreeItemUI* item, CTreeExHelper& row, bool selected) {
    (void)item, (void)row, (void)selected;
  }
};

class CTreeExUI : public CControlUI {
 public:
  CTreeExUI();
  ~CTreeExUI() override;
  const char* GetClass() const override { return "TreeEx"; }

  void SetItemCallback(IListCallbackUI* callback) { callback_ = callback; }
  // The row template the callbacks write into.
  CTreeExHelper& Helper() { return helper_; }

  // Appends an item under `parent` (null: at the top) and returns it.
  CTreeItemUI* AddItem(const char* text, CTreeItemUI* parent, std::uintptr_t data = 0);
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
  // What a click on the item's row or arrow does, for code and tests.
  void ClickItem(CTreeItemUI* item);
  void ClickExpander(CTreeItemUI* item);

  QTreeWidget* GetTreeWidget() const { return tree_; }

 protected:
  // The user asked to open or close an item; by default the window gets "itemexpand".
  virtual void OnExpandRequest(CTreeItemUI* item, bool open);

 private:
  CTreeItemUI* ItemOf(QTreeWidgetItem* row) const;
  void FillRow(CTreeItemUI* item);
  QTreeWidget* tree_;
  IListCallbackUI* callback_ = nullptr;
  CTreeExHelper helper_;
  std::vector<std::unique_ptr<CTreeItemUI>> roots_;
  bool applying_ = false;  // an Expand of ours, not a request
};

}  // namespace DuiLib
