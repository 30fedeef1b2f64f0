#pragma once
// The snap tree's context menu: its sixteen commands, enabled by the flags the tree gives; the
// chosen command reaches the owner's HandleMenu, and the menu's end, chosen or not, is told
// through SigTreeMenuClosed. User-interface thread only.
#include <cstdint>

#include "platform/ui/menu_wnd.h"

inline constexpr int kTreeMenuCommands = 16;
// The commands in the order of the tree's enable flags.
extern const char* const kTreeMenuItems[kTreeMenuCommands];

class CTreeMenuWnd : public DuiLib::CMenuWnd {
 public:
  // Opens at `at` in the owner's client coordinates; `flags` (16 bytes, or null) enable the
  // items. False when the menu could not be built.
  CTreeMenuWnd(DuiLib::WindowImplBase* owner, DuiLib::POINT at, const uint8_t* flags);
  bool IsOpened() const { return opened_; }

 private:
  bool opened_ = false;
};
