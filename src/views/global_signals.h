#pragma once
// Signals shared by all views, so that one view can tell others something without keeping a
// pointer to them. Receivers derive from sigc::trackable and are disconnected when destroyed.
// Emitting runs every connected slot right away on the emitting thread, oldest connection
// first; the value returned is the one the last slot returned. Every signal is emitted on the user-interface
// thread except SigLoadingProgress, which the catalogue declares and raises on the snap worker.
// Connections are all made on the user-interface thread before the snap worker runs, so no lock.
// Texts passed are valid only during the emission: a receiver copies what it keeps.
#include <sigc++/sigc++.h>

#include <cstdint>
#include <string>
#include <utility>

#include "catalogue/loading_progress.h"

namespace DuiLib {
class CTreeItemUI;    // a snap-tree item: the context item of the catalogue commands
class IFileIterator;  // the tree's file iterator handed to the thumbnail list
struct TEventUI;      // the mouse event of a right click
}  // namespace DuiLib

struct VNode;
struct SearchSpec;
struct SortSpec;
struct RenameRule;
struct ReportSpec;

using TreeItem = DuiLib::CTreeItemUI*;

// Catalogue commands, connected by the snap tree.
extern sigc::signal<void, TreeItem, const char*> SigCreateGroup;        // group name
extern sigc::signal<void, TreeItem, const char*> SigCreateSnap;         // folder
extern sigc::signal<void, TreeItem> SigDeleteSnap;
extern sigc::signal<void, TreeItem, const char*> SigRenameSnap;         // new name
extern sigc::signal<void, TreeItem> SigUpdateSnap;
extern sigc::signal<void, TreeItem, const char*> SigRedirectSnap;       // new mount point
extern sigc::signal<int, TreeItem, const char*> SigImportGallery;       // path list
extern sigc::signal<int, TreeItem, const char*> SigImportArchive;       // path list
// pictures per folder, database path, user, password
extern sigc::signal<void, TreeItem, int, const char*, const char*, const char*> SigCreateGallery;
extern sigc::signal<void, TreeItem, const SearchSpec&> SigSearch;
extern sigc::signal<void, TreeItem> SigFindDuplicates;
extern sigc::signal<void, TreeItem, const char*, const ReportSpec&> SigReport;  // report path
extern sigc::signal<void, TreeItem> SigLockSnap;
extern sigc::signal<void, TreeItem> SigUnLockSnap;
extern sigc::signal<void, TreeItem, const char*, const char*> SigHideSnap;     // user, password
extern sigc::signal<void, TreeItem, const char*, const char*> SigShowSnap;     // user, password
extern sigc::signal<void, TreeItem, const char*, const char*> SigEncryptSnap;  // user, password
extern sigc::signal<void, TreeItem, const char*, const char*> SigDecryptSnap;  // user, password
extern sigc::signal<void, const char*> SigDropFolder;                   // folder
extern sigc::signal<void, const RenameRule&> SigRenamePic;
extern sigc::signal<void, const char*> SigCopyPic;                      // target folder
extern sigc::signal<void> SigDeletePic;
extern sigc::signal<void, int> SigFormatConvert;                        // 0 JPEG, 1 BMP
extern sigc::signal<void> SigShowHelp;
extern sigc::signal<void, const char*> SigOpenSnapLink;                 // link name
extern sigc::signal<void, const char*> SigOpenSnapFolder;               // link name
extern sigc::signal<void, const char*> SigOpenPicFolder;                // picture path

// Thumbnail commands, connected by the thumbnail list.
extern sigc::signal<void, DuiLib::IFileIterator*, VNode*, int> SigThumbSource;
extern sigc::signal<void> SigRefreshThumbs;
extern sigc::signal<void, const char*> SigReclaimThumbs;                // path
extern sigc::signal<void, bool> SigSetEditMode;
extern sigc::signal<void, const char*> SigFindThumb;
extern sigc::signal<void> SigPlayPic;
extern sigc::signal<void, const SortSpec&> SigSortPic;
extern sigc::signal<void> SigEditPic;
extern sigc::signal<void, bool> SigSelectAllPic;                        // true: select all
extern sigc::signal<void, int> SigThumbSizeMode;                        // 0, 1 or 2
// The 13 enable bytes of the thumbnail menu; null when no thumbnail list is connected.
extern sigc::signal<uint8_t*> SigThumbMenuState;

// Status and panel signals.
extern sigc::signal<void, const char*> SigThumbInfo;
extern sigc::signal<void, const char*> SigSnapInfo;
extern sigc::signal<void, const char*> SigTaskInfo;                     // empty clears
extern sigc::signal<void, const char*> SigDownloadSummary;
// mouse event, the 16 menu enable bytes, the item, {display name, source display text}
extern sigc::signal<void, const DuiLib::TEventUI*, uint8_t*, TreeItem,
                    const std::pair<std::string, std::string>&> SigTreeMenu;
extern sigc::signal<void> SigTreeMenuClosed;
