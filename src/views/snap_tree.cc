/*
 * Shows the catalogue as a tree and serves the thumbnail list the entries of the selected node.
 * Each item's data is its VNode pointer and each shown node's handle is its item, so NodeOf and
 * ItemOf convert both ways. BuildTree sets this up, and OnPostEndLoadItem rebuilds a snap's
 * folders when its job ends. A UILooper worker takes jobs through KickWorker and idle checks
 * through the timer. push calls made off the user-interface thread become posted events, while
 * those on it act at once through PushOnUiThread. Load copies the centre's last result list into
 * order_ and entries_, which Entry and the name, path, size and check accessors read.
 */
#include "views/snap_tree.h"

#include <cstring>

#include "catalogue/catalogue_export.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/catalogue_ops.h"
#include "catalogue/snap_centre.h"
#include "catalogue/virtual_path.h"
#include "netenginer/dbg_log.h"
#include "netenginer/ui_looper.h"
#include "platform/ui/window.h"
#include "platform/ui/window_post.h"
#include "views/global_signals.h"

using namespace DuiLib;

namespace {

constexpr const char* kRowTemplate = "layout\\SnapTree.xml";

// The one tree, for the catalogue's plain recount hook.
std::atomic<CSnapTree*> g_tree{nullptr};
// The catalogue's hook is a plain function, so it reaches the tree through g_tree; with no tree it
// returns false.
bool HandRecountToTree() {
  CSnapTree* tree = g_tree.load();
  return tree && tree->HandOffRecount();
}

// Enable bytes of the tree menu by level and snap state.
constexpr uint8_t kMenuRoot[kMenuCommands] = {1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1};
constexpr uint8_t kMenuGroup[kMenuCommands] = {1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1};
constexpr uint8_t kMenuSnap[kMenuCommands] = {1, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1};
constexpr uint8_t kMenuLocked[kMenuCommands] = {1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1};
constexpr uint8_t kMenuEncrypted[kMenuCommands] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
constexpr uint8_t kMenuFolder[kMenuCommands] = {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};

}  // namespace

CSnapTree::CSnapTree() {
  SetName("SnapTree");
  SetItemCallback(this);
  centre_ = CSnapCenter::Instance();
  // The centre gets this tree as listener and gallery hand-off; the destructor undoes both.
  centre_->listener = this;
  // The centre's own wake-up stays unset: a command first gives a new node its item (which reads
  // the node) and only then asks the worker for the job.
  centre_->gallery_hand_off = [this](VNode* snap) { return HandOffGallery(snap); };
  // g_tree is stored before the recount hook is installed, so the hook never runs before there is
  // a tree to find.
  g_tree.store(this);
  VFile_SetRecountHandOff(HandRecountToTree);
  // The thread that constructs the tree is recorded as the user-interface thread.
  ui_thread_ = std::this_thread::get_id();
  BuildTree();
  ConnectSignals();
}

CSnapTree::~CSnapTree() {
  // The worker goes first: it emits on the bus (progress) while it runs, and a slot list must
  // not change under an emission on another thread.
  VFile_SetCancel(true);
  centre_->stop.store(1);
  DbgLog(5, "Tree Stop -b\n");
  if (worker_) worker_->stop();
  worker_.reset();
  DbgLog(5, "Tree Stop -a\n");
  // The thumbnail list reading this tree's list lets go of it before the tree is gone.
  if (reader_) SigThumbSource.emit(nullptr, nullptr, 0);
  for (sigc::connection& c : connections_) c.disconnect();
  centre_->gallery_hand_off = nullptr;
  VFile_SetRecountHandOff(nullptr);
  g_tree.store(nullptr);
  // The listener is cleared only if no other listener has replaced this tree.
  if (centre_->listener == this) centre_->listener = nullptr;
  VFile_SetCancel(false);
  // No box can show any more: what cannot be written is said where the user can still read it.
  std::vector<std::string> unwritten;
  // Dirty catalogue files are saved; the names of any that fail are gathered in `unwritten` for
  // SayUnwritten.
  if (centre_->root && centre_->root->file) VFile_SaveDirty(centre_->root, &unwritten);
  SayUnwritten(unwritten, "its changes are lost");
}

