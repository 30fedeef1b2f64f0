/*
 * Runs the thumbnail list behind the grid: captions and paths come from the current file source,
 * and the thumbnails are decoded on a private worker thread that Init creates. The grid's
 * PostRequest posts a load message, and onmessage opens the grid's loop. MakeImages then splits
 * the decodes between the worker and helper threads, each of which borrows one ImageView per
 * picture. Anything that swaps the source, resets the cells or resizes the views runs between
 * PauseReading and ResumeReading, which nest by count. Folder reclaims wait in an inbox, and their
 * message only wakes the worker. The viewer walks the same list through current_.
 */
#include "views/thumb_list.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "catalogue/catalogue_options.h"
#include "catalogue/virtual_path.h"
#include "imaging/overlay.h"
#include "imaging/picture_draw.h"
#include "netenginer/dbg_log.h"
#include "netenginer/ui_looper.h"
#include "platform/os/cpu_cores.h"
#include "platform/os/shell_utils.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/window.h"
#include "views/global_signals.h"
#include "views/image_window.h"
#include "views/msg_box.h"

using namespace DuiLib;

namespace {

constexpr const char* kCellTemplate = "layout\\ThumbList.xml";
constexpr const char* kNoFile = "<[*]>";
// The background around a thumbnail, as the grid's cells are painted (0xRRGGBB).
constexpr uint32_t kThumbBackground = 0xF0F0F0;

}  // namespace

CThumbList::CThumbList() {
  SetName("ThumbList");
  SetItemCallback(this);
  SetIImageCacheCallbackUI(this);
  // One view per decoding thread, clamped to 1..kThumbDecoders: 4 usable cores give 4 views, and 0
  // reported cores still gives 1.
  const int decoders = std::clamp(UsableCpuCores(), 1, kThumbDecoders);
  for (int i = 0; i < decoders; ++i) {
    views_.push_back(std::make_unique<tess::ImageView>());
    tess::ImageView_Init(*views_.back());
    free_views_.push_back(views_.back().get());
  }
  Helper().build(kCellTemplate);
  // Stops at the first mode the template rejects, so modes are read from 0 upwards without gaps;
  // modes of 120x90 and 200x150 give a 200x150 box, which LoadImage uses for every held picture.
  for (int mode = 0, w = 0, h = 0; Helper().GetImageSize(mode, &w, &h); ++mode) {
    box_width_ = std::max(box_width_, w);
    box_height_ = std::max(box_height_, h);
  }
  const char* fake = CPacketUI::GetString("ImageThumb\\fakename");
  fake_name_ = fake ? fake : "";
  ConnectSignals();
}

CThumbList::~CThumbList() {
  DbgLog(5, "Thumb Stop -b\n");
  // The worker, and with it any decode, ends before the signals, the source and the views below go
  // away.
  if (worker_) worker_->stop();
  worker_.reset();
  DbgLog(5, "Thumb Stop -a\n");
  for (sigc::connection& c : connections_) c.disconnect();
  // A tree that outlives the list no longer holds it off.
  if (auto* tree = dynamic_cast<CSnapTree*>(source_)) tree->SetReader(nullptr);
  source_ = nullptr;
  viewer_.reset();
  for (auto& view : views_) {
    tess::ImageView_Teardown(*view);
    tess::ImageView_Free(*view);
  }
}

void CThumbList::Init() {
  // Only the first call counts. Before it there is no worker, so PostRequest and reclaims do
  // nothing; the notifications are wired only when the owning window is found.
  if (started_) return;
  started_ = true;
  worker_ = std::make_unique<UILooper>(100);
  worker_->handler = this;
  worker_->start();
  SetSizeMode(0);
  CPaintManagerUI* manager = GetManager();
  WindowImplBase* window = manager ? FindWindowByHandle(manager->GetPaintWindow()) : nullptr;
  if (!window) return;
  const std::string& me = CControlUI::GetName();
  window->OnNotify(me, "itemexpand", [this](TNotifyUI& msg) { OpenViewer(int(msg.wParam), msg.lParam != 0); });
  window->OnNotify(me, "itemselect", [this](TNotifyUI& msg) { ShowInfo(int(msg.wParam)); });
  window->OnNotify(me, "itemcheck", [this](TNotifyUI& msg) {
    if (source_) source_->SetChecked(int(msg.wParam), msg.lParam != 0);
  });
  window->OnNotify(me, "itemsubhit", [this](TNotifyUI& msg) { OnSubHit(int(msg.wParam)); });
}

