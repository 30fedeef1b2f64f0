/*
 * Defines every signal the header declares, one global object apiece, each starting with no
 * connections. A signal emitted before any receiver connects runs nothing. For the signals that
 * return a value, sigc++ gives a value-initialised result when no slot is connected, and otherwise
 * the last slot's result. Receivers connect and disconnect through these same objects, so all
 * views share exactly one instance of each.
 */
#include "views/global_signals.h"

sigc::signal<void, TreeItem, const char*> SigCreateGroup;
sigc::signal<void, TreeItem, const char*> SigCreateSnap;
sigc::signal<void, TreeItem> SigDeleteSnap;
sigc::signal<void, TreeItem, const char*> SigRenameSnap;
sigc::signal<void, TreeItem> SigUpdateSnap;
sigc::signal<void, TreeItem, const char*> SigRedirectSnap;
// With no slot connected, an emission returns 0, the same value a connected slot could return.
sigc::signal<int, TreeItem, const char*> SigImportGallery;
sigc::signal<int, TreeItem, const char*> SigImportArchive;
sigc::signal<void, TreeItem, int, const char*, const char*, const char*> SigCreateGallery;
sigc::signal<void, TreeItem, const SearchSpec&> SigSearch;
sigc::signal<void, TreeItem> SigFindDuplicates;
sigc::signal<void, TreeItem, const char*, const ReportSpec&> SigReport;
sigc::signal<void, TreeItem> SigLockSnap;
sigc::signal<void, TreeItem> SigUnLockSnap;
sigc::signal<void, TreeItem, const char*, const char*> SigHideSnap;
sigc::signal<void, TreeItem, const char*, const char*> SigShowSnap;
sigc::signal<void, TreeItem, const char*, const char*> SigEncryptSnap;
sigc::signal<void, TreeItem, const char*, const char*> SigDecryptSnap;
sigc::signal<void, const char*> SigDropFolder;
sigc::signal<void, const RenameRule&> SigRenamePic;
sigc::signal<void, const char*> SigCopyPic;
sigc::signal<void> SigDeletePic;
sigc::signal<void, int> SigFormatConvert;
sigc::signal<void> SigShowHelp;
sigc::signal<void, const char*> SigOpenSnapLink;
sigc::signal<void, const char*> SigOpenSnapFolder;
sigc::signal<void, const char*> SigOpenPicFolder;

sigc::signal<void, DuiLib::IFileIterator*, VNode*, int> SigThumbSource;
sigc::signal<void> SigRefreshThumbs;
sigc::signal<void, const char*> SigReclaimThumbs;
sigc::signal<void, bool> SigSetEditMode;
sigc::signal<void, const char*> SigFindThumb;
sigc::signal<void> SigPlayPic;
sigc::signal<void, const SortSpec&> SigSortPic;
sigc::signal<void> SigEditPic;
sigc::signal<void, bool> SigSelectAllPic;
sigc::signal<void, int> SigThumbSizeMode;
// With no slot connected, the value-initialised result is a null pointer, which is how callers see
// that no thumbnail list is listening.
sigc::signal<uint8_t*> SigThumbMenuState;

sigc::signal<void, const char*> SigThumbInfo;
sigc::signal<void, const char*> SigSnapInfo;
sigc::signal<void, const char*> SigTaskInfo;
sigc::signal<void, const char*> SigDownloadSummary;
sigc::signal<void, const DuiLib::TEventUI*, uint8_t*, TreeItem,
             const std::pair<std::string, std::string>&> SigTreeMenu;
sigc::signal<void> SigTreeMenuClosed;