CSnapTree* CSnapTree::Current() { return g_tree.load(); }

void CSnapTree::BuildTree() {
  Helper().build(kRowTemplate);
  VNode* root = centre_->LoadAll();
  // With nothing loaded, the tree stays empty and the special items stay null.
  if (!root) return;
  root_item_ = AddItem(root->name, nullptr, uintptr_t(root));
  root->handle = root_item_;
  for (VNode* c = root->child; c; c = c->next) AddNodeItems(c, root_item_);
  Expand(root_item_, true);
  // Looked up only after every item exists, since ItemOf reads the handles set while adding.
  search_item_ = ItemOf(centre_->search_node);
  downloads_item_ = ItemOf(centre_->downloads_node);
  hidden_item_ = ItemOf(centre_->hidden_node);
}

void CSnapTree::AddNodeItems(VNode* node, CTreeItemUI* parent) {
  // Nodes whose kind orders after VNODE_FOLDER get no item, and neither do their children.
  if (!node || node->kind > VNODE_FOLDER) return;
  CTreeItemUI* item = AddItem(node->name, parent, uintptr_t(node));
  node->handle = item;
  // A busy snap's folders are the job's until it ends; its end brings them.
  if (node->kind == VNODE_BUSY) return;
  for (VNode* c = node->child; c; c = c->next) AddNodeItems(c, item);
}

void CSnapTree::Init() {
  // Runs once; later calls return at once.
  if (started_) return;
  started_ = true;
  CPaintManagerUI* manager = GetManager();
  hwnd_.store(manager ? manager->GetPaintWindow() : 0);
  // The handlers are registered only when the paint window is found; the worker starts either way.
  if (WindowImplBase* window = FindWindowByHandle(hwnd_.load())) {
    window->OnNotify(CControlUI::GetName(), "itemexpand", [this](TNotifyUI& msg) {
      auto* item = reinterpret_cast<CTreeItemUI*>(msg.wParam);
      // Each itemexpand notice toggles the item.
      if (item) Expand(item, !item->IsExpanded());
    });
    window->OnNotify(CControlUI::GetName(), "itemrclick", [this](TNotifyUI& msg) {
      OnRightClick(reinterpret_cast<CTreeItemUI*>(msg.wParam), msg.lParam);
    });
    window->OnNotify(CControlUI::GetName(), "itemselect", [this](TNotifyUI& msg) {
      OnSelect(reinterpret_cast<CTreeItemUI*>(msg.wParam), reinterpret_cast<CTreeItemUI*>(msg.lParam));
    });
  }
  worker_ = std::make_unique<UILooper>(100);
  worker_->handler = this;
  worker_->start();
  // The worker is kicked as soon as it runs, and only then does the idle timer begin.
  KickWorker();
  if (manager) manager->SetTimer(this, kSnapTreeIdleTimer, kSnapTreeIdleMs);
}

void CSnapTree::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_TIMER && event.wParam == kSnapTreeIdleTimer && worker_ &&
      !idle_waiting_.exchange(true)) {
    TMSGArgs args;
    args.id = kSnapMsgIdleCheck;
    if (worker_->post(&args) != 0) idle_waiting_.store(false);
  }
  CTreeExUI::DoEvent(event);
}

void CSnapTree::KickWorker() {
  // With no worker, or a kick already waiting, this call does nothing.
  if (!worker_ || kick_waiting_.exchange(true)) return;
  TMSGArgs args;
  args.id = kSnapMsgTakeWork;
  // The kick ends with an idle status (or hands over to the next kick): counted from here.
  posted_.fetch_add(1);
  if (worker_->post(&args) != 0) {
    kick_waiting_.store(false);
    handled_.fetch_add(1);
  }
}

