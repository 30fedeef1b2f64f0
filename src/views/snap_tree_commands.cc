// The catalogue commands of the signal bus, carried out by the snap tree on the user-interface
// thread. A command that removes nodes first points the thumbnail list at nothing, so that its
// worker can never read a node the command frees; the list is shown again once the tree holds
// no item of those nodes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_ops.h"
#include "catalogue/catalogue_report.h"
#include "catalogue/snap_centre.h"
#include "catalogue/virtual_path.h"
#include "netenginer/dbg_log.h"
#include "platform/os/app_folders.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/desktop_services.h"
#include "views/global_signals.h"
#include "views/msg_box.h"
#include "views/snap_tree.h"

using namespace DuiLib;

namespace {

std::string Text(const char* key) {
  const char* text = CPacketUI::GetString(key);
  return text ? text : key;
}

void Box(int kind, const char* key) { ShowMessageBox(kind, 0, Text(key).c_str()); }

void BoxCount(int kind, const std::string& format, long long count) {
  ShowMessageBox(kind, 0, FormatText(format, count).c_str());
}

// What a walk hands back: the nodes, and how many it could not hand (null).
struct WalkResult {
  std::vector<VNode*> nodes;
  int failures = 0;
};

void Collect(void* context, VNode* node) {
  auto* result = static_cast<WalkResult*>(context);
  if (node) result->nodes.push_back(node);
  else ++result->failures;
}

WalkResult WalkNodes(CSnapCenter* centre, VNode* node, int op) {
  WalkResult result;
  centre->Walk(node, op, &result, Collect);
  return result;
}

// The reclaim path of a node leaving the tree: its path, a gallery entry's cover text.
std::string ReclaimPath(const VNode* node) {
  if (node->kind == VNODE_ENTRY) return node->text ? node->text : "<[*]>";
  const char* path = VFile_NodePath(VNode_Catalogue(const_cast<VNode*>(node)), node);
  return path ? path : "<[*]>";
}

bool Below(const VNode* node, const std::vector<VNode*>& tops) {
  for (const VNode* p = node->parent; p; p = p->parent)
    for (const VNode* top : tops)
      if (p == top) return true;
  return false;
}

}  // namespace

CTreeItemUI* CSnapTree::InsertNodeItem(VNode* node) {
  if (!node || ItemOf(node)) return ItemOf(node);
  CTreeItemUI* parent = ItemOf(node->parent);
  if (!parent) return nullptr;
  AddNodeItems(node, parent);
  return ItemOf(node);
}

CTreeItemUI* CSnapTree::DeleteNodeAndItem(VNode* node, bool* deleted, bool keep_file) {
  // Once the centre has the node, the worker may free it at any moment: the item lets go of it
  // first, and nothing reads the node after the hand-over.
  CTreeItemUI* item = ItemOf(node);
  void* handle = node->handle;
  node->handle = nullptr;
  dropped_.insert(node);
  *deleted = centre_->DeleteSnap(node, keep_file);
  if (!*deleted) {
    node->handle = handle;
    dropped_.erase(node);
    return nullptr;
  }
  if (!item) return nullptr;
  CTreeItemUI* parent = item->GetParent();
  if (loading_item_ == item) loading_item_ = nullptr;
  DelItem(item);
  return parent;
}

void CSnapTree::WriteBackAndTell(const std::string& result) {
  // Now, not at the exit only: a kill or a crash before it would leave the catalogues naming
  // files that are gone.
  // The unwritten catalogues are also named where the log keeps them, which is read when the
  // program's end refuses the box.
  const int unwritten = WriteBackQuietly();
  std::string text = result;
  if (unwritten) text += (text.empty() ? "" : "\n\n") + FormatText(Text("SnapTree\\SaveFail"), unwritten);
  if (!text.empty()) ShowMessageBox(unwritten ? kMsgError : kMsgHint, 0, text.c_str());
}

