// The snap worker's side of the tree: taking the snap centre's queued jobs one at a time,
// compacting the pools while idle, and the events the worker posts to the tree.
#include <vector>

#include "catalogue/snap_centre.h"
#include "catalogue/snap_work.h"
#include "netenginer/ui_looper.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/window_post.h"
#include "views/global_signals.h"
#include "views/msg_box.h"
#include "views/snap_tree.h"

using namespace DuiLib;

namespace {

void FreeEvent(WPARAM wParam, LPARAM) { delete reinterpret_cast<SnapTreeEvent*>(wParam); }

const char* StatusKey(int kind) {
  switch (kind) {
    case 0: return "SnapTree\\WorkIdle";
    case SNAPWORK_LOAD: return "SnapTree\\WorkLoad";
    case SNAPWORK_FILL_DATABASE: return "SnapTree\\WorkDump";
    case SNAPWORK_BUILD_FROM_FOLDER: return "SnapTree\\WorkCreate";
    case SNAPWORK_DELETE: return "SnapTree\\WorkDelete";
    case SNAPWORK_FIND_DUPLICATES: return "SnapTree\\WorkDuplicate";
    case SNAPWORK_CONVERT: return "SnapTree\\WorkConvert";
    case SNAPWORK_LIST_ARCHIVE: return "SnapTree\\WorkList";
    default: return nullptr;
  }
}

// The items a loaded node gets: its folders (and groups and snaps below a group), depth first.
void SeedItems(const VNode* node, int parent, std::vector<TreeItemSeed>& out) {
  for (VNode* c = node->child; c; c = c->next) {
    if (c->kind > VNODE_FOLDER) continue;
    out.push_back({c, parent, c->name ? c->name : ""});
    SeedItems(c, int(out.size()) - 1, out);
  }
}

// The item of a node a job fills (always a root, group, snap or folder, whose handle is its
// item). Its kind is not read: the worker may be changing it.
CTreeItemUI* LoadedItem(const VNode* node) { return node ? static_cast<CTreeItemUI*>(node->handle) : nullptr; }

std::unique_ptr<SnapTreeEvent> MakeEvent(uint32_t type, const VNode* node, int integer = 0) {
  auto event = std::make_unique<SnapTreeEvent>();
  event->type = type;
  event->pointer = MsgParam(node);
  event->integer = integer;
  return event;
}

}  // namespace

int CSnapTree::onmessage(std::uint32_t id, MsgParam, MsgParam) {
  if (id == kSnapMsgTakeWork) TakeWork();
  else if (id == kSnapMsgIdleCheck) IdleCheck();
  return 0;
}

void CSnapTree::TakeWork() {
  // Cleared before taking jobs: a job queued from now on brings a new message. The worker
  // never posts to its own queue, so a long job can never leave it blocked on a full queue.
  kick_waiting_.store(false);
  while (!centre_->stop.load()) {
    VNode* node = centre_->NextWork();
    if (!node) break;
    RunJob(node);
  }
  // The status that closes this kick was counted when the kick was posted.
  if (kick_waiting_.load() || !PostWorkStatus(nullptr, 0, true)) handled_.fetch_add(1);
}

void CSnapTree::RunJob(VNode* node) {
  uint32_t kind = node->work >> 8;
  uint8_t was = uint8_t(node->work & 0xFF);
  if (kind == SNAPWORK_DELETE) {
    PostWorkStatus(node, int(kind));
    posted_.fetch_add(1);
    centre_->ReleaseJob(node);
    SnapWork_Delete(node);
    // The address is only a name now: the tree stops dropping events about it.
    PostEvent(MakeEvent(TREE_EVENT_NODE_FREED, node), true);
    return;
  }
  std::unique_ptr<SnapTreeEvent> done;
  bool loads = kind == SNAPWORK_LOAD || kind == SNAPWORK_FILL_DATABASE ||
               kind == SNAPWORK_BUILD_FROM_FOLDER || kind == SNAPWORK_LIST_ARCHIVE;
  if (loads) {
    PostEvent(MakeEvent(TREE_EVENT_BEGIN_LOAD, node));
    PostWorkStatus(node, int(kind));
    VNode* made = nullptr;
    if (kind == SNAPWORK_LOAD) made = SnapWork_Load(centre_, node);
    else if (kind == SNAPWORK_FILL_DATABASE) made = SnapWork_FillDatabase(node, centre_);
    else if (kind == SNAPWORK_BUILD_FROM_FOLDER) made = SnapWork_BuildFromFolder(node, centre_);
    else made = SnapWork_ListArchive(node, centre_);
    done = MakeEvent(TREE_EVENT_END_LOAD, node, made ? 1 : 0);
    SeedItems(node, -1, done->items);
  } else if (kind == SNAPWORK_FIND_DUPLICATES) {
    PostWorkStatus(node, int(kind));
    done = MakeEvent(TREE_EVENT_DUPLICATES_DONE, node, SnapWork_FindDuplicates(centre_, node));
  } else if (kind == SNAPWORK_CONVERT) {
    PostWorkStatus(node, int(kind));
    done = MakeEvent(TREE_EVENT_CONVERT_DONE, node, SnapWork_ConvertScan(centre_, node));
  } else {
    done = MakeEvent(0, node);
  }
  done->ends_job = true;
  done->kind_before = was;
  PostEvent(std::move(done));
}

void CSnapTree::EndJob(SnapTreeEvent& event) {
  VNode* node = event.node();
  node->kind = event.kind_before;
  node->work = 0;
  if (node->file && node->file->loaded && node->file->state == SNAP_ENCRYPTED &&
      event.type == TREE_EVENT_END_LOAD)
    node->kind = VNODE_BUSY;
  // Last: until here the node and the snaps the job read look busy to the commands.
  centre_->ReleaseJob(node);
}