void CThumbList::ConnectSignals() {
  connections_.push_back(SigThumbSource.connect([this](IFileIterator* it, VNode* node, int option) { OnSource(it, node, option); }));
  connections_.push_back(SigThumbSizeMode.connect([this](int mode) { SetSizeMode(mode); }));
  connections_.push_back(SigFindThumb.connect([this](const char* text) {
    if (!source_) return;
    // Searches onward from the current selection; -1 means no match and shows a hint, falling back
    // to a plain "%s" format when the skin lacks one.
    int at = source_->FindNext(text, GetCurSel());
    if (at == -1) {
      const char* format = CPacketUI::GetString("ImageThumb\\FindNone");
      ShowMessageBox(kMsgHint, 0, FormatText(format ? format : "%s", text ? text : "").c_str());
      return;
    }
    SelectItem(at);
    ShowInfo(at);
  }));
  connections_.push_back(SigPlayPic.connect([this] { OpenViewer(0, true); }));
  connections_.push_back(SigRefreshThumbs.connect([this] { OnRefresh(); }));
  connections_.push_back(SigSortPic.connect([this](const SortSpec& spec) {
    if (!source_) return;
    // The highlight stays on its picture, wherever the order puts it.
    const int selected = GetCurSel();
    const std::string picture = selected >= 0 ? source_->GetPath(selected) : "";
    // The worker reads paths through FillPaths, so it is held while the order changes; a sort
    // keeps the count, so only the selection must follow its picture.
    PauseReading();
    source_->Sort(spec);
    for (int i = 0; selected >= 0 && i < GetItemCount(); ++i)
      if (picture == source_->GetPath(i)) {
        SelectItem(i);
        break;
      }
    ResumeReading();
  }));
  connections_.push_back(SigEditPic.connect([this] { ToggleEditMode(); }));
  connections_.push_back(SigSelectAllPic.connect([this](bool all) {
    if (all) CheckAll();
    else UncheckAll();
    // Both the grid's marks and the source's own checked state change, so the two agree.
    for (int i = 0; source_ && i < GetItemCount(); ++i) source_->SetChecked(i, all);
  }));
  connections_.push_back(SigThumbMenuState.connect([this]() -> uint8_t* {
    // A single buffer is refilled on every call, so the returned bytes hold only until the next
    // emit.
    static uint8_t state[kThumbMenuBytes];
    MenuState(state);
    return state;
  }));
  connections_.push_back(SigSetEditMode.connect([this](bool on) {
    if (on) {
      // Clearing edit_ first lets ToggleEditMode switch it on, yet only when the source is
      // writable; turning off toggles only if edit mode is on.
      edit_ = false;
      ToggleEditMode();
    } else if (edit_) {
      ToggleEditMode();
    }
  }));
  connections_.push_back(SigReclaimThumbs.connect([this](const char* path) {
    if (!worker_ || !path) return;
    reclaims_.Push(path, [this] {
      TMSGArgs args;
      args.id = kThumbMsgReclaim;
      // Counting the post makes a running load loop see that a newer message exists.
      posted_.fetch_add(1);
      return worker_->post(&args) == 0;
    });
  }));
}

void CThumbList::PauseReading() {
  // Only the first pause suspends and only the last resume resumes: Pause, Pause, Resume leaves
  // the worker held. A resume with nothing paused is ignored.
  if (worker_ && paused_++ == 0) worker_->suspend();
}

void CThumbList::ResumeReading() {
  if (worker_ && paused_ > 0 && --paused_ == 0) worker_->resume();
}

void CThumbList::OnSource(IFileIterator* source, VNode* node, int option) {
  PauseReading();
  // The old tree lets go of the list only when the source really changes; re-selecting the same
  // tree keeps its reader.
  if (auto* tree = dynamic_cast<CSnapTree*>(source_); tree && source_ != source) tree->SetReader(nullptr);
  source_ = source;
  int count = source_ ? source_->Load(node, option) : 0;
  if (auto* tree = dynamic_cast<CSnapTree*>(source_)) tree->SetReader(this);
  SetItemCount(count);
  // No cell of the new list is highlighted: the old one's index names another picture here.
  SelectItem(-1);
  // The viewer may be showing the old list: its index stays inside the new one.
  current_ = std::clamp(current_, 0, std::max(0, count - 1));
  // The status line spoke of a picture of the old list.
  SigThumbInfo.emit(" ");
  edit_ = false;
  ShowCheckMarks(false);
  ResumeReading();
}

