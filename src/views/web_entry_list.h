#pragma once
// The channel list of the login-site dialog: up to 128 (name, address) pairs, one row each
// with a check box; the rows show the name, then the address. User-interface thread only.
#include <string>
#include <vector>

#include "platform/ui/list_ui.h"

class CWebEntryList : public DuiLib::CListUI, public DuiLib::IListCallbackUI {
 public:
  static constexpr int kMaxEntries = 128;
  CWebEntryList();

  // Adds an unticked row; false when the list is full.
  bool AddEntry(const std::string& address, const std::string& name);
  void RemoveAll();
  void CheckAll();
  void UncheckAll();
  bool IsChecked(int row) const { return GetCheck(row); }
  int GetEntryCount() const { return int(entries_.size()); }

  const char* GetItemText(DuiLib::CControlUI* list, int row, int column) override;

 private:
  struct Entry {
    std::string name, address;
  };
  std::vector<Entry> entries_;
};