int CSnapTree::WriteBackQuietly() {
  std::vector<std::string> unwritten;
  const int failed = WhileListHeld([&] { return centre_->SaveChangedSnaps(&unwritten); });
  SayUnwritten(unwritten, "its changes are kept for a later write");
  return failed;
}

void CSnapTree::SayUnwritten(const std::vector<std::string>& paths, const char* fate) {
  for (const std::string& path : paths) {
    std::fprintf(stderr, "tessaryn: the catalogue %s could not be written (is the disk full?); %s\n", path.c_str(), fate);
    DbgLog(0, "the catalogue %s could not be written; %s", path.c_str(), fate);
  }
}

void CSnapTree::ShowListAgain() {
  CTreeItemUI* shown = GetSelectedItem();
  if (shown && !IsSpecialItem(shown)) SigThumbSource.emit(this, NodeOf(shown), 0);
}

void CSnapTree::SelectAndShow(CTreeItemUI* item) {
  if (!item) item = root_item_;
  if (!item) return;
  SelectItem(item);
  push(PUSH_SELECTION, 0, NodeOf(item));
}

void CSnapTree::DeleteSnaps(CTreeItemUI* item) {
  VNode* node = NodeOf(item);
  if (!node) return;
  WalkResult walk = WalkNodes(centre_, node, SnapWalk_Delete);
  SigThumbSource.emit(this, nullptr, 0);
  // A group goes whole with its snaps; one that keeps a snap the walk refused stays.
  std::vector<VNode*> groups;
  if (walk.failures == 0)
    for (VNode* n : walk.nodes)
      if (n->kind == VNODE_GROUP && !Below(n, groups)) groups.push_back(n);
  // Decided before the first hand-over: a node given to the worker may be gone by the next one.
  std::vector<VNode*> doomed;
  for (VNode* n : walk.nodes) {
    bool whole_group = n->kind == VNODE_GROUP;
    if (whole_group && walk.failures) continue;
    if (!whole_group && Below(n, groups)) continue;
    doomed.push_back(n);
  }
  CTreeItemUI* select = item->GetParent();
  for (VNode* n : doomed) {
    SigReclaimThumbs.emit(ReclaimPath(n).c_str());
    bool deleted = false;
    CTreeItemUI* parent = DeleteNodeAndItem(n, &deleted);
    if (!deleted) {
      ++walk.failures;
      continue;
    }
    if (n == node) select = parent;
  }
  KickWorker();
  SelectAndShow(select);
  if (walk.failures) BoxCount(kMsgError, Text("SnapTree\\DeleteFail"), walk.failures);
}

void CSnapTree::UpdateSnaps(CTreeItemUI* item) {
  VNode* node = NodeOf(item);
  if (!node) return;
  // A snap's own item goes with it: the group above is shown afterwards.
  bool is_snap = VNode_SnapOf(node) == node;
  VNode* shown = is_snap ? node->parent : node;
  WalkResult walk = WalkNodes(centre_, node, SnapWalk_Update);
  SigThumbSource.emit(this, nullptr, 0);
  for (VNode* snap : walk.nodes) {
    std::string source = snap->file ? snap->file->source : "";
    std::string path = snap->file ? snap->file->path : "";
    std::string name = snap->name ? snap->name : "";
    VNode* parent = snap->parent;
    SigReclaimThumbs.emit(ReclaimPath(snap).c_str());
    bool deleted = false;
    // The old catalogue stays on disk until the new scan writes its own over it: an update cut
    // short leaves the snap as it was.
    DeleteNodeAndItem(snap, &deleted, true);
    if (!deleted) {
      ++walk.failures;
      continue;
    }
    // A snap that cannot be made again is lost from the tree until the next start: that is a
    // failure too.
    VNode* made = centre_->CreateSnap(source.c_str(), name.c_str(), parent, path.c_str());
    if (!made) ++walk.failures;
    else InsertNodeItem(made);
  }
  KickWorker();
  SelectAndShow(ItemOf(shown));
  if (walk.failures) BoxCount(kMsgError, Text("SnapTree\\UpdateFail"), walk.failures);
}