void CThumbList::OnRefresh() {
  PauseReading();
  // Resetting the count to itself makes every cell load again, now from the files rather than the
  // held pictures.
  sources_.Clear();  // the files changed
  SetItemCount(GetItemCount());
  ReloadPictures();
  ResumeReading();
  if (edit_) CheckFromSource();
}

void CThumbList::CheckFromSource() {
  for (int i = 0; source_ && i < GetItemCount(); ++i) SetCheck(i, source_->IsChecked(i));
}

void CThumbList::SetSizeMode(int mode) {
  int w = 0, h = 0;
  // An unknown mode changes nothing. Otherwise each view is rebuilt at the new size while the
  // worker is held, so no decode uses a view during its teardown.
  if (!Helper().GetImageSize(mode, &w, &h)) return;
  PauseReading();
  uint32_t frame = uint32_t(CPacketUI::GetDigital("ImageThumb\\FrameColor")) & 0xFFFFFF;
  for (auto& view : views_) {
    tess::ImageView_Teardown(*view);
    tess::ImageView_Setup(*view, w, h, frame, kThumbBackground);
  }
  Helper().select(mode);
  ApplySizeMode();
  ResumeReading();
}

void CThumbList::ToggleEditMode() {
  // Entering edit mode needs a writable source; leaving is always allowed.
  if (!edit_ && (!source_ || source_->IsReadOnly())) return;
  edit_ = !edit_;
  ShowCheckMarks(edit_);
  if (edit_) CheckFromSource();
}

