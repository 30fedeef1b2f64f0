/*
 * Builds the folder chooser from three pieces: a builder callback that creates the skin's
 * "ShellTree" control, the tree itself, and a dialog that wires tree clicks and the OK button. The
 * ShellPlaces are handed down from the dialog through the callback to the tree, where they become
 * the first level. Each first-level item's data indexes tops_, which records that item's folder
 * and drive kind. Deeper items carry only a name, so an item's path is rebuilt by walking up to
 * its first-level ancestor and joining names onto that folder. Children are listed when an item is
 * first opened, and folder links that point back up are left out.
 */
#include "views/fold_dlg.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/os/folder_listing.h"
#include "platform/toolkit/skin_package.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

// Pictures of the row template.
constexpr int kImageComputer = 0, kImageFolder = 1, kImageCdrom = 2, kImageFixed = 3,
              kImageRemote = 4, kImageRemovable = 5;

// Removable drives and RAM disks share one picture; any kind not named here is drawn as a fixed
// drive.
int DriveImage(int kind) {
  switch (kind) {
    case kDriveRemovable:
    case kDriveRamDisk: return kImageRemovable;
    case kDriveRemote: return kImageRemote;
    case kDriveCdrom: return kImageCdrom;
    default: return kImageFixed;
  }
}

std::string Join(const std::string& folder, const std::string& name) {
  // A trailing slash is not doubled: Join("/", "home") gives "/home" and Join("/home", "a") gives
  // "/home/a".
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// True when `link` is a folder link back to `folder` or to a folder above it: following it
// would walk the same folders again.
bool LinksBack(const std::string& folder, const std::string& link) {
  std::error_code ec;
  // Entries that are not links, and any error, count as not linking back, so they are listed.
  if (!fs::is_symlink(link, ec)) return false;
  fs::path target = fs::canonical(link, ec);
  if (ec) return false;
  fs::path here = fs::canonical(folder, ec);
  if (ec) return false;
  std::string t = target.string(), h = here.string();
  // For folder "/home/u", a link to "/home" matches through the prefix "/home/", while a link to
  // "/home/u/x" does not; a link to "/" is tested on its own because "/" + "/" would never be a
  // prefix.
  return h == t || t == "/" || h.starts_with(t + "/");
}

}  // namespace

QShellTree::QShellTree(ShellPlaces places) : places_(std::move(places)) {
  Helper().build("layout\\ShellTree.xml");
  SetItemCallback(this);
  // Loads the root and its first level and opens the root, so the drives and places show at once.
  Expand(LoadChildren(nullptr), true);
}

const QShellTree::Top* QShellTree::TopOf(CTreeItemUI* item) const {
  while (item && item->GetLevel() > 1) item = item->GetParent();
  if (!item || item->GetLevel() != 1 || item->GetData() >= tops_.size()) return nullptr;
  return &tops_[item->GetData()];
}

const char* QShellTree::ItemPath(CTreeItemUI* item) {
  if (!item || item->GetLevel() == 0) return nullptr;
  const Top* top = TopOf(item);
  if (!top) return nullptr;
  // The names below the first-level item, found by level so that a folder name with any
  // character in it is just a name.
  std::vector<const std::string*> names;
  // Names are gathered from the leaf upward and joined in reverse: item "b" under "a" under a top
  // at "/mnt" gives names [b, a] and the path "/mnt/a/b".
  for (CTreeItemUI* at = item; at->GetLevel() > 1; at = at->GetParent()) names.push_back(&at->GetText());
  path_ = top->path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path_ = Join(path_, **it);
  return path_.c_str();
}

CTreeItemUI* QShellTree::LoadChildren(CTreeItemUI* item) {
  if (!item) {
    // Items and tops_ are cleared together so that each first-level item's data, the index of its
    // entry pushed just before it, still matches tops_.
    RemoveAll();
    tops_.clear();
    CTreeItemUI* root = AddItem(GetGplText("Computer"), nullptr);
    for (const ShellDrive& drive : places_.drives) {
      tops_.push_back({drive.path, drive.kind});
      AddItem(drive.path.c_str(), root, tops_.size() - 1);
    }
    for (const ShellPlace& place : places_.places) {
      // Kind 0 marks a user folder, which GetItemImage draws with the fixed-drive picture.
      tops_.push_back({place.path, 0});
      // A skin without the place's text still gives the row a name: its folder.
      const char* label = GetGplText(place.label.c_str());
      AddItem(*label ? label : place.path.c_str(), root, tops_.size() - 1);
    }
    return root;
  }
  // An item that already has children is not listed again, so changes on disk appear only after
  // the tree is rebuilt from null.
  if (item->GetChildCount() > 0) return item->GetChild(0);
  const char* path = ItemPath(item);
  if (!path) return nullptr;
  std::string folder = path;
  std::vector<std::string> names;
  ListSubFolders(folder.c_str(), &names, true, false);
  CTreeItemUI* last = nullptr;
  for (const std::string& name : names)
    if (!LinksBack(folder, Join(folder, name))) last = AddItem(name.c_str(), item);
  // Null when no sub-folder was added: an empty folder, or one whose entries all link back.
  return last;
}