VNode* CSnapTree::ImportPaths(const char* paths, bool gallery) {
  // One path, or the chooser's "folder\0name\0name\0\0" list.
  std::vector<std::string> files;
  if (paths) {
    const char* p = paths;
    std::string first = p;
    p += first.size() + 1;
    if (!*p) {
      files.push_back(first);
    } else {
      for (; *p; p += std::strlen(p) + 1) files.push_back(first + "/" + p);
    }
  }
  VNode* last = nullptr;
  for (const std::string& file : files) {
    last = gallery ? centre_->ImportGallery(file.c_str()) : centre_->ImportArchive(file.c_str());
    InsertNodeItem(last);
  }
  KickWorker();
  return last;
}

void CSnapTree::CreateSnapIn(VNode* group, const char* folder, const char* name) {
  if (!group) {
    DbgLog(1, "snap tree: no group for the new snap of %s\n", folder ? folder : "");
    return;
  }
  InsertNodeItem(centre_->CreateSnap(folder, name, group));
  KickWorker();
}

void CSnapTree::OpenInExplorer(const char* path) {
  const char* folder = path ? catalogue::SourceFolderPath(path) : nullptr;
  if (!folder || !*folder) return;
  OpenFolderAndSelectItems(folder);
}

void CSnapTree::ConnectSignals() {
  ConnectSnapCommands();
  ConnectSearchCommands();
  ConnectLockCommands();
  ConnectPictureCommands();
  ConnectLinkCommands();
  ConnectProgress();
}

// The commands that make, change and remove snaps and groups.
void CSnapTree::ConnectSnapCommands() {
  connections_.push_back(SigCreateGroup.connect([this](TreeItem item, const char* name) {
    VNode* group = centre_->CreateGroup(name);
    CTreeItemUI* made = group ? InsertNodeItem(group) : nullptr;
    if (!made) return Box(kMsgQuestion, "MessageStr\\CreateTreeFail");
    (void)item;
    SelectItem(made);
  }));
  connections_.push_back(SigCreateSnap.connect([this](TreeItem item, const char* folder) { CreateSnapIn(NodeOf(item), folder, nullptr); }));
  connections_.push_back(SigDeleteSnap.connect([this](TreeItem item) { DeleteSnaps(item); }));
  connections_.push_back(SigRenameSnap.connect([this](TreeItem item, const char* name) {
    VNode* node = NodeOf(item);
    if (!centre_->RenameSnap(node, name)) return Box(kMsgError, "SnapTree\\RenameFail");
    push(PUSH_REFRESH_ITEM, 0, node);
  }));
  connections_.push_back(SigUpdateSnap.connect([this](TreeItem item) { UpdateSnaps(item); }));
  connections_.push_back(SigRedirectSnap.connect([this](TreeItem item, const char* mount) {
    VNode* node = NodeOf(item);
    for (VNode* snap : WalkNodes(centre_, node, SnapWalk_Loaded).nodes) centre_->RedirectSnap(snap, mount);
    SigThumbSource.emit(this, node, 0);
  }));
  connections_.push_back(SigImportGallery.connect([this](TreeItem, const char* paths) { return ImportPaths(paths, true) ? 1 : 0; }));
  connections_.push_back(SigImportArchive.connect([this](TreeItem, const char* paths) { return ImportPaths(paths, false) ? 1 : 0; }));
  connections_.push_back(SigCreateGallery.connect([this](TreeItem item, int per_folder, const char* db, const char* user, const char* password) {
    VNode* made = centre_->CreateGallery(user, password, NodeOf(item), db, per_folder);
    if (!made) return Box(kMsgError, "SnapTree\\CreateGalleryFail");
    InsertNodeItem(made);
    KickWorker();
  }));
}