VNode* CSnapTree::NodeOf(const CTreeItemUI* item) const {
  return item ? reinterpret_cast<VNode*>(item->GetData()) : nullptr;
}

CTreeItemUI* CSnapTree::ItemOf(const VNode* node) const {
  // Only tree-level kinds have a handle that is an item; any other node, or null, gives null.
  return node && node->kind <= VNODE_FOLDER ? static_cast<CTreeItemUI*>(node->handle) : nullptr;
}

bool CSnapTree::IsSpecialItem(const CTreeItemUI* item) const {
  // Null never counts as special, even when a special item was not found.
  return item && (item == search_item_ || item == downloads_item_ || item == hidden_item_);
}

void CSnapTree::GetItemText(CTreeItemUI* item, CTreeExHelper& row) {
  VNode* node = NodeOf(item);
  // A busy snap's name belongs to its job: the item keeps the text it was made with.
  std::string text = !node || SnapIsBusy(node) ? item->GetText() : std::string(node->name ? node->name : "");
  // While an item loads, the percentage is appended, so "Trip" at 42 reads "Trip (42%)"; -1 means
  // no load is shown.
  if (item == loading_item_ && loading_percent_ >= 0) text += " (" + std::to_string(loading_percent_) + "%)";
  row.SetText(text.c_str());
}

int CSnapTree::IconOf(CTreeItemUI* item) {
  VNode* node = NodeOf(item);
  if (!node) return 6;
  // Asked first: the centre's lock orders every read below after the job's last write.
  if (SnapIsBusy(node)) return 2;
  bool snap = node->kind == VNODE_SNAP || node->kind == VNODE_BUSY;
  if (snap && node->file && node->file->loaded) {
    if (node->file->state == SNAP_LOCKED) return 7;
    if (node->file->state == SNAP_ENCRYPTED) return 9;
  }
  // A snap whose file is absent or not loaded shows the same icon as a busy one.
  if (snap && (!node->file || !node->file->loaded)) return 2;
  if (node == centre_->hidden_node) return 11;
  if (node == centre_->downloads_node) return 8;
  if (node == centre_->search_node) return 1;
  if (node->kind == VNODE_SNAP && node->file && node->file->source.rfind("<direct", 0) == 0) return 10;
  int level = item->GetLevel();
  // Other items take their icon from the level: levels 0, 1 and 2 give 3, 4 and 5, and deeper
  // items give 6.
  return level <= 2 ? level + 3 : 6;
}

void CSnapTree::GetItemImage(CTreeItemUI* item, CTreeExHelper& row, bool selected) {
  (void)selected;
  row.SetImage(IconOf(item));
}

VNode* CSnapTree::Entry(int i) const {
  // i must be below count_ and within order_. order_ maps a display position to an index into
  // entries_, which is bounds-checked too.
  if (i < 0 || i >= count_ || size_t(i) >= order_.size()) return nullptr;
  uint32_t at = order_[size_t(i)];
  return at < entries_.size() ? entries_[at] : nullptr;
}

const char* CSnapTree::GetName(int i) {
  VNode* entry = Entry(i);
  return entry ? entry->name : nullptr;
}

const char* CSnapTree::GetPath(int i) {
  VNode* entry = Entry(i);
  if (!entry) return "<0>";
  // The path lives in a per-thread buffer and stays valid only until the next GetPath on the same
  // thread; fixed texts stand in when there is no entry or no path.
  thread_local char buffer[4096];
  const char* path = catalogue::SnapNodePathInto(entry, buffer, sizeof buffer);
  return path ? path : "<[*]>";
}

int64_t CSnapTree::GetSize(int i) {
  VNode* entry = Entry(i);
  // Only file entries have a size; everything else reports 0.
  return entry && entry->kind == VNODE_FILE ? entry->size : 0;
}

