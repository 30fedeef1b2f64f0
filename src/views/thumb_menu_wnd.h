#pragma once
// The thumbnail list's context menu, which the main frame opens: its twelve commands enabled
// by the list's menu state, and EditPic named by the state's last byte ("ReadOnly" while edit
// mode is on, "Editable" otherwise). Without a state the items keep the layout's own states
// and texts. The chosen command reaches the owner's HandleMenu. User-interface thread only.
#include <cstdint>

#include "platform/ui/menu_wnd.h"

class CThumbMenuWnd : public DuiLib::CMenuWnd {
 public:
  // Opens at `at` in the owner's client co-ordinates; `state` is the list's 13 menu bytes or
  // null. IsOpened is false when the menu could not be built.
  CThumbMenuWnd(DuiLib::WindowImplBase* owner, DuiLib::POINT at, const uint8_t* state);
  bool IsOpened() const { return opened_; }

 private:
  bool opened_ = false;
};
