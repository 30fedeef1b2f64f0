#include "catalogue/snap_work.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "catalogue/archive_client.h"
#include "catalogue/catalogue_export.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/folder_scan.h"
#include "catalogue/loading_progress.h"
#include "catalogue/rename_journal.h"
#include "catalogue/snap_db.h"
#include "catalogue/snap_lock.h"
#include "catalogue/vault.h"
#include "catalogue/virtual_path.h"
#include "netenginer/byte_stream.h"
#include "netenginer/time_names.h"
#include "netenginer/ui_looper.h"
#include "platform/os/app_folders.h"
#include "platform/os/file_move.h"
#include "platform/os/trash.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMsgRunQueue = 0x100;

// The progress owner of the fill job: its writer, the keys stored so far and whether a picture
// could not be stored.
struct FillProgress {
  catalogue::CSnapDbWriter* writer = nullptr;
  bool failed = false;
  std::set<std::string> keys;
};

// The vault form of a locked snap's source: the vault path, wrapped again for a container.
std::string VaultSourceOf(const std::string& source) {
  const std::string& real = catalogue::StripDirectPrefix(source);
  char buffer[4096];
  const char* vault = Vault_PathFor(real.c_str(), buffer, sizeof buffer);
  if (!vault) return {};
  if (source.rfind(catalogue::kDirectPrefix, 0) == 0 && source.size() > 7) {
    return std::string("<direct") + source[7] + ":=" + vault + ">";
  }
  return vault;
}

int ListArchiveItem(void* context, const char* path, uint32_t size_low, uint32_t size_high,
                    const catalogue::ArchiveFileTime* mtime, bool is_folder, uint32_t index) {
  auto* catalogue = static_cast<VFile*>(context);
  int64_t size = static_cast<int64_t>((static_cast<uint64_t>(size_high) << 32) | size_low);
  uint32_t time = 0;
  if (mtime) {
    uint64_t ticks = (static_cast<uint64_t>(mtime->high) << 32) | mtime->low;
    int64_t seconds = static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
    if (seconds > 0 && seconds < 0xFFFFFFFFLL) time = static_cast<uint32_t>(seconds);
  }
  return VFile_AddArchiveItem(catalogue, path, size, time, is_folder, index);
}

void ClearProgress() { VFile_SetProgress(nullptr, 0, nullptr); }

// A gallery whose catalogue lists pictures while its database, there to be read, holds none:
// a fill cut short before its pictures were committed, by a version that wrote the catalogue
// first.
bool GalleryLacksItsPictures(const VFile* catalogue) {
  if (catalogue->state != SNAP_READY || catalogue->source.rfind(catalogue::kSnapDbPrefix, 0) != 0) return false;
  if (catalogue->records - catalogue->folder_records <= 0) return false;
  const std::string db = catalogue::StripDirectPrefix(catalogue->source);
  struct stat st;
  if (::stat(db.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  catalogue::CSnapDbReader reader;
  return reader.Open(db, catalogue->source) == 0 && reader.HoldsNoPictures();
}

// A picture already in the format of conversion target 0 (JPEG) or 1 (BMP): nothing to do.
bool IsTargetType(const char* name, int target) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  if (target == 1) return strcasecmp(dot, ".bmp") == 0;
  return strcasecmp(dot, ".jpg") == 0 || strcasecmp(dot, ".jpeg") == 0;
}

}  // namespace

void CSnapCenter::QueueWork(VNode* node) {
  if (!node) return;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (node->kind != VNODE_BUSY) return;
    queue.push_back(node);
  }
  if (wake) wake();
}

VNode* CSnapCenter::NextWork() {
  std::lock_guard<std::mutex> hold(lock);
  if (queue.empty()) return nullptr;
  VNode* node = queue.front();
  queue.pop_front();
  return node;
}

size_t CSnapCenter::QueuedWork() {
  std::lock_guard<std::mutex> hold(lock);
  return queue.size();
}

void CSnapCenter::QueueJob(VNode* node, uint32_t kind) {
  if (!node) return;
  node->work = static_cast<uint16_t>((kind << 8) | node->kind);
  node->kind = VNODE_BUSY;
  HoldForJob(node, node);
  QueueWork(node);
}

sigc::signal<void, int> SigLoadingProgress;

void SnapProgressHook(void*, int percent, VNode*) { SigLoadingProgress.emit(percent); }