int CSnapTree::FindNext(const char* text, int from) {
  if (!text || count_ <= 0) return -1;
  // Matching ignores case, since both sides are lowered.
  std::string pattern = LowerCopy(text);
  // The search starts after `from` and wraps once round the list without testing `from` itself.
  // With 5 entries and from 3, it tries 4, 0, 1, 2. An out-of-range from searches every entry from
  // 0.
  int start = from >= 0 && from < count_ ? from : -1;
  int tries = start < 0 ? count_ : count_ - 1;
  for (int step = 1; step <= tries; ++step) {
    int at = (start + step) % count_;
    const char* name = GetName(at);
    if (name && LowerCopy(name).find(pattern) != std::string::npos) return at;
  }
  return -1;
}

int CSnapTree::Load(VNode* node, int option) {
  (void)option;
  // Everything is cleared first, so any early return leaves an empty list.
  count_ = 0;
  order_.clear();
  entries_.clear();
  total_ = 0;
  if (!node || !centre_->root || !centre_->root->file) return 0;
  // A snap that a job is filling has no list to show yet.
  if (SnapIsBusy(node)) return 0;
  centre_->ListFiles(nullptr, node);
  const VFile* list = centre_->root->file;
  int n = list->count;
  // A count outside the result order is treated as no entries.
  if (n < 0 || size_t(n) > list->result_order.size()) n = 0;
  order_.assign(list->result_order.begin(), list->result_order.begin() + n);
  // entries_ takes the whole node table, while order_ keeps only the first n positions.
  entries_ = list->result_nodes;
  total_ = list->total;
  count_ = n;
  for (int i = 0; i < count_; ++i) {
    // Entries marked as duplicates start checked; every other mark is cleared.
    if (VNode* entry = Entry(i)) entry->mark = entry->mark == MARK_DUPLICATE ? MARK_CHECKED : 0;
  }
  return count_;
}

int CSnapTree::Sort(const SortSpec& spec) {
  if (!centre_->root || !centre_->root->file) return -1;
  VFile* list = centre_->root->file;
  // The sort runs in the centre's list. Only the first count_ positions are copied back, and only
  // when they fit.
  if (VFile_Sort(list, spec, false) < 0) return -1;
  if (size_t(count_) <= list->result_order.size()) order_.assign(list->result_order.begin(), list->result_order.begin() + count_);
  CTreeItemUI* selected = GetSelectedItem();
  // The selected node's thumbnails are asked to refresh in the new order.
  push(PUSH_REFRESH_THUMBS, 0, NodeOf(selected));
  return 0;
}

bool CSnapTree::IsReadOnly() {
  // While the result state is not idle, everything is read-only.
  if (centre_->result_state != RESULT_IDLE) return true;
  VNode* node = NodeOf(GetSelectedItem());
  if (!node) return false;
  // The root and every group except the search group are read-only.
  return node->kind == VNODE_ROOT || (node->kind == VNODE_GROUP && node != centre_->search_node);
}

bool CSnapTree::IsChecked(int i) {
  VNode* entry = Entry(i);
  return entry && entry->mark == MARK_CHECKED;
}

void CSnapTree::SetChecked(int i, bool checked) {
  if (VNode* entry = Entry(i)) entry->mark = checked ? MARK_CHECKED : 0;
}

int CSnapTree::push(int code, uintptr_t argument, void* object) {
  if (OnUiThread()) return PushOnUiThread(code, argument, object);
  // From a worker: a refresh of no particular node is left to the user-interface thread's own
  // pushes; everything else travels as an event.
  if (code == PUSH_REFRESH_THUMBS && !object) return 0;
  auto event = std::make_unique<SnapTreeEvent>();
  event->type = TREE_EVENT_PUSH;
  event->code = code;
  event->argument = argument;
  // These three codes carry text that the event must own. A new folder snap has its text in
  // argument and its item in object; the other two have their text in object.
  if (code == PUSH_NEW_FOLDER_SNAP || code == PUSH_ADD_SNAP_FILE || code == PUSH_NEW_GROUP) {
    const char* text = code == PUSH_NEW_FOLDER_SNAP ? reinterpret_cast<const char*>(argument)
                                                    : static_cast<const char*>(object);
    event->text = text ? text : "";
    if (code == PUSH_NEW_FOLDER_SNAP) event->pointer = MsgParam(object);
  } else {
    event->pointer = MsgParam(object);
  }
  PostEvent(std::move(event));
  return 0;
}

