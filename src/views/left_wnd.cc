/*
 * Runs the left panel's snap tree and its context-menu commands. OnTreeMenu stores the clicked
 * item, its name and its source, then opens the menu. HandleMenu drops unknown commands and
 * disarms the popup, and RunCommand shows the command's dialog before emitting a signal with the
 * stored item. After each dialog closes, ContextAlive is checked again, because the tree may lose
 * the item during a modal loop. running_ tells OnTreeMenuClosed that a command is still under way.
 */
#include "views/left_wnd.h"

#include <functional>
#include <map>

#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_options.h"
#include "platform/os/app_folders.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/ui/desktop_services.h"
#include "views/file_filter.h"
#include "views/fold_dlg.h"
#include "views/msg_box.h"
#include "views/snap_dialogs.h"
#include "views/snap_tree.h"
#include "views/tree_menu_wnd.h"

using namespace DuiLib;

namespace {

// The fields every exported report asks for, parsed by ReportSpec_Parse: the two path fields are
// set to 0 and the others to 1.
constexpr char kReportOptions[] = "dir=(1)line=(1)file=(1)size=(1)time=(1)dirpath=(0)filepath=(0)";

// Depth-first search that is true when `item` is `at` itself or any descendant of it; with a null
// `at` the loop never runs.
bool Holds(CTreeItemUI* at, const CTreeItemUI* item) {
  if (at == item) return true;
  for (int i = 0; at && i < at->GetChildCount(); ++i)
    if (Holds(at->GetChild(i), item)) return true;
  return false;
}

}  // namespace

CLeftWnd::CLeftWnd(const RECT& rc, HWND owner)
    : CPopupWnd(PopupPanel::Edge::kLeft, rc, "layout\\LeftWnd.xml"), owner_(owner) {
  // The handlers are registered before Open creates the window, so they are in place once it
  // exists.
  RegisterNotify();
  Open(owner, "LeftWnd");
}

CLeftWnd::~CLeftWnd() = default;

std::unique_ptr<CControlUI> CLeftWnd::CreatePanelControl(const std::string& n) {
  // Only "SnapTree" is built here; every other name gets nullptr.
  if (n == "SnapTree") return std::make_unique<CSnapTree>();
  return nullptr;
}

// The cast gives nullptr when the control is missing or is not a CSnapTree, so every caller checks
// the result.
CSnapTree* CLeftWnd::GetSnapTree() const { return dynamic_cast<CSnapTree*>(m_PaintManager.FindControl("SnapTree")); }

void CLeftWnd::InitWindow() {
  // The tree is initialised before the base class's InitWindow runs.
  if (CSnapTree* tree = GetSnapTree()) tree->Init();
  CPopupWnd::InitWindow();
}

void CLeftWnd::RegisterNotify() {
  // The slider's value is used directly as the window's transparency.
  OnNotify("alphaset", "valuechanged", [this](TNotifyUI& msg) { m_PaintManager.SetTransparent(int(msg.wParam)); });
  // The notification's wParam carries the clicked tree item's pointer.
  OnNotify("SnapTree", "itemclick", [this](TNotifyUI& msg) { OnItemClick(reinterpret_cast<CTreeItemUI*>(msg.wParam)); });
  SigTreeMenu.connect(sigc::mem_fun(*this, &CLeftWnd::OnTreeMenu));
  SigTreeMenuClosed.connect(sigc::mem_fun(*this, &CLeftWnd::OnTreeMenuClosed));
}

void CLeftWnd::OnItemClick(CTreeItemUI* item) {
  // A snap or a folder chosen with the mouse shows its pictures: the keys go to them, so that
  // Home, End and the page keys move through the thumbnails at once.
  CSnapTree* tree = GetSnapTree();
  const VNode* node = tree ? tree->NodeOf(item) : nullptr;
  // Items with no node, or with a node that is neither a snap nor a folder, change nothing.
  if (!node || (node->kind != VNODE_SNAP && node->kind != VNODE_FOLDER)) return;
  WindowImplBase* frame = FindWindowByHandle(owner_);
  CControlUI* thumbs = frame ? frame->m_PaintManager.FindControl("ThumbList") : nullptr;
  if (!thumbs) return;
  // The frame is shown first so that the thumbnail list in it can take the keyboard focus.
  frame->ShowWindow(true, true);
  thumbs->SetFocus();
}

void CLeftWnd::OnTreeMenu(const TEventUI* mouse, uint8_t* flags, TreeItem item,
                          const std::pair<std::string, std::string>& name_and_source) {
  // The texts live only while the signal is emitted.
  context_item_ = item;
  context_name_ = name_and_source.first;
  context_source_ = name_and_source.second;
  // The popup stays disarmed while the menu is open; HandleMenu or OnTreeMenuClosed arms it again.
  popup_.Disarm();
  POINT at = mouse ? mouse->ptMouse : POINT{};
  // The point is offset by the sending control's position: a sender at (10, 40) with ptMouse (5,
  // 3) gives (15, 43).
  if (mouse && mouse->pSender) {
    RECT pos = mouse->pSender->GetPos();
    at = {pos.left + at.x, pos.top + at.y};
  }
  // Assigning a new menu destroys any earlier one.
  menu_ = std::make_unique<CTreeMenuWnd>(this, at, flags);
}