void SnapDbFill_OnRecord(void* owner, int percent, VNode* node) {
  SigLoadingProgress.emit(percent);
  auto* fill = static_cast<FillProgress*>(owner);
  if (!fill || !fill->writer || !node || node->kind != VNODE_FILE) return;
  const char* key = VFile_RecordKey();
  if (!key || node->mark != reinterpret_cast<uintptr_t>(key)) return;
  // A second picture under one key could never be read back: the gallery would lose it.
  if (!fill->keys.insert(key).second) {
    fill->failed = true;
    return;
  }
  char path[1024];
  if (!catalogue::SnapNodePathInto(node, path, sizeof path)) {
    fill->failed = true;
    return;
  }
  ByteBuffer& buffer = fill->writer->transfer();
  size_t count = 0;
  // A picture that cannot be read is left out; one the database refuses fails the job.
  if (catalogue::LoadFileBytes(path, buffer, count) &&
      fill->writer->InsertPicture(path, buffer.data.get(), count, key) != 0) {
    fill->failed = true;
  }
}

int IsPictureFilter(const char* name) { return IsPictureFile(name) ? 1 : 0; }

bool SnapMoveToBroken(const char* catalogue_path) {
  if (!catalogue_path || !*catalogue_path) return false;
  fs::path file(catalogue_path);
  fs::path folder = file.parent_path() / "[(broken)]";
  std::error_code ec;
  fs::create_directories(folder, ec);
  int64_t now = SnapNow();
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "-%d-%d", static_cast<int>(static_cast<uint32_t>(now)),
                static_cast<int>(static_cast<uint64_t>(now) >> 32));
  fs::path target = folder / (file.filename().string() + suffix);
  fs::remove(target, ec);
  return MoveNoReplace(file.string(), target.string());
}

VNode* SnapWork_Load(CSnapCenter* centre, VNode* node) {
  if (!node || !node->file) return nullptr;
  VFile* catalogue = node->file;
  VFile_SetProgress(catalogue, 5, SnapProgressHook);
  // Such a gallery is set aside like a catalogue that cannot be read: never shown as made.
  bool loaded = !GalleryLacksItsPictures(catalogue) && VFile_Load(catalogue) == 0;
  // Pictures a rename pass moved without a catalogue write after it go back to the names the
  // file holds.
  if (loaded) RenameJournal_Settle(catalogue);
  if (!loaded) {
    SnapMoveToBroken(catalogue->path.c_str());
  } else if (catalogue->version != VFILE_VERSION && !(catalogue->flags & VFILE_PARTIAL)) {
    // An older file: write it anew in the current version, keeping the old one until the new
    // one is complete.
    std::string tmp = catalogue->path + "_tmp";
    if (MoveNoReplace(catalogue->path, tmp)) {
      bool written = VFile_Write(node, catalogue->path.c_str(), nullptr) == 0;
      if (written) {
        ::unlink(tmp.c_str());
      } else {
        std::error_code ec;
        fs::rename(tmp, catalogue->path, ec);
      }
    }
  }
  if (loaded && catalogue->source.rfind(catalogue::kArchivePrefix, 0) == 0) VFile_StripArchiveIndex(catalogue);
  if (loaded) SnapSettleLock(catalogue);
  if (catalogue->state == SNAP_LOCKED) catalogue->vault_source = VaultSourceOf(catalogue->source);
  if (loaded) VFile_RecountUp(catalogue);
  ClearProgress();
  if (centre) centre->RefreshGallery(node, true);
  return loaded ? node : nullptr;
}