int CSnapTree::PushOnUiThread(int code, uintptr_t argument, void* object) {
  auto* node = static_cast<VNode*>(object);
  // The creation codes name no existing node, so no item is looked up for them.
  CTreeItemUI* item = code == PUSH_NEW_FOLDER_SNAP || code == PUSH_ADD_SNAP_FILE || code == PUSH_NEW_GROUP
                          ? nullptr
                          : ItemOf(node);
  // `selected` holds only when the node's item is the current selection.
  bool selected = item && item == GetSelectedItem();
  switch (code) {
    case PUSH_REFRESH_ITEM:
      if (item) RefreshItem(item);
      break;
    case PUSH_SELECTION:
      if (!item) break;
      // An already selected item re-feeds the thumbnail list directly; any other item is selected.
      if (selected) SigThumbSource.emit(this, node, 0);
      else SelectItem(item);
      break;
    case PUSH_REFRESH_THUMBS:
      // Refreshes when no node is named or when the named node is the one shown.
      if (!node || selected) SigRefreshThumbs.emit();
      break;
    case PUSH_RESELECT:
      PushOnUiThread(PUSH_REFRESH_ITEM, argument, object);
      // Refreshes first, then reselects when argument asks for it or the item is already shown.
      if (argument || selected) PushOnUiThread(PUSH_SELECTION, argument, object);
      break;
    case PUSH_RESELECT_IF_SHOWN:
      if (selected) {
        PushOnUiThread(PUSH_REFRESH_ITEM, argument, object);
        PushOnUiThread(PUSH_SELECTION, argument, object);
      }
      break;
    case PUSH_NEW_FOLDER_SNAP:
      SigCreateSnap.emit(static_cast<CTreeItemUI*>(object), reinterpret_cast<const char*>(argument));
      break;
    case PUSH_REMOVE_ITEM:
      if (item) SigDeleteSnap.emit(item);
      break;
    case PUSH_ADD_SNAP_FILE:
      if (VNode* added = centre_->AddSnapFile(static_cast<const char*>(object))) {
        // The new snap gets its item before the worker is kicked, the order the constructor's note
        // requires.
        InsertNodeItem(added);
        KickWorker();
      }
      break;
    case PUSH_NEW_GROUP:
      SigCreateGroup.emit(root_item_, static_cast<const char*>(object));
      break;
    default:
      break;
  }
  return 0;
}

bool CSnapTree::MenuBytes(CTreeItemUI* item, uint8_t bytes[kMenuCommands]) {
  VNode* node = NodeOf(item);
  // No menu for a missing node, a special item, a busy snap or one that is not loaded.
  if (!node || IsSpecialItem(item) || SnapIsBusy(node)) return false;
  SnapState state = SnapGetState(node);
  if (state == SNAP_NOT_LOADED) return false;
  // Levels beyond 3 count as 3, which uses the folder table. Level 0 uses the root table, 1 the
  // group table, and 2 a snap table chosen by state.
  int level = item->GetLevel() > 3 ? 3 : item->GetLevel();
  const uint8_t* table = kMenuFolder;
  if (level == 0) table = kMenuRoot;
  else if (level == 1) table = kMenuGroup;
  else if (level == 2) table = state == SNAP_LOCKED ? kMenuLocked : state == SNAP_ENCRYPTED ? kMenuEncrypted : kMenuSnap;
  std::memcpy(bytes, table, kMenuCommands);
  if (level == 2 && IsVirtualSnap(node)) bytes[kMenuUpdateSnap] = 0;
  // While the result state is not idle, lock, hide, update and delete are switched off whatever
  // the table says.
  if (centre_->result_state != RESULT_IDLE) {
    bytes[kMenuLockSnap] = bytes[kMenuHideSnap] = bytes[kMenuUpdateSnap] = bytes[kMenuDeleteSnap] = 0;
  }
  if (IsFixedCategory(node)) bytes[kMenuRenameSnap] = 0;
  return true;
}

