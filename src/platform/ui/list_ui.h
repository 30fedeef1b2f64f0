#pragma once
// A list of rows in columns over a QTreeWidget without branches. The layout's "header"
// attribute names the columns with their widths ("Name,160;State,80"); "checkboxes" puts a
// check box in each row's first cell. Notifications: "itemselect" (wParam the new row, lParam
// the previous one, -1 for none), "itemclick" and "itemactivate" (double click) with the row,
// "itemrclick" (wParam the row, lParam the point y << 16 | x), "headerclick" (wParam the
// column) and "itemcheck" (wParam the row, lParam 1 checked or 0). User-interface thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/list_callback.h"

class QTreeWidget;

namespace DuiLib {

struct ListColumn {
  std::string title;
  int width = 0;
};

class CListUI : public CControlUI {
 public:
  CListUI();
  ~CListUI() override;
  const char* GetClass() const override { return "List"; }
  void SetAttribute(std::string_view name, std::string_view value) override;

  void SetColumns(const std::vector<ListColumn>& columns);
  int GetColumnCount() const;
  // Cell texts the callback gives win over the texts the rows were given.
  void SetTextCallback(IListCallbackUI* callback) { callback_ = callback; }
  void SetCheckBoxes(bool on) { check_boxes_ = on; }

  // Appends a row; returns its index.
  int AddRow(const std::vector<std::string>& texts, std::uintptr_t data = 0);
  bool RemoveRow(int row);
  void RemoveAll();
  int GetCount() const;
  bool SetItemText(int row, int column, const char* text);
  std::string GetItemText(int row, int column) const;
  std::uintptr_t GetItemData(int row) const;
  bool SetItemData(int row, std::uintptr_t data);
  // Selects a row (-1: none) without a notification.
  bool SelectItem(int row);
  int GetCurSel() const;
  bool GetCheck(int row) const;
  bool SetCheck(int row, bool check);
  // Asks the callback again for the texts of one row (-1: every row).
  void Refresh(int row = -1);
  void EnsureVisible(int row);

  // What a click on a row or a column header does, for code and tests.
  void ClickRow(int row);
  void ClickHeader(int column);

  QTreeWidget* GetListWidget() const { return list_; }

 private:
  void FillRow(int row);
  QTreeWidget* list_;
  IListCallbackUI* callback_ = nullptr;
  bool check_boxes_ = false;
  bool filling_ = false;  // texts or checks set by code, not by the user
};

}  // namespace DuiLib