bool CLeftWnd::ContextAlive() const {
  CSnapTree* tree = GetSnapTree();
  if (!tree || !context_item_) return false;
  for (int i = 0; i < tree->GetRootCount(); ++i)
    if (Holds(tree->GetRootItem(i), context_item_)) return true;
  return false;
}

RECT CLeftWnd::Centred(int width, int height) const {
  // Falls back to the panel's own window when it has no owner.
  return GetCenterWindowRect(owner_ ? owner_ : GetHWND(), width, height);
}

HWND CLeftWnd::FileDialogOwner() const { return owner_ ? owner_ : GetHWND(); }

void CLeftWnd::HandleMenu(const char* item) {
  if (!item) return;
  std::string command = item;
  bool known = false;
  // Only names listed in kTreeMenuItems are run; any other text is ignored.
  for (const char* c : kTreeMenuItems) known = known || command == c;
  if (!known) return;
  // SearchAll needs no dialog, so it is sent at once and the popup is never disarmed.
  if (command == "SearchAll") {
    SigSearch.emit(context_item_, SearchSpec_Parse("recursive=(1)"));
    return;
  }
  popup_.Disarm();
  running_ = true;
  RunCommand(command);
  running_ = false;
  // CreateGroup is the only command that re-arms with false.
  popup_.ReArm(command != "CreateGroup");
}

bool CLeftWnd::RunCommand(const std::string& command) {
  HWND self = GetHWND();
  // The comma operator emits the signal and then returns true.
  if (command == "UpdateSnap") return SigUpdateSnap.emit(context_item_), true;
  if (command == "LockSnap") return SigLockSnap.emit(context_item_), true;
  if (command == "UnLockSnap") return SigUnLockSnap.emit(context_item_), true;
  if (command == "CreateSnap") {
    CQFoldDlg dlg(self, Centred(371, 480));
    if (dlg.ShowModal() != IDOK || !ContextAlive()) return false;
    SigCreateSnap.emit(context_item_, dlg.GetFolder().c_str());
  } else if (command == "RedirectSnap") {
    CDirectWnd dlg(self, Centred(400, 250), context_source_);
    if (dlg.ShowModal() != IDOK || dlg.GetResult() != IDOK || !ContextAlive()) return false;
    SigRedirectSnap.emit(context_item_, dlg.mount_point.c_str());
  } else if (command == "ImportGallery" || command == "ImportArchive") {
    bool gallery = command == "ImportGallery";
    std::string chosen = OpenFileDialog(
        FileDialogOwner(), SkinFileFilter(gallery ? "SnapTree\\ImportGalleryFile" : "SnapTree\\ImportArchiveFile"), nullptr, true);
    if (chosen.empty() || !ContextAlive()) return false;
    (gallery ? SigImportGallery : SigImportArchive).emit(context_item_, chosen.c_str());
  } else if (command == "CreateGallery") {
    CGalleryWnd dlg(self, Centred(400, 234));
    if (dlg.ShowModal() != IDOK || dlg.GetResult() != IDOK || dlg.path.empty() || !ContextAlive()) return false;
    SigCreateGallery.emit(context_item_, dlg.count, dlg.path.c_str(), nullptr, nullptr);
  } else if (command == "Search") {
    CSearchWnd dlg(self, Centred(367, 431));
    if (dlg.ShowModal() != IDOK || dlg.GetResult() != IDOK || !ContextAlive()) return false;
    // Dialog mode 6 sends SigFindDuplicates; every other mode sends the parsed query.
    if (dlg.mode == 6) SigFindDuplicates.emit(context_item_);
    else SigSearch.emit(context_item_, SearchSpec_Parse(dlg.query.c_str()));
  } else if (command == "Report") {
    std::string path = SaveFileDialog(FileDialogOwner(), SkinFileFilter("SnapTree\\ExportReportFile"), "report.txt");
    if (path.empty() || !ContextAlive()) return false;
    // ".txt" is appended only when it appears nowhere in the path: "report" becomes "report.txt",
    // while "a.txt.bak" stays as it is.
    if (path.find(".txt") == std::string::npos) path += ".txt";
    SigReport.emit(context_item_, path.c_str(), ReportSpec_Parse(kReportOptions));
  } else if (command == "CreateGroup" || command == "RenameSnap") {
    CQInputDlg dlg(self, Centred(369, 115));
    if (command == "RenameSnap") dlg.text = context_name_;
    if (dlg.ShowModal() != IDOK || dlg.GetResult() != IDOK || !ContextAlive()) return false;
    (command == "CreateGroup" ? SigCreateGroup : SigRenameSnap).emit(context_item_, dlg.text.c_str());
  } else if (command == "DeleteSnap") {
    const char* text = CPacketUI::GetString("MessageStr\\DeleteTreeHint");
    // The question box is owned by the main frame, and only an answer of 1 goes on to delete.
    if (ShowMessageBox(kMsgQuestion, HWND(MainFrameHwnd.load()), text ? text : "") != 1 || !ContextAlive()) return false;
    SigDeleteSnap.emit(context_item_);
  } else if (command == "HideSnap" || command == "ShowSnap") {
    CEncryptWnd dlg(self, Centred(400, 250));
    if (dlg.ShowModal() != IDOK || dlg.GetResult() != IDOK || !ContextAlive()) return false;
    (command == "HideSnap" ? SigHideSnap : SigShowSnap).emit(context_item_, dlg.user.c_str(), dlg.password.c_str());
  }
  // A known command with no branch here also counts as done.
  return true;
}
