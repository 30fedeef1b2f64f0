#pragma once
// A grid of thumbnail cells over a scrolling Qt view. The view says how many items there are;
// the item callback gives each visible cell its caption and picture path, and the image-cache
// callback makes the pictures. Pictures are made on the view's worker thread: the grid asks
// for the visible range with PostRequest, and the worker runs the image loop
// (UIThread_BeginImageLoop, UIThread_ProcessOneImage until UIThread_EndImageLoop says done),
// which loads the missing pictures of the range into a cache of GetLimit entries and has the
// grid repaint. Several threads may run UIThread_ProcessOneImage of one loop at once, each
// taking the next missing picture; LoadImage is then called from all of them. The cache holds pictures by their paths, so a cell whose row moves (a list
// shown again with a new first entry) keeps its picture. Notifications: "itemselect" (wParam the new index, lParam the previous),
// "itemexpand" (wParam the index, lParam 0: a double click), "itemcheck" (wParam the index,
// lParam 1 checked or 0) and "itemsubhit" (wParam the index: the cell's folder button).
// User-interface thread only, except the UIThread_ operations (the worker) and the cache.
// The callbacks are set before the worker starts, and the worker stops before the grid goes.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/list_callback.h"

namespace DuiLib {

class ThumbGrid;

// A picture for a cell: 0xAARRGGBB premultiplied pixels, and the size of the original.
struct ThumbImage {
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
  int orig_width = 0;
  int orig_height = 0;
};

class IImageCacheCallbackUI {
 public:
  virtual ~IImageCacheCallbackUI() = default;
  // Worker: the picture of `path` fitted to width x height; null when it cannot be made.
  virtual std::unique_ptr<ThumbImage> LoadImage(const char* path, int width, int height) = 0;
  // Either thread: a picture leaves the cache.
  virtual void ReleaseImage(std::unique_ptr<ThumbImage> image) { (void)image; }
  // Worker: the picture paths of the items first..last (inclusive), in order.
  virtual void FillPaths(int first, int last, std::vector<std::string>* paths) = 0;
  // User-interface thread: hand the range (first, last) to the worker.
  virtual void PostRequest(std::uintptr_t first, std::uintptr_t last) = 0;
  // How many pictures the grid keeps.
  virtual int GetLimit() { return 100; }
};

// The cell template of a grid ("layout\ThumbList.xml"):
//   <ThumbTemplate>
//     <Size mode="0" width="120" height="90" cellwidth="136" cellheight="126"/>
//   </ThumbTemplate>
// and, while a callback runs, what the cell will show.
class CThumbExHelper {
 public:
  bool build(const char* entry);
  // The picture size of a size mode; false when the template has no such mode.
  bool GetImageSize(int mode, int* width, int* height) const;
  bool select(int mode);
  int GetMode() const { return mode_; }
  int CellWidth() const;
  int CellHeight() const;
  int ImageWidth() const;
  int ImageHeight() const;

  void SetText(const char* text) { text_ = text ? text : ""; }
  void SetImage(const char* path, bool checked) {
    path_ = path ? path : "";
    checked_ = checked;
  }
  const std::string& GetText() const { return text_; }
  const std::string& GetImagePath() const { return path_; }
  bool IsChecked() const { return checked_; }

 private:
  struct Mode {
    int width, height, cell_width, cell_height;
  };
  std::map<int, Mode> modes_;
  int mode_ = -1;
  std::string text_, path_;
  bool checked_ = false;
};

class CThumbExUI : public CControlUI {
 public:
  CThumbExUI();
  ~CThumbExUI() override;
  const char* GetClass() const override { return "ThumbEx"; }

  void SetItemCallback(IListCallbackUI* callback) { item_callback_ = callback; }
  void SetIImageCacheCallbackUI(IImageCacheCallbackUI* callback) { cache_callback_ = callback; }
  CThumbExHelper& Helper() { return helper_; }
  // Applies the helper's selected size mode (the cached pictures go).
  void ApplySizeMode();

  // The number of items; the cached pictures stay for the paths the cells show.
  void SetItemCount(int count);
  // Drops the cached pictures: the cells make theirs again (their files changed).
  void ReloadPictures();
  int GetItemCount() const { return count_; }
  bool SelectItem(int index, bool take_focus = false);
  int GetCurSel() const { return selected_; }
  void ShowCheckMarks(bool show);
  bool IsCheckMarksShown() const { return checks_shown_; }
  void CheckAll();
  void UncheckAll();
  bool SetCheck(int index, bool check);
  bool GetCheck(int index) const;
  // The size of the item's original picture, once its thumbnail was made; false before.
  bool GetItemOrigResolution(int index, int* width, int* height);
  // True when the item's picture was tried and could not be made (a damaged picture).
  bool IsItemDamaged(int index);
  // The indexes of the cells in view, first..last (false when none).
  bool GetVisibleRange(int* first, int* last) const;
  // How many pictures the cache holds.
  int GetCachedCount() const;

  // Worker thread.
  void UIThread_BeginImageLoop(std::uintptr_t first, std::uintptr_t last);
  void UIThread_ProcessOneImage();
  bool UIThread_EndImageLoop();
  // Pictures of the loop not yet taken.
  size_t UIThread_ImagesLeft();
  // Ends the loop before its range is done; the grid then asks again for what it still lacks.
  void UIThread_YieldImageLoop();
  void UIThread_ReclaimImages(const char* path);

  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  void OnToolkitMessage(WPARAM wParam) override;

  // What the user's clicks do, for code and tests.
  void ClickItem(int index);
  void DoubleClickItem(int index);
  void ClickCheck(int index);
  void ClickSubButton(int index);

 private:
  friend class ThumbGrid;
  void Repaint();
  // The picture path the item callback gives the cell (user-interface thread).
  std::string PathOf(int index);
  // Asks the loader for the cells in view when the paint found some of them not made.
  void RequestVisible(bool missing);
  void DropCache();
  std::vector<bool> checks_;
  IListCallbackUI* item_callback_ = nullptr;
  IImageCacheCallbackUI* cache_callback_ = nullptr;
  CThumbExHelper helper_;
  ThumbGrid* grid_;
  int count_ = 0;
  int selected_ = -1;
  bool checks_shown_ = false;
  std::pair<int, int> requested_{-1, -1};
  std::atomic<HWND> hwnd_{0};

  // Shared by the worker and the user-interface thread.
  mutable std::mutex cache_mutex_;
  std::map<std::string, std::unique_ptr<ThumbImage>> cache_;  // by picture path
  std::list<std::string> recent_;   // least recently used first
  std::uint64_t generation_ = 0;    // bumped when the pictures go; stale loads are dropped
  int image_width_ = 0, image_height_ = 0;
  // The worker's loop: the pictures still to make, taken by the worker and its helpers.
  std::vector<std::string> todo_;
  std::uint64_t loop_generation_ = 0;
};

}  // namespace DuiLib
