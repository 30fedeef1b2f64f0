/*
 * Opens the snap tree's menu from its layout and enables its commands from the tree's flags. Every
 * end of the menu, including a failed build, is reported through SigTreeMenuClosed.
 */
#include "views/tree_menu_wnd.h"

#include "platform/ui/window.h"
#include "views/global_signals.h"

const char* const kTreeMenuItems[kTreeMenuCommands] = {
    "SearchAll", "Search",   "CreateSnap", "CreateGallery", "ImportGallery", "ImportArchive", "CreateGroup", "LockSnap",
    "UnLockSnap", "HideSnap", "ShowSnap",  "UpdateSnap",    "DeleteSnap",    "RenameSnap",    "Report",      "RedirectSnap"};

CTreeMenuWnd::CTreeMenuWnd(DuiLib::WindowImplBase* owner, DuiLib::POINT at, const uint8_t* flags) : CMenuWnd(owner) {
  opened_ = Init("menu\\treemenu.xml", owner->ClientToScreen(at), [] { SigTreeMenuClosed.emit(); });
  // A menu that never opened still emits the signal, so listeners waiting for the menu's end are
  // not left waiting.
  if (!opened_) {
    SigTreeMenuClosed.emit();
    return;
  }
  // A null `flags` leaves every item as the layout sets it; flag i enables kTreeMenuItems[i].
  for (int i = 0; flags && i < kTreeMenuCommands; ++i) EnableItem(kTreeMenuItems[i], flags[i] != 0);
}
