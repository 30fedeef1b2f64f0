#include "store/mem_filler.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "netenginer/net_log.h"
#include "platform/os/atomic_file.h"
#include "platform/os/file_move.h"
#include "platform/os/folder_listing.h"
#include "store/save_name.h"

namespace fs = std::filesystem;

namespace {
bool InRange(int slot) { return slot >= 0 && slot < qorMemFile::kSlots; }

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool MakeFolder(const std::string& path, bool parents) {
  if (IsFolder(path)) return true;
  std::error_code ec;
  if (parents) {
    fs::create_directories(path, ec);
  } else {
    fs::create_directory(path, ec);
  }
  return IsFolder(path);
}

// No empty, "." or ".." part: the path is its own lexically normal form.
bool LexicallyNormal(std::string_view path) {
  size_t start = !path.empty() && path.front() == '/' ? 1 : 0;
  for (;;) {
    size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

int ListFolderToList(const char* folder, std::vector<std::string>* list) {
  list->clear();
  return ListSubFolders(folder, list, true, false);
}

qorMemFiller::qorMemFiller(std::shared_ptr<qorMemFile> store)
    : store_(std::move(store)), committer_([this](const DownloadCommitter::File& f) { reportKept(f); }) {
  store_->addObserver(this);
}

qorMemFiller::~qorMemFiller() {
  std::unique_lock<std::mutex> io(lock());
  shutdownLocked(io);
}

void qorMemFiller::shutdown() {
  std::unique_lock<std::mutex> io(lock());
  shutdownLocked(io);
}

void qorMemFiller::shutdownLocked(std::unique_lock<std::mutex>& io) {
  // A file that a close is writing is finished by that close, notice included, before the
  // sink goes.
  written_.wait(io, [this] { return writing_ == 0; });
  if (!attached_) return;
  // A download still being written when the services stop is incomplete: it is removed, not
  // stored.
  for (Record& r : records_) {
    if (r.slot >= 0 && r.state == kRecordOpen) {
      store_->remove(r.slot);
      r = Record{};
    }
  }
  attached_ = false;
  // The files handed over are named and reported while the sink is still there.
  io.unlock();
  committer_.Drain();
  io.lock();
  store_->removeObserver(this);
  sink_ = nullptr;
  NETLOG(3, "~qorMemFiller");
}

void qorMemFiller::reportKept(const DownloadCommitter::File& f) {
  std::lock_guard<std::mutex> io(lock());
  if (f.file.error == 0) {
    char path[kMaxPath + 1] = {};
    f.file.path.copy(path, kMaxPath);
    files_stored_++;
    if (!sink_) return;
    sink_->handlemessage(_DUMP_FILE, reinterpret_cast<MsgParam>(path),
                         static_cast<MsgParam>(std::min<uint64_t>(f.bytes, INT32_MAX)));
    sink_->handlemessage(_DOWNLOAD_KEPT, reinterpret_cast<MsgParam>(f.origin.c_str()), 0);
    return;
  }
  NETLOG(0, "qorMemFiller: " << f.file.path << " not stored : " << std::strerror(f.file.error));
  if (sink_)
    sink_->handlemessage(_DOWNLOAD_KEPT, reinterpret_cast<MsgParam>(f.origin.c_str()),
                         static_cast<MsgParam>(f.file.error));
}

void qorMemFiller::setSink(qorMessager* sink) {
  std::lock_guard<std::mutex> io(lock());
  sink_ = sink;
}

int qorMemFiller::filesStored() {
  std::lock_guard<std::mutex> io(lock());
  return files_stored_;
}

bool qorMemFiller::insideDownloadFolder(const std::string& name) const {
  if (root_.empty()) return false;  // no download folder yet: nowhere is inside it
  auto below_root = [this](const std::string& file) {
    return file.size() > root_.size() && file.compare(0, root_.size(), root_) == 0;
  };
  // The names downloads are given are normal already.
  if (LexicallyNormal(name)) return below_root(name);
  fs::path p(name);
  for (const fs::path& part : p)
    if (part == "..") return false;
  return below_root(p.lexically_normal().string());
}

int qorMemFiller::open(const char* name, int) { return openDownload(name, ""); }

int qorMemFiller::openDownload(const char* name, const char* origin) {
  std::lock_guard<std::mutex> io(lock());
  if (!attached_ || !name || std::strlen(name) > kMaxPath || !insideDownloadFolder(name)) {
    NETLOG(0, "qorMemFiller::open refused " << (name ? name : ""));
    return -1;
  }
  int slot = store_->open(name, kSlotCreateMakingFolder);
  if (InRange(slot)) records_[slot] = Record{slot, kRecordOpen, false, origin ? origin : ""};
  return slot;
}

int qorMemFiller::write(const void* data, uint32_t length, int slot) {
  std::lock_guard<std::mutex> io(lock());
  if (!attached_) return 0;
  int n = store_->write(data, length, slot);
  if (InRange(slot) && records_[slot].slot == slot && static_cast<uint32_t>(n) < length)
    records_[slot].short_write = true;
  return n;
}

// Removes a closed download that cannot go to the committer; its disk write's errno, if one
// failed, goes to `error`. A download's name comes from the committer alone, never from the
// store writing the slot out itself.
void qorMemFiller::dropClosed(int slot, int* error) {
  Record& r = records_[slot];
  // Bytes lost on the way in would leave the file truncated: a disk write that failed while
  // the file was open refused them, else memory ran short. A slot the store would not hand
  // over failed its disk write too.
  if (error) *error = store_->failure(slot);
  NETLOG(0, "qorMemFiller: " << (r.short_write ? "short write" : "disk write failed") << ", file removed");
  store_->remove(slot);
  r = Record{};
}

bool qorMemFiller::close(int slot) { return close(slot, nullptr); }

bool qorMemFiller::close(int slot, int* error) {
  std::unique_lock<std::mutex> io(lock());
  if (error) *error = 0;
  if (!attached_) return false;
  bool accepted = store_->close(slot);
  if (per_folder_ > 0 && ++in_sub_folder_ >= per_folder_ &&
      SaveNameCount() >= static_cast<uint32_t>(per_folder_)) {
    number_++;
    selectSubFolder();
    in_sub_folder_ = 0;
  }
  if (!accepted || !InRange(slot) || records_[slot].slot != slot) return false;
  qorMemFile::Writeout out;
  out.hand_over = true;
  if (records_[slot].short_write || !store_->beginWriteout(slot, &out)) {
    dropClosed(slot, error);
    return false;
  }
  std::string origin = records_[slot].origin;  // the record goes when the store frees the slot
  records_[slot].state = kRecordWritingOut;
  writing_++;
  io.unlock();
  // The disk write, the slow part, holds neither the I/O lock nor the store lock; the slot is
  // this call's alone until endWriteout.
  store_->writeOutside(&out);
  io.lock();
  int result = store_->endWriteout(&out);
  // Only a file with bytes is handed over; an empty download is no stored file.
  bool handed = result >= 0 && out.handed.fd >= 0;
  bool stored = handed;
  if (result < 0 && error) *error = out.written.error;
  if (store_->status(slot) != kSlotFree) store_->remove(slot);  // never leave a slot half-finished
  records_[slot] = Record{};
  io.unlock();
  // The handed file is this call's alone now. It counts as writing until the committer has it,
  // so that a shutdown drains it too.
  if (handed && NameTaken(out.handed.path)) {
    // Said at once where it can be; the committer's rename still never replaces one that a
    // file takes meanwhile.
    ::close(out.handed.fd);
    ::unlink(out.handed.temp.c_str());
    stored = false;
    if (error) *error = EEXIST;
  } else if (handed) {
    committer_.Add({std::move(out.handed), std::move(origin), out.handed_bytes});
  }
  endWriting();
  return stored;
}

// A shutdown that waits for the writes checks the count with the I/O lock held, so the last one
// tells it with the lock held too.
void qorMemFiller::endWriting() {
  if (writing_.fetch_sub(1) != 1) return;
  std::lock_guard<std::mutex> io(lock());
  written_.notify_all();
}

void qorMemFiller::remove(int slot) {
  std::lock_guard<std::mutex> io(lock());
  if (!attached_) return;
  if (InRange(slot) && records_[slot].state == kRecordWritingOut) return;  // its close finishes it
  store_->remove(slot);
  if (InRange(slot)) records_[slot] = Record{};
}

int qorMemFiller::status(int slot) {
  std::lock_guard<std::mutex> io(lock());
  return attached_ ? store_->status(slot) : kSlotFree;
}

void qorMemFiller::flush() { committer_.Drain(); }

void qorMemFiller::notify(int slot, int code, int, const qorMemSlot*) {
  // Only files this writer created are downloads; the cache logs share the store. A slot the
  // store finished or dropped is no longer this writer's.
  if (InRange(slot) && records_[slot].slot == slot && code == kSlotFree) records_[slot] = Record{};
}

bool qorMemFiller::selectSubFolder() {
  path_.resize(folder_len_);
  std::string sub = path_ + "/" + std::to_string(number_);
  if (MakeFolder(sub, false)) {
    path_ = sub;
    SetSaveFolder(sub);
    return true;
  }
  NETLOG(2, "qorMemFiller::capacity fail to create fold " << sub);
  return false;
}

bool qorMemFiller::capacity(const char* folder, int per_folder, bool set) {
  std::lock_guard<std::mutex> io(lock());
  if (!attached_) return false;
  if (set) {
    if (!folder || !*folder || !MakeFolder(folder, true)) return false;
    path_ = folder;
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    folder_len_ = path_.size();
    root_ = fs::path(path_).lexically_normal().string();
    if (root_.back() != '/') root_ += '/';
    std::vector<std::string> names;
    int n = ListFolderToList(path_.c_str(), &names);
    // What downloads that a kill cut short left in the folder's sub-folders.
    for (const std::string& sub : names) tess::RemoveStaleTempFiles(path_ + "/" + sub, false);
    int number = n + 1;
    while (std::find(names.begin(), names.end(), std::to_string(number)) != names.end()) number++;
    number_ = number;
    per_folder_ = per_folder;
  }
  if (folder_len_ == 0) return false;
  return selectSubFolder();
}

std::string qorMemFiller::folder() {
  std::lock_guard<std::mutex> io(lock());
  return per_folder_ == 0 ? std::string() : path_.substr(0, folder_len_);
}