void CThumbList::MenuState(uint8_t bytes[kThumbMenuBytes]) {
  bool read_only = source_ && source_->IsReadOnly();
  bool edit = edit_ && !read_only;
  static constexpr uint8_t kBrowse[kThumbMenuBytes] = {1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  // Edit mode enables every byte and browsing uses the fixed set; a read-only source still clears
  // the EditPic byte either way.
  if (edit) std::fill(bytes, bytes + kThumbMenuBytes, uint8_t(1));
  else std::copy(kBrowse, kBrowse + kThumbMenuBytes, bytes);
  if (read_only) bytes[kThumbEditPic] = 0;
}

std::string CThumbList::ItemText(int index) {
  const char* name = source_ ? source_->GetName(index) : nullptr;
  if (!name) return "";
  // The marker name that FillPaths hands out without a source shows the skin's fake name instead.
  if (std::strcmp(name, kNoFile) == 0) return fake_name_;
  // Names are cut to 20 characters; if shortening yields nothing, the full name is shown.
  const char* shortened = ShortenName(name, 20, true, NameUnit::kCharacters);
  return shortened ? shortened : name;
}

void CThumbList::GetItemText(CThumbExHelper& cell, int index) { cell.SetText(ItemText(index).c_str()); }

void CThumbList::GetItemImage(CThumbExHelper& cell, int index) {
  if (index < 0 || index >= GetItemCount() || !source_) return;
  cell.SetImage(source_->GetPath(index), GetCheck(index));
}

bool CThumbList::IsCached(int index) {
  int w = 0, h = 0;
  return GetItemOrigResolution(index, &w, &h);
}

void CThumbList::FillPaths(int first, int last, std::vector<std::string>* paths) {
  // The worker reads the list here; every change of the list holds the worker first.
  for (int i = first; i <= last; ++i) paths->push_back(source_ ? source_->GetPath(i) : kNoFile);
}

std::unique_ptr<ThumbImage> CThumbList::LoadImage(const char* path, int, int) {
  // Only the cover text of a gallery entry starts so: a file's path starts with its source.
  std::string name = path ? path : "";
  // The size arguments are ignored: held pictures are fitted to the largest box, so one decode
  // serves every size mode.
  bool gallery = name.rfind("cover=(", 0) == 0 && name.find("<overlay=(") != std::string::npos;
  int w = 0, h = 0;
  tess::ImageView* view = TakeView();
  std::unique_ptr<tess::Canvas> canvas =
      gallery ? tess::ImageView_MakeOverlayThumb(*view, name, gallery, w, h)
              : tess::ImageView_MakeHeldThumb(*view, sources_, name, box_width_, box_height_, w, h);
  // The view goes back before any early return, so the pool stays whole even when a picture fails
  // to decode.
  GiveBackView(view);
  if (!canvas || canvas->empty()) return nullptr;
  auto image = std::make_unique<ThumbImage>();
  image->width = canvas->width();
  image->height = canvas->height();
  image->orig_width = w;
  image->orig_height = h;
  // The thumbnail is opaque: GDI-style drawing leaves alpha 0, which the grid would blend away.
  image->pixels.assign(canvas->data(), canvas->data() + size_t(image->width) * size_t(image->height));
  for (uint32_t& p : image->pixels) p |= 0xFF000000u;
  return image;
}

void CThumbList::PostRequest(std::uintptr_t p1, std::uintptr_t p2) {
  // Before Init there is no worker and the grid's request is dropped.
  if (!worker_) return;
  TMSGArgs args;
  args.id = kThumbMsgLoad;
  args.p1 = p1;
  args.p2 = p2;
  posted_.fetch_add(1);
  worker_->post(&args);
}

int CThumbList::onmessage(std::uint32_t id, MsgParam p1, MsgParam p2) {
  if (id == kThumbMsgReclaim) {
    // Take empties the inbox, so one message serves every path pushed before it; both the grid's
    // thumbnails and the held pictures under each path go.
    for (const std::string& path : reclaims_.Take()) {
      UIThread_ReclaimImages(path.c_str());
      sources_.DropUnder(path);
    }
  } else if (id == kThumbMsgLoad) {
    // Snapshot of the posts so far: the loop yields only while it is unfinished, a message waits
    // and nothing was posted here since this snapshot.
    uint64_t mine = posted_.load();
    UIThread_BeginImageLoop(p1, p2);
    MakeImages();
    // Any waiting message (a newer request, a reclaim, the list's pause) is taken after the
    // current pictures. Unless a newer request follows, the grid asks again for the rest.
    if (!UIThread_EndImageLoop() && worker_->pending() && posted_.load() == mine) UIThread_YieldImageLoop();
  }
  return 0;
}

void CThumbList::MakeImages() {
  auto make = [this] {
    while (!UIThread_EndImageLoop() && !worker_->pending()) UIThread_ProcessOneImage();
  };
  std::vector<std::thread> helpers;
  // With 8 views and 3 pictures left, two helpers start and the worker itself is the third; with
  // one picture or none, no helper starts.
  const size_t threads = std::min(views_.size(), UIThread_ImagesLeft());
  for (size_t i = 1; i < threads; ++i) helpers.emplace_back(make);
  make();
  // Joining here keeps every helper inside this message, so a pause or teardown never meets a
  // running decode.
  for (std::thread& t : helpers) t.join();
}

tess::ImageView* CThumbList::TakeView() {
  // Every decoding thread gives its view back before it takes another: one is always free.
  std::lock_guard lock(views_lock_);
  tess::ImageView* view = free_views_.back();
  free_views_.pop_back();
  return view;
}

void CThumbList::GiveBackView(tess::ImageView* view) {
  std::lock_guard lock(views_lock_);
  free_views_.push_back(view);
}

void CThumbList::ShowInfo(int index) {
  if (!source_ || index < 0) return;
  SIZE size{};
  GetItemOrigResolution(index, &size.cx, &size.cy);
  std::string path = source_->GetPath(index);
  std::string text = " ";
  // Gallery overlays leave the status line blank; paths that hold the marker below are reduced to
  // their file name.
  if (path.find("<overlay=(") == std::string::npos) {
    path = catalogue::ReadablePicturePath(path);
    if (path.find("[({+})]") != std::string::npos) {
      size_t cut = path.find_last_of("/\\");
      if (cut != std::string::npos) path = path.substr(cut + 1);
    }
    // 2621440 bytes shows as 2.5; damaged pictures use a format without the width and height.
    double megabytes = double(source_->GetSize(index)) / 1048576.0;
    if (IsItemDamaged(index)) {
      const char* format = CPacketUI::GetString("ImageThumb\\DamagedInfo");
      text = FormatText(format ? format : "", megabytes, path);
    } else {
      const char* format = CPacketUI::GetString("ImageThumb\\ImageInfo");
      text = FormatText(format ? format : "", size.cx, size.cy, megabytes, path);
    }
  }
  SigThumbInfo.emit(text.c_str());
}

bool CThumbList::IsLink(int index) {
  const char* name = source_ ? source_->GetName(index) : nullptr;
  // A name counts as a link when it starts with '<' and contains a colon.
  return name && name[0] == '<' && std::strchr(name, ':');
}

void CThumbList::OnSubHit(int index) {
  if (!source_ || GetItemCount() == 0) return;
  const char* name = source_->GetName(index);
  if (!name) return;
  // Links open their snap folder by name; pictures open the folder of their path.
  if (IsLink(index)) SigOpenSnapFolder.emit(name);
  else SigOpenPicFolder.emit(source_->GetPath(index));
}

const char* CThumbList::Current() {
  if (!source_ || current_ < 0 || current_ >= GetItemCount()) return nullptr;
  SelectItem(current_);
  // The path is kept in a member so the returned pointer stays valid until the next step.
  current_path_ = source_->GetPath(current_);
  // The viewer's steps and the slideshow select without a click: the status line follows.
  ShowInfo(current_);
  return current_path_.c_str();
}

const char* CThumbList::Next() {
  // At the last cell nothing moves and the viewer gets null.
  if (current_ + 1 >= GetItemCount()) return nullptr;
  ++current_;
  return Current();
}

const char* CThumbList::Prev() {
  if (current_ - 1 < 0 || GetItemCount() == 0) return nullptr;
  --current_;
  return Current();
}

const char* CThumbList::First() {
  current_ = 0;
  return Current();
}

const char* CThumbList::Last() {
  // On an empty list this gives -1, and Current then returns null.
  current_ = GetItemCount() - 1;
  return Current();
}

RECT CThumbList::ViewerRect(const RECT& list, SIZE desktop) {
  RECT rc{list.left - 100, list.top, list.right + 100, list.bottom};
  rc.left = std::max(rc.left, 0);
  rc.right = std::min(rc.right, desktop.cx - 1);
  // A list at 0..1000 on a 1000-wide desktop widens to -100..1100, is held to 0..999, and being
  // wider than 900 it shrinks to 50..950.
  if (rc.width() > 0.9 * desktop.cx) {
    rc.left = std::max(rc.left, int(0.05 * desktop.cx));
    rc.right = std::min(rc.right, int(0.95 * desktop.cx));
  }
  if (rc.height() > 0.9 * desktop.cy) {
    rc.top = std::max(rc.top, int(0.05 * desktop.cy));
    rc.bottom = std::min(rc.bottom, int(0.95 * desktop.cy));
  }
  return rc;
}

void CThumbList::OpenViewer(int index, bool slideshow) {
  // current_ changes even when no viewer opens, so a later Current starts from the clicked cell.
  current_ = index;
  if (!source_ || GetItemCount() == 0 || IsLink(index)) {
    if (source_ && IsLink(index)) SigOpenSnapLink.emit(source_->GetName(index));
    return;
  }
  CPaintManagerUI* manager = GetManager();
  WindowImplBase* window = manager ? FindWindowByHandle(manager->GetPaintWindow()) : nullptr;
  RECT at = GetPos();
  RECT frame = window ? window->GetWindowRect() : RECT{};
  // The control's position is relative to its window, so the window's origin is added to get
  // screen coordinates.
  RECT on_screen{frame.left + at.left, frame.top + at.top, frame.left + at.right, frame.top + at.bottom};
  RECT rc = ViewerRect(on_screen, CPaintManagerUI::GetDesktopSize());
  // A viewer whose window went (the desktop destroyed it) is made anew.
  if (viewer_ && !viewer_->GetHWND()) viewer_.reset();
  // An existing viewer is reused and only moved, taking the new slideshow flag.
  if (!viewer_) viewer_ = CreateImageWindow(manager ? manager->GetPaintWindow() : 0, rc, this, slideshow);
  else ShowImageWindow(viewer_.get(), rc, slideshow);
}