// A list chosen while its snap was busy came out empty: it is read again now that the job ended.
void CSnapTree::ShowListIfBelow(VNode* job_node) {
  VNode* selected = NodeOf(GetSelectedItem());
  for (VNode* n = selected; n; n = n->parent) {
    if (n != job_node) continue;
    SigThumbSource.emit(this, selected, 0);
    return;
  }
}

void CSnapTree::IdleCheck() {
  idle_waiting_.store(false);
  // Compacts in steps while each step frees something and nothing else waits.
  while (!worker_->pending() && CSnapCenter::CompactNodes() > 0) {
  }
}

bool CSnapTree::HandOffRecount() {
  if (OnUiThread()) return false;
  if (!recount_waiting_.exchange(true)) PostEvent(MakeEvent(TREE_EVENT_RECOUNT, nullptr));
  return true;
}

bool CSnapTree::HandOffGallery(VNode* snap) {
  if (OnUiThread()) return false;
  PostEvent(MakeEvent(TREE_EVENT_GALLERY, snap));
  return true;
}

void CSnapTree::PostEvent(std::unique_ptr<SnapTreeEvent> event, bool counted) {
  if (!counted) posted_.fetch_add(1);
  PostMessage(hwnd_.load(), WM_TREE_EVENT, WPARAM(event.release()), LPARAM(static_cast<CControlUI*>(this)),
              FreeEvent);
}

bool CSnapTree::PostWorkStatus(const VNode* node, int kind, bool counted) {
  const char* key = StatusKey(kind);
  const char* format = key ? CPacketUI::GetString(key) : nullptr;
  if (!format) return false;
  auto event = MakeEvent(TREE_EVENT_STATUS, nullptr);
  bool named = kind != 0 && kind != SNAPWORK_FIND_DUPLICATES && kind != SNAPWORK_CONVERT;
  event->text = named ? FormatText(format, node && node->name ? node->name : "") : format;
  PostEvent(std::move(event), counted);
  return true;
}

void CSnapTree::EmitSnapInfo(const char* text) {
  const char* format = CPacketUI::GetString("SnapTree\\SnapInfo");
  if (!format) return;
  const char* idle = CPacketUI::GetString("SnapTree\\WorkIdle");
  std::string line = FormatText(format, count_, double(total_) / 1048576.0, text ? text : idle ? idle : "");
  SigSnapInfo.emit(line.c_str());
}

void CSnapTree::OnUserEvent(WPARAM wParam) {
  std::unique_ptr<SnapTreeEvent> event(reinterpret_cast<SnapTreeEvent*>(wParam));
  if (event) HandleEvent(*event);
  handled_.fetch_add(1);
}

void CSnapTree::HandleEvent(SnapTreeEvent& event) {
  VNode* node = event.node();
  if (event.type == TREE_EVENT_NODE_FREED) {
    dropped_.erase(node);
    return;
  }
  if (node && dropped_.count(node)) return;
  if (event.ends_job && node) EndJob(event);
  switch (event.type) {
    case TREE_EVENT_SHOW_LIST:
      SigThumbSource.emit(this, node, 0);
      break;
    case TREE_EVENT_DUPLICATES_DONE: {
      SigTaskInfo.emit("");
      const char* format = CPacketUI::GetString("SnapTree\\SearchRepDone");
      // The tree's panel has usually slid away by the time a job ends: the box centres on the
      // main window.
      ShowMessageBox(kMsgHint, 0, FormatText(format ? format : "%d", event.integer).c_str());
      centre_->pending_node = node;
      centre_->pending_query = SearchSpec{};
      if (centre_->result_state == RESULT_DUPLICATES) centre_->CollectDuplicates();
      if (search_item_) {
        if (GetSelectedItem() == search_item_) OnSelect(search_item_, search_item_);
        else SelectItem(search_item_);
      }
      SigSetEditMode.emit(true);
      break;
    }
    case TREE_EVENT_REFRESH_THUMBS:
      SigRefreshThumbs.emit();
      break;
    case TREE_EVENT_CONVERT_DONE: {
      SigTaskInfo.emit("");
      const char* format = CPacketUI::GetString("SnapTree\\FormatConvertDone");
      int answer = ShowMessageBox(kMsgQuestion, 0, FormatText(format ? format : "%d", event.integer).c_str());
      centre_->FinishFormatConvert(answer == 1);
      // A converted picture is a file of its own beside a kept one.
      ShowListAgain();
      WriteBackAndTell("");
      break;
    }
    case TREE_EVENT_STATUS:
      EmitSnapInfo(event.text.c_str());
      break;
    case TREE_EVENT_BEGIN_LOAD:
      OnPostBegLoadItem(LoadedItem(node));
      break;
    case TREE_EVENT_LOADING:
      loading_percent_ = event.integer;
      if (loading_item_) RefreshItem(loading_item_);
      break;
    case TREE_EVENT_END_LOAD:
      OnPostEndLoadItem(LoadedItem(node), event);
      ShowListIfBelow(node);
      break;
    case TREE_EVENT_RECOUNT:
      recount_waiting_.store(false);
      if (centre_->root) VFile_Recount(centre_->root);
      break;
    case TREE_EVENT_GALLERY:
      centre_->RefreshGallery(node, true);
      break;
    case TREE_EVENT_PUSH:
      if (event.code == PUSH_NEW_FOLDER_SNAP)
        PushOnUiThread(event.code, uintptr_t(event.text.c_str()), node);
      else if (event.code == PUSH_ADD_SNAP_FILE || event.code == PUSH_NEW_GROUP)
        PushOnUiThread(event.code, event.argument, event.text.data());
      else
        PushOnUiThread(event.code, event.argument, node);
      break;
    default:
      break;
  }
}
