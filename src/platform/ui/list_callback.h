#pragma once
// What a list or a tree asks of the view that fills it: the texts of its cells and the
// pictures of its rows. Called on the user-interface thread while the control draws or
// refreshes a row.
namespace DuiLib {

class CControlUI;
class CThumbExHelper;
class CTreeExHelper;
class CTreeItemUI;

class IListCallbackUI {
 public:
  virtual ~IListCallbackUI() = default;
  // Lists: the text of a cell, or null to keep the text the row was given.
  virtual const char* GetItemText(CControlUI* list, int row, int column) {
    (void)list, (void)row, (void)column;
    return nullptr;
  }
  // Trees: the row's text and its picture (`selected` tells whether the row is selected).
  virtual void GetItemText(CTreeItemUI* item, CTreeExHelper& row) { (void)item, (void)row; }
  virtual void GetItemImage(CTreeItemUI* item, CTreeExHelper& row, bool selected) {
    (void)item, (void)row, (void)selected;
  }
  // Thumbnail grids: the cell's caption and the path of its picture.
  virtual void GetItemText(CThumbExHelper& cell, int index) { (void)cell, (void)index; }
  virtual void GetItemImage(CThumbExHelper& cell, int index) { (void)cell, (void)index; }
};

}  // namespace DuiLib
