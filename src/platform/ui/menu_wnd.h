#pragma once
// A pop-up menu from a menu layout of the skin:
//   <Menu>
//     <MenuElement name="SortName" text="By name"/>
//     <Separator/>
//     <MenuElement name="Sort" text="Sort"> <MenuElement .../> </MenuElement>
//   </Menu>
// The chosen item's name reaches the owner window's HandleMenu; `closed` runs when the menu
// goes away, chosen or not. Items can be enabled, disabled and renamed by name while the menu
// is open. User-interface thread only.
#include <QPointer>

#include <functional>
#include <map>
#include <string>

#include "platform/ui/ui_types.h"

class QAction;
class QMenu;

namespace DuiLib {

class WindowImplBase;

class CMenuWnd {
 public:
  explicit CMenuWnd(WindowImplBase* owner);
  ~CMenuWnd();
  CMenuWnd(const CMenuWnd&) = delete;
  CMenuWnd& operator=(const CMenuWnd&) = delete;

  // Builds the menu of the layout `entry` and opens it at the screen point. False when the
  // layout is missing or malformed (nothing opens).
  bool Init(const char* entry, POINT at, std::function<void()> closed = nullptr);
  bool IsOpen() const;
  void Close();

  bool EnableItem(const char* name, bool enable);
  bool SetItemText(const char* name, const char* text);
  bool IsItemEnabled(const char* name) const;
  std::string GetItemText(const char* name) const;
  // Chooses an item as a click would.
  bool ChooseItem(const char* name);

 private:
  QAction* Find(const char* name) const;
  WindowImplBase* owner_;
  QPointer<QMenu> menu_;
  std::map<std::string, QPointer<QAction>, std::less<>> items_;
  std::function<void()> closed_;
};

}  // namespace DuiLib