// Search, duplicate search and report.
void CSnapTree::ConnectSearchCommands() {
  connections_.push_back(SigSearch.connect([this](TreeItem item, const SearchSpec& spec) {
    centre_->pending_node = NodeOf(item);
    centre_->pending_query = spec;
    if (!search_item_) return;
    if (GetSelectedItem() == search_item_) OnSelect(search_item_, search_item_);
    else SelectItem(search_item_);
  }));
  connections_.push_back(SigFindDuplicates.connect([this](TreeItem item) {
    if (!centre_->StartDuplicateFind(NodeOf(item))) return Box(kMsgQuestion, "SnapTree\\DuplicateFindFail");
    SigTaskInfo.emit(Text("SnapTree\\DuplicateFind").c_str());
    KickWorker();
  }));
  connections_.push_back(SigReport.connect([this](TreeItem item, const char* path, const ReportSpec& spec) {
    VNode* node = NodeOf(item);
    if (!node || (node->kind != VNODE_SNAP && node->kind != VNODE_FOLDER)) return;
    if (VFile_Report(node, path, spec) == 0) OpenDocument(path);
  }));
}

// Locking and hiding snaps.
void CSnapTree::ConnectLockCommands() {
  // The snap's files move into or out of the vault: the list lets go of their old paths and is
  // read again, as after a delete, so that no cell names a file that has moved.
  connections_.push_back(SigLockSnap.connect([this](TreeItem item) {
    SigThumbSource.emit(this, nullptr, 0);
    for (VNode* snap : WalkNodes(centre_, NodeOf(item), 5).nodes) {
      const std::string before = ReclaimPath(snap);
      if (!centre_->LockSnap(snap)) continue;
      SigReclaimThumbs.emit(before.c_str());
      push(PUSH_REFRESH_ITEM, 0, snap);
    }
    ShowListAgain();
  }));
  connections_.push_back(SigUnLockSnap.connect([this](TreeItem item) {
    int failures = 0;
    SigThumbSource.emit(this, nullptr, 0);
    for (VNode* snap : WalkNodes(centre_, NodeOf(item), 6).nodes) {
      const std::string before = ReclaimPath(snap);
      if (centre_->UnLockSnap(snap)) {
        SigReclaimThumbs.emit(before.c_str());
        push(PUSH_REFRESH_ITEM, 0, snap);
      }
      if (SnapGetState(snap) == SNAP_LOCKED) ++failures;
    }
    ShowListAgain();
    if (failures) BoxCount(kMsgError, Text("SnapTree\\UnlockFail"), failures);
  }));
  connections_.push_back(SigHideSnap.connect([this](TreeItem item, const char* user, const char* password) {
    SigThumbSource.emit(this, nullptr, 0);
    VNode* shown = centre_->HideSnap(user, password, NodeOf(item), [this](VNode* gone) {
      SigReclaimThumbs.emit(ReclaimPath(gone).c_str());
      bool deleted = false;
      DeleteNodeAndItem(gone, &deleted);
    });
    KickWorker();
    SelectAndShow(ItemOf(shown));
  }));
  connections_.push_back(SigShowSnap.connect([this](TreeItem item, const char* user, const char* password) {
    VNode* shown = centre_->ShowSnap(user, password, NodeOf(item), [this](VNode* back) { InsertNodeItem(back); });
    if (!shown) return Box(kMsgError, "SnapTree\\ShowFail");
    KickWorker();
    SelectAndShow(ItemOf(shown));
  }));
}