VNode* SnapWork_FillDatabase(VNode* node, CSnapCenter* centre) {
  if (!node || !node->file) return nullptr;
  std::unique_ptr<SnapFillJob> job(reinterpret_cast<SnapFillJob*>(node->mark));
  node->mark = 0;
  if (!job || !job->source) return nullptr;
  VFile* catalogue = node->file;
  std::string db_path = catalogue->source;
  std::string prefix = std::string(catalogue::kSnapDbPrefix) + db_path + ">";
  catalogue::CSnapDbWriter writer;
  if (writer.Open(db_path, prefix) != 0) return nullptr;

  // A typed record, so that no path, name or password can be read back as another option.
  ExportSpec spec;
  spec.archive = job->files_per_folder > 0 ? job->files_per_folder : 0;
  spec.dir = prefix;
  spec.title = node->name ? node->name : "";
  spec.filled = true;
  // The catalogue is made in memory while its pictures go in, and written only once they and
  // the stored copy of it are committed: a fill cut short leaves no gallery that lists pictures
  // its database lacks.
  VFileStream stream;
  FillProgress progress{&writer, false, {}};
  VFile_SetProgress(&progress, 1, SnapDbFill_OnRecord);
  bool ok = writer.BeginPictures() == 0;
  ok = ok && VFile_WriteStream(job->source, &spec, &stream) == 0;
  ok = ok && !progress.failed;
  ok = ok && writer.EndPictures() == 0;
  if (ok) {
    // The gallery's own owner (its verifier as stored), or none: the source snap's state and
    // owner never come along, so a gallery is ready, or encrypted by its own owner.
    try {
      VFile_ReplaceHeader(&stream, catalogue->password, prefix.c_str(), catalogue->user[0] ? SNAP_ENCRYPTED : SNAP_READY,
                          catalogue->user);
    } catch (const ByteStreamError&) {
      ok = false;
    }
  }
  ok = ok && writer.BeginDescriptor() == 0 && writer.InsertDescriptor(stream.bytes.data(), stream.bytes.size()) == 0 &&
       writer.EndDescriptor() == 0;
  writer.Close();
  ClearProgress();
  if (!ok || !VFile_SaveStream(stream, catalogue->path)) return nullptr;
  VFile_SetProgress(catalogue, 5, SnapProgressHook);
  bool loaded = VFile_OpenAndLoad(catalogue, catalogue->path.c_str()) == 0;
  ClearProgress();
  if (!loaded) return nullptr;
  VFile_RecountUp(catalogue);
  if (centre) centre->RefreshGallery(node, true);
  return node;
}

VNode* SnapWork_BuildFromFolder(VNode* node, CSnapCenter* centre) {
  if (!node || !node->file) return nullptr;
  VFile* catalogue = node->file;
  VFile_SetFilter(IsPictureFilter);
  VFile_SetProgress(catalogue, 5, SnapProgressHook);
  std::string name = node->name ? node->name : "";
  bool ok = VFile_CreateFromFolder(name.c_str(), catalogue->source.c_str(), catalogue->path.c_str(), 0, nullptr,
                                   nullptr) == 0 &&
            VFile_OpenAndLoad(catalogue, catalogue->path.c_str()) == 0;
  if (ok) {
    VFile_Compact(catalogue);
    VFile_RecountUp(catalogue);
  }
  VFile_SetFilter(nullptr);
  ClearProgress();
  if (ok && centre) centre->RefreshGallery(node, true);
  return ok ? node : nullptr;
}

void SnapWork_Delete(VNode* node) {
  if (!node) return;
  uint8_t was = static_cast<uint8_t>(node->work & 0xFF);
  std::string folder;
  if (was == VNODE_GROUP && node->name) folder = VmgrFolder() + "/" + node->name;
  // Freeing walks a group's snaps only when the node is a group again.
  node->kind = was;
  node->work = 0;
  if (node->file) {
    catalogue::ReleaseCachedSource(node->file->source);
    if (!node->file->vault_source.empty()) catalogue::ReleaseCachedSource(node->file->vault_source);
    VFile_Free(node->file, true);
  } else {
    VNode_Delete(node);
  }
  if (!folder.empty()) MoveToTrash(folder);
}

int SnapWork_ConvertScan(CSnapCenter* centre, VNode* node) {
  if (!centre || !node || centre->result_state != RESULT_CONVERT || !node->file) return -1;
  VFile* view = node->file;
  std::vector<VNode*> kept;
  for (int32_t i = 0; i < view->count; ++i) {
    if (centre->stop.load()) break;
    VNode* file = view->result_nodes[static_cast<size_t>(i)];
    if (!file || !file->name || IsTargetType(file->name, centre->convert_target)) continue;
    char path[1024];
    // Pictures inside databases, archives and the vault cannot be converted in place.
    bool convertible = catalogue::SnapNodePathInto(file, path, sizeof path) && path[0] != '<' &&
                       !IsVaultPath(path) && centre->converter;
    std::string made = convertible ? centre->converter(centre->convert_target, path) : std::string();
    if (!made.empty() && made.find('.') != std::string::npos) kept.push_back(file);
  }
  view->result_nodes = kept;
  view->result_order.resize(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) view->result_order[i] = static_cast<uint32_t>(i);
  view->count = static_cast<int32_t>(kept.size());
  return view->count;
}

