/*
 * Builds the thumbnail context menu from its layout at the owner's point, then applies the list's
 * menu state: one enable byte per command in kItems order, then one byte that picks EditPic's
 * text.
 */
#include "views/thumb_menu_wnd.h"

#include "platform/toolkit/skin_package.h"
#include "platform/ui/window.h"
#include "views/thumb_list.h"

CThumbMenuWnd::CThumbMenuWnd(DuiLib::WindowImplBase* owner, DuiLib::POINT at, const uint8_t* state)
    : CMenuWnd(owner) {
  opened_ = Init("menu\\thumbmenu.xml", owner->ClientToScreen(at));
  // A failed build leaves opened_ false; a null state keeps the layout's own enables and texts.
  if (!opened_ || !state) return;
  // The commands in the order of the menu state's bytes.
  static constexpr const char* kItems[kThumbEditText] = {
      "SortPicByName", "SortPicBySize", "SortPicByType", "SortPicByDate", "RenamePic", "FormatConvert",
      "FormatConvertBmp", "CopyPic", "DeletePic", "EditPic", "SelectAll", "UnselectAll"};
  // Any non-zero byte enables its item.
  for (int i = 0; i < kThumbEditText; ++i) EnableItem(kItems[i], state[i] != 0);
  // The byte after the enable bytes is read too, so `state` must hold one byte more than kItems.
  SetItemText("EditPic", GetGplText(state[kThumbEditText] ? "ReadOnly" : "Editable"));
}