// The frame's commands on the dropped folder and the checked pictures.
void CSnapTree::ConnectPictureCommands() {
  connections_.push_back(SigDropFolder.connect([this](const char* folder) {
    CreateSnapIn(centre_->GroupNamed(GetGplText("HDisk")), folder, nullptr);
  }));
  connections_.push_back(SigRenamePic.connect([this](const RenameRule& rule) {
    int renamed = 0;
    if (centre_->root && centre_->root->file && count_ > 0) {
      // The thumbnail worker reads the names being replaced: it waits meanwhile.
      renamed = WhileListHeld([&] { return VFile_Rename(centre_->root->file, rule, MARK_CHECKED); });
      if (renamed < 0) renamed = 0;
      if (renamed) {
        push(PUSH_REFRESH_THUMBS, 0, NodeOf(GetSelectedItem()));
        centre_->RefreshGalleries();
      }
    }
    WriteBackAndTell(FormatText(GetGplText("RenameTreeHint"), renamed));
  }));
  connections_.push_back(SigCopyPic.connect([this](const char* folder) {
    std::vector<std::string> written;
    if (count_ > 0 && centre_->root) CopyCheckedFiles(centre_->root->file, folder, &written);
    // Copies into a snap's own folder are pictures of that snap from now on.
    bool catalogued = WhileListHeld([&] {
      bool any = false;
      for (const std::string& path : written) any = centre_->CatalogueWrittenFile(path) || any;
      return any;
    });
    if (catalogued) ShowListAgain();
    // The box counts the pictures copied, also when some failed (the result then counts those).
    WriteBackAndTell(FormatText(GetGplText("CopyTreeHint"), static_cast<int>(written.size())));
  }));
  connections_.push_back(SigDeletePic.connect([this] {
    VNode* shown = NodeOf(GetSelectedItem());
    // The list loses the deleted files: it is read again once they are gone.
    SigThumbSource.emit(this, nullptr, 0);
    int deleted = 0;
    const int result = centre_->DeleteCheckedFiles(shown, &deleted);
    SigThumbSource.emit(this, shown, 0);
    EmitSnapInfo(nullptr);  // the count and size of what is left
    // The box counts the files deleted, also when some were left (the result then counts those).
    std::string text = FormatText(GetGplText("DeleteTreeHint"), deleted);
    if (result < 0) text += GetGplText("DeleteLockTreeHint");
    WriteBackAndTell(text);
  }));
  connections_.push_back(SigFormatConvert.connect([this](int target) {
    if (centre_->result_state != RESULT_IDLE) return;
    if (!centre_->StartFormatConvert(target)) return Box(kMsgQuestion, "SnapTree\\FormatConvertFail");
    SigTaskInfo.emit(Text("SnapTree\\FormatConvert").c_str());
    SigSetEditMode.emit(false);
    KickWorker();
  }));
}

// Help and the links and folders that the thumbnail list opens.
void CSnapTree::ConnectLinkCommands() {
  connections_.push_back(SigShowHelp.connect([this] {
    std::string help = ProgramFolder() + "/help.db";
    VNode* snap = centre_->FindSnapByPath(help.c_str());
    if (!snap) {
      if (!centre_->GroupNamed(GetGplText("DBase"))) {
        DbgLog(1, "snap tree: no group for the help database\n");
        return;
      }
      // A chooser's list of one: the path, then the empty name that ends the list.
      const std::string list = help + '\0';
      snap = ImportPaths(list.c_str(), true);
    }
    if (CTreeItemUI* item = ItemOf(snap)) SelectItem(item);
  }));
  auto find_link = [this](const char* name) -> VNode* {
    if (!name || !centre_->root) return nullptr;
    for (VNode* c = centre_->root->child; c; c = c->next)
      if (c->kind == VNODE_ENTRY && c->name && std::strcmp(c->name, name) == 0) return c->snap;
    return nullptr;
  };
  connections_.push_back(SigOpenSnapLink.connect([this, find_link](const char* name) {
    if (CTreeItemUI* item = ItemOf(find_link(name))) {
      Expand(item, true);
      SelectItem(item);
    }
  }));
  connections_.push_back(SigOpenSnapFolder.connect([find_link](const char* name) {
    VNode* snap = find_link(name);
    if (snap && snap->file) OpenInExplorer(snap->file->source.c_str());
  }));
  connections_.push_back(SigOpenPicFolder.connect([](const char* path) { OpenInExplorer(path); }));
}

// The snap worker's progress, carried to the user-interface thread.
void CSnapTree::ConnectProgress() {
  connections_.push_back(SigLoadingProgress.connect([this](int percent) {
    auto event = std::make_unique<SnapTreeEvent>();
    event->type = TREE_EVENT_LOADING;
    event->integer = percent;
    if (OnUiThread()) HandleEvent(*event);
    else PostEvent(std::move(event));
  }));
}