void CSnapTree::OnRightClick(CTreeItemUI* item, LPARAM point) {
  // Set even when no menu follows. The load handlers expand the loaded item's parent, and the item
  // itself, only after a right-click.
  right_clicked_ = true;
  uint8_t bytes[kMenuCommands];
  if (!MenuBytes(item, bytes)) return;
  VNode* node = NodeOf(item);
  TEventUI mouse;
  // The low 16 bits hold x and the next 16 hold y, so 0x00C80064 gives (100, 200).
  mouse.ptMouse = {int(point & 0xFFFF), int((point >> 16) & 0xFFFF)};
  mouse.pSender = this;
  // The source shown is that of the nearest snap above the node, busy or not.
  VNode* snap = VNode_FindAncestor(node, VNODE_SNAP);
  if (!snap) snap = VNode_FindAncestor(node, VNODE_BUSY);
  const char* name = catalogue::SourceDisplayText(node->name);
  const char* source = catalogue::SourceDisplayText(snap && snap->file ? snap->file->source.c_str() : "<[*]>");
  SigTreeMenu.emit(&mouse, bytes, item, {name ? name : "", source ? source : ""});
}

void CSnapTree::OnSelect(CTreeItemUI* before, CTreeItemUI* now) {
  SigThumbSource.emit(this, NodeOf(now), 0);
  for (CTreeItemUI* special : {search_item_, downloads_item_}) {
    // The search and downloads nodes are refreshed both when left and when entered.
    if (special && (special == before || special == now)) {
      centre_->RefreshSpecialNode(NodeOf(special));
      RefreshItem(special);
    }
  }
  EmitSnapInfo(nullptr);
}

void CSnapTree::OnPostBegLoadItem(CTreeItemUI* item) {
  loading_item_ = item;
  loading_percent_ = 0;
  if (!item) return;
  CTreeItemUI* parent = item->GetParent();
  if (right_clicked_ && parent) Expand(parent, true);
  // The grandparent is always expanded; the parent only after a right-click.
  if (parent && parent->GetParent()) Expand(parent->GetParent(), true);
  RefreshItem(item);
}

void CSnapTree::OnPostEndLoadItem(CTreeItemUI* item, SnapTreeEvent& event) {
  // The loading mark is cleared only when this item was the one loading.
  if (loading_item_ == item) {
    loading_item_ = nullptr;
    loading_percent_ = -1;
  }
  if (!item) return;
  while (item->GetChildCount() > 0) DelItem(item->GetChild(0));
  std::vector<CTreeItemUI*> made;
  made.reserve(event.items.size());
  for (const TreeItemSeed& seed : event.items) {
    // A seed's parent is the index of an earlier seed; otherwise the seed goes under the loaded
    // item. Seeds A (parent -1) then B (parent 0) put A under the item and B under A. An index not
    // yet made also falls back to the item.
    CTreeItemUI* parent = seed.parent >= 0 && size_t(seed.parent) < made.size() ? made[size_t(seed.parent)] : item;
    CTreeItemUI* child = AddItem(seed.name.c_str(), parent, uintptr_t(seed.node));
    // Each new node's handle is set, so ItemOf finds its item.
    seed.node->handle = child;
    made.push_back(child);
  }
  // An encrypted catalogue keeps its snap at the busy kind without a job: its item is locked.
  VNode* node = NodeOf(item);
  // Locked exactly when the node keeps the busy kind but no job is running.
  LockItem(item, node && !SnapIsBusy(node) && node->kind == VNODE_BUSY);
  // With nothing selected, the root item is selected.
  if (!GetSelectedItem() && root_item_) SelectItem(root_item_);
  if (right_clicked_) Expand(item, true);
  RefreshItem(item);
}
