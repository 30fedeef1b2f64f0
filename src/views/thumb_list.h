#pragma once
// CThumbList: thumbnails of the tree's current files. A private worker decodes them; edit
// mode adds check boxes; picking a cell reports its size and path; a double click opens the
// viewer on top, and the viewer walks the same list through IStrIterator.
//
// Threads: the list belongs to the user-interface thread. Its worker decodes the thumbnails of
// paths the list copied for it (it never reads the file list), with helper threads of its own
// while a range holds more than one picture (as many as the process has cores, at most
// kThumbDecoders); each decode takes one of the list's ImageViews for its time. The decoded
// pictures stay held (sources_) across size switches and lists. The list holds its worker (and
// so its helpers) while it swaps the source, resets the cells or resizes the thumbnails.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "imaging/image_view.h"
#include "imaging/thumb_sources.h"
#include "netenginer/loop_inbox.h"
#include "netenginer/message_loop.h"
#include "platform/ui/iterators.h"
#include "platform/ui/list_callback.h"
#include "platform/ui/thumb_ex.h"
#include "views/snap_tree.h"

class UILooper;
class CImageWindowUI;

inline constexpr std::uint32_t kThumbMsgLoad = 0;
inline constexpr std::uint32_t kThumbMsgReclaim = 1;
// Thumbnails the list keeps decoded.
inline constexpr int kThumbCacheLimit = 100;
// Most threads that decode thumbnails at once, and the bytes of decoded pictures held for them.
inline constexpr int kThumbDecoders = 8;
inline constexpr size_t kThumbSourceBytes = size_t{64} << 20;

// The enable bytes of the thumbnail menu: 12 commands and the EditPic text byte.
enum ThumbMenuCommand {
  kThumbSortByName, kThumbSortBySize, kThumbSortByType, kThumbSortByDate, kThumbRenamePic,
  kThumbFormatConvert, kThumbFormatConvertBmp, kThumbCopyPic, kThumbDeletePic, kThumbEditPic,
  kThumbSelectAll, kThumbUnselectAll, kThumbEditText, kThumbMenuBytes
};

class CThumbList : public DuiLib::CThumbExUI,
                   public DuiLib::IListCallbackUI,
                   public DuiLib::IImageCacheCallbackUI,
                   public UIHandler,
                   public DuiLib::IStrIterator,
                   public IListReader,
                   public sigc::trackable {
 public:
  CThumbList();
  ~CThumbList() override;
  const char* GetClass() const override { return "ThumbList"; }

  // Starts the worker and the first size mode; called once the list belongs to its window.
  void Init();

  // The caption a cell shows.
  std::string ItemText(int index);
  void GetItemText(DuiLib::CThumbExHelper& cell, int index) override;
  void GetItemImage(DuiLib::CThumbExHelper& cell, int index) override;
  std::unique_ptr<DuiLib::ThumbImage> LoadImage(const char* path, int width, int height) override;
  void FillPaths(int first, int last, std::vector<std::string>* paths) override;
  void PostRequest(std::uintptr_t first, std::uintptr_t last) override;
  int GetLimit() override { return kThumbCacheLimit; }
  // True once the cell's thumbnail was made.
  bool IsCached(int index);

  // The worker's messages (worker thread).
  int onmessage(std::uint32_t id, MsgParam p1, MsgParam p2) override;

  const char* Current() override;
  const char* Next() override;
  const char* Prev() override;
  const char* First() override;
  const char* Last() override;
  int CurrentIndex() const { return current_; }

  void PauseReading() override;
  void ResumeReading() override;

  void SetSizeMode(int mode);
  void ToggleEditMode();
  bool InEditMode() const { return edit_; }
  // The menu's enable bytes for the current state.
  void MenuState(uint8_t bytes[kThumbMenuBytes]);
  // Where the viewer opens: the list widened by 100 pixels each side, held on the desktop.
  static DuiLib::RECT ViewerRect(const DuiLib::RECT& list_on_screen, DuiLib::SIZE desktop);
  void OpenViewer(int index, bool slideshow);
  CImageWindowUI* Viewer() const { return viewer_.get(); }
  DuiLib::IFileIterator* Source() const { return source_; }

 private:
  void ConnectSignals();
  void OnSource(DuiLib::IFileIterator* source, VNode* node, int option);
  void OnRefresh();
  void ShowInfo(int index);
  void OnSubHit(int index);
  void CheckFromSource();
  bool IsLink(int index);

  DuiLib::IFileIterator* source_ = nullptr;
  // Makes the missing pictures of the worker's range, on the worker and its helpers.
  void MakeImages();
  tess::ImageView* TakeView();
  void GiveBackView(tess::ImageView* view);

  std::unique_ptr<UILooper> worker_;
  // One view per decoding thread; a decode takes a free one (views_lock_).
  std::vector<std::unique_ptr<tess::ImageView>> views_;
  std::mutex views_lock_;
  std::vector<tess::ImageView*> free_views_;
  int box_width_ = 0, box_height_ = 0;  // the largest thumbnail of the cell template
  tess::ThumbSourceCache sources_{kThumbSourceBytes};
  bool edit_ = false;
  int current_ = 0;
  std::string current_path_;
  std::string fake_name_;
  std::unique_ptr<CImageWindowUI> viewer_;
  std::vector<sigc::connection> connections_;
  int paused_ = 0;
  // Load and reclaim messages posted so far: a loop yields once a newer one exists.
  std::atomic<uint64_t> posted_{0};
  // Folders whose thumbnails the worker is to let go, handed to it here; its message only
  // wakes it, so no path is owned by a message.
  LoopInbox<std::string> reclaims_;
  bool started_ = false;
};