VNode* SnapWork_ListArchive(VNode* node, CSnapCenter* centre) {
  if (!node || !node->file) return nullptr;
  VFile* catalogue = node->file;
  std::unique_ptr<catalogue::CArchiveHandle> handle(reinterpret_cast<catalogue::CArchiveHandle*>(node->mark));
  node->mark = 0;
  if (!handle) return nullptr;
  VFile_SetProgress(catalogue, 5, SnapProgressHook);
  VFile_SetFilter(IsPictureFilter);
  catalogue->count = 1;
  long listed = handle->ListItems(catalogue, ListArchiveItem);
  handle.reset();
  catalogue->records = catalogue->count;
  VFile_SetFilter(nullptr);
  bool ok = listed >= 0 && node->child;
  if (ok) {
    catalogue->loaded = 1;
    VFile_Compact(catalogue);
    ok = VFile_Export(node, catalogue->path.c_str(), nullptr) == 0;
  }
  while (node->child) VNode_Delete(node->child);
  if (ok) ok = VFile_OpenAndLoad(catalogue, catalogue->path.c_str()) == 0;
  ClearProgress();
  if (!ok) return nullptr;
  VFile_StripArchiveIndex(catalogue);
  VFile_RecountUp(catalogue);
  if (centre) centre->RefreshGallery(node, true);
  return node;
}

int SnapWork_Run(CSnapCenter* centre, VNode* node) {
  if (!node) return -1;
  uint32_t kind = node->work >> 8;
  uint8_t was = static_cast<uint8_t>(node->work & 0xFF);
  int result = -1;
  switch (kind) {
    case SNAPWORK_LOAD: result = SnapWork_Load(centre, node) ? 1 : 0; break;
    case SNAPWORK_FILL_DATABASE: result = SnapWork_FillDatabase(node, centre) ? 1 : 0; break;
    case SNAPWORK_BUILD_FROM_FOLDER: result = SnapWork_BuildFromFolder(node, centre) ? 1 : 0; break;
    case SNAPWORK_DELETE:
      // Released first: once freed, the node's address may come back for a new job.
      if (centre) centre->ReleaseJob(node);
      SnapWork_Delete(node);
      return 1;  // the node is gone
    case SNAPWORK_FIND_DUPLICATES: result = SnapWork_FindDuplicates(centre, node); break;
    case SNAPWORK_CONVERT: result = SnapWork_ConvertScan(centre, node); break;
    case SNAPWORK_LIST_ARCHIVE: result = SnapWork_ListArchive(node, centre) ? 1 : 0; break;
    default: break;
  }
  node->kind = was;
  node->work = 0;
  // Last: until here the job's own node and the snaps it read must look busy to the commands.
  if (centre) centre->ReleaseJob(node);
  return result;
}

class CSnapWorker::Handler : public UIHandler {
 public:
  explicit Handler(CSnapWorker* owner) : owner_(owner) {}
  int onmessage(std::uint32_t id, MsgParam, MsgParam) override {
    if (id != kMsgRunQueue) return 0;
    // Cleared before taking nodes: a node queued from now on brings a new kick.
    owner_->kick_waiting_.store(false);
    while (VNode* node = owner_->centre_->NextWork()) {
      uint32_t kind = node->work >> 8;
      void* item = node->handle;
      int result = SnapWork_Run(owner_->centre_, node);
      if (done) done(kind == SNAPWORK_DELETE ? nullptr : node, item, kind, result);
    }
    if (!owner_->kick_waiting_.load() && idle) idle();
    return 0;
  }
  JobDone done;
  Idle idle;

 private:
  CSnapWorker* owner_;
};

CSnapWorker::CSnapWorker(CSnapCenter* centre, JobDone done, Idle idle)
    : centre_(centre), handler_(std::make_unique<Handler>(this)), looper_(std::make_unique<UILooper>(100)) {
  handler_->done = std::move(done);
  handler_->idle = std::move(idle);
  looper_->handler = handler_.get();
}

CSnapWorker::~CSnapWorker() { Stop(); }

void CSnapWorker::Start() { looper_->start(); }

void CSnapWorker::Kick() {
  if (kick_waiting_.exchange(true)) return;
  TMSGArgs args;
  args.id = kMsgRunQueue;
  if (looper_->post(&args) != 0) kick_waiting_.store(false);
}

void CSnapWorker::Stop() {
  if (looper_) looper_->stop();
}
