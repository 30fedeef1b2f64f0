/*
 * Keeps the (name, address) pairs in entries_ and adds one empty list row per pair. The list draws
 * each row's text by calling back GetItemText, which reads entries_ at the row's index.
 */
#include "views/web_entry_list.h"

using namespace DuiLib;

CWebEntryList::CWebEntryList() {
  SetCheckBoxes(true);
  // Row texts come from GetItemText.
  SetTextCallback(this);
}

bool CWebEntryList::AddEntry(const std::string& address, const std::string& name) {
  if (GetEntryCount() >= kMaxEntries) return false;
  entries_.push_back({name, address});
  // The row carries no text of its own, so rows and entries_ must stay in step, index for index.
  int row = AddRow({});
  SetCheck(row, false);
  return true;
}

void CWebEntryList::RemoveAll() {
  entries_.clear();
  // Both are cleared together to keep that pairing.
  CListUI::RemoveAll();
}

void CWebEntryList::CheckAll() {
  for (int r = 0; r < GetEntryCount(); ++r) SetCheck(r, true);
}

void CWebEntryList::UncheckAll() {
  for (int r = 0; r < GetEntryCount(); ++r) SetCheck(r, false);
}

const char* CWebEntryList::GetItemText(CControlUI*, int row, int column) {
  // Out-of-range rows, and columns other than 0 and 1, give null.
  if (row < 0 || row >= GetEntryCount()) return nullptr;
  if (column == 0) return entries_[row].name.c_str();
  if (column == 1) return entries_[row].address.c_str();
  return nullptr;
}