void QShellTree::GetItemText(CTreeItemUI* item, CTreeExHelper& row) { row.SetText(item->GetText().c_str()); }

void QShellTree::GetItemImage(CTreeItemUI* item, CTreeExHelper& row, bool selected) {
  (void)selected;  // the row's own highlight shows the selection
  // The root shows the computer picture, deeper items the folder picture, and first-level items a
  // picture by their top's kind; a first-level item without a top gets none.
  if (item->GetLevel() == 0) row.SetImage(kImageComputer);
  else if (item->GetLevel() > 1) row.SetImage(kImageFolder);
  else if (const Top* top = TopOf(item)) row.SetImage(top->kind ? DriveImage(top->kind) : kImageFixed);
}

void QShellTree::OnExpandRequest(CTreeItemUI* item, bool open) {
  // Only opening lists children; closing just collapses. In both cases the item becomes selected.
  if (open) LoadChildren(item);
  Expand(item, open);
  SelectItem(item);
}

std::unique_ptr<CControlUI> CFoldDialogBuilderCallbackEx::CreateControl(const char* name) {
  // A null name compares as empty; every name other than "ShellTree" yields null.
  if (std::string_view(name ? name : "") == "ShellTree") return std::make_unique<QShellTree>(places_);
  return nullptr;
}

// Delegates with the places read from the system.
CQFoldDlg::CQFoldDlg(HWND parent, const RECT& rc) : CQFoldDlg(parent, rc, ReadShellPlaces()) {}

CQFoldDlg::CQFoldDlg(HWND parent, const RECT& rc, ShellPlaces places)
    : CPopDlg(parent, rc), callback_(std::move(places)) {
  RegisterNotify();
}

const char* CQFoldDlg::GetDlgResource(const char* what) {
  // Resource names are matched without regard to case; unknown ones give null.
  if (SameNameNoCase(what, "WindowName") || SameNameNoCase(what, "ClassName")) return "FoldDlg";
  if (SameNameNoCase(what, "SkinFile")) return "layout\\dlgbody.xml";
  if (SameNameNoCase(what, "Caption")) return "layout\\dlgcaption.xml";
  if (SameNameNoCase(what, "MainDlg")) return "layout\\dlgfold.xml";
  return nullptr;
}

QShellTree* CQFoldDlg::GetTree() const {
  return dynamic_cast<QShellTree*>(m_PaintManager.FindControl("ShellTree"));
}

void CQFoldDlg::RegisterNotify() {
  CPopDlg::RegisterNotify();
  OnNotify("", "windowinit", [this](TNotifyUI&) {
    // Keeps the edit's text from the skin so that a click on the root, which has no path, can put
    // it back.
    if (CControlUI* edit = m_PaintManager.FindControl("editSearch")) initial_text_ = edit->GetText();
  });
  OnNotify("ShellTree", "itemclick", [this](TNotifyUI& msg) {
    QShellTree* tree = GetTree();
    CControlUI* edit = m_PaintManager.FindControl("editSearch");
    if (!tree || !edit) return;
    // The notification carries the clicked item's pointer in wParam.
    const char* path = tree->ItemPath(reinterpret_cast<CTreeItemUI*>(msg.wParam));
    edit->SetText(path ? path : initial_text_.c_str());
  });
  OnNotify("OK", "click", [this](TNotifyUI&) { Confirm(); });
}

void CQFoldDlg::Confirm() {
  CControlUI* edit = m_PaintManager.FindControl("editSearch");
  if (!edit) return;
  std::string text = edit->GetText();
  struct stat st;
  // stat follows links, so a link to a folder passes; an empty text, a missing path or a
  // non-folder shows the hint tooltip and leaves the dialog open.
  if (text.empty() || stat(text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    m_PaintManager.PopTrackTooltip(edit, GetGplText("hint"), GetGplText("SelectFold"));
    return;
  }
  // The callers keep the folder: a typed relative path becomes absolute here.
  std::error_code ec;
  // A typed "pics/../docs/" with working folder "/home/u" becomes "/home/u/docs/", and the loop
  // below trims it to "/home/u/docs"; "/" itself is kept because the loop stops at one character.
  fs::path folder = fs::absolute(text, ec).lexically_normal();
  // If the path cannot be made absolute, the typed text is kept as it is.
  std::string out = ec ? text : folder.string();
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  folder_ = out;
  // The result is set before Close so the caller sees IDOK and folder_ together.
  SetResult(IDOK);
  Close(IDOK);
}
