#pragma once
// A grid of picture cells over a list that only the owner knows: the grid asks for each
// visible cell's text and picture path, keeps a bounded cache of decoded thumbnails, and lets
// a worker thread decode the missing ones through its loading operations.
//
// Notifications: "itemselect" (wParam the previous index, lParam the new one, -1 for none),
// "itemexpand" (a double click: wParam the index, lParam 0), "itemcheck" (wParam the index,
// lParam 1 checked / 0 unchecked), "itemsubhit" (the small button in a cell's corner: wParam
// the index).
//
// Threads: the grid belongs to the user-interface thread. The UIThread_ operations are the
// worker's: they touch only the request and the cache, under the grid's lock, and ask the
// user-interface thread to repaint.
#include <QPointer>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/canvas.h"
#include "netenginer/types.h"
#include "platform/ui/control.h"

class QWidget;

namespace DuiLib {

class ThumbGridWidget;

// What the grid asks of its owner.
class IImageCacheCallbackUI {
 public:
  virtual ~IImageCacheCallbackUI() = default;
  // Worker thread: the thumbnail of `path` fitted into width x height, with the picture's own
  // size; null when it does not decode.
  virtual std::unique_ptr<tess::Canvas> LoadImage(int index, const std::string& path, int width, int height,
                                                  int* picture_width, int* picture_height) = 0;
  // The picture paths of the cells first..last (inclusive).
  virtual void FillPaths(int first, int last, std::vector<std::string>& paths) = 0;
  // Asks the worker to run the grid's loading operations with these two values.
  virtual void PostRequest(MsgParam p1, MsgParam p2) = 0;
  // How many thumbnails the grid keeps.
  virtual int GetLimit() = 0;
};

class IThumbTextCallbackUI {
 public:
  virtual ~IThumbTextCallbackUI() = default;
  virtual std::string GetItemText(int index) = 0;
};

// The cell sizes of a grid ("layout\ThumbList.xml"):
//   <ThumbTemplate textheight="18" padding="8">
//     <Mode index="0" width="120" height="90"/>
//   </ThumbTemplate>
class CThumbExHelper {
 public:
  bool build(const char* entry);
  // The thumbnail size of a mode; false when the template has no such mode.
  bool GetImageSize(int mode, int* width, int* height) const;
  void select(int mode) { mode_ = mode; }
  int mode() const { return mode_; }
  int text_height() const { return text_height_; }
  int padding() const { return padding_; }

 private:
  struct Mode {
    int index, width, height;
  };
  std::vector<Mode> modes_;
  int mode_ = 0;
  int text_height_ = 18;
  int padding_ = 8;
};

class CThumbExUI : public CControlUI {
 public:
  CThumbExUI();
  ~CThumbExUI() override;
  const char* GetClass() const override { return "ThumbEx"; }
  void SetAttribute(std::string_view name, std::string_view value) override;

  void SetImageCacheCallback(IImageCacheCallbackUI* callback) { cache_callback_ = callback; }
  void SetTextCallback(IThumbTextCallbackUI* callback) { text_callback_ = callback; }

  // A new count: every cell loads again.
  void SetItemCount(int count);
  int GetItemCount() const { return count_; }
  // The thumbnail size (the cells grow by the padding and the text line).
  void SetThumbSize(int width, int height);
  int ThumbWidth() const { return thumb_w_; }
  int ThumbHeight() const { return thumb_h_; }
  void SetCellLayout(int text_height, int padding);
  // The opaque background colour 0xAARRGGBB.
  std::uint32_t GetBkColour() const { return bk_colour_; }

  int GetCurSel() const { return selected_; }
  // Selects a cell and scrolls it into sight; "itemselect" only with `notify`.
  void SelectItem(int index, bool notify = true);
  void ShowCheckBoxes(bool show);
  bool CheckBoxesShown() const { return checks_shown_; }
  void CheckItem(int index, bool checked);
  bool IsItemChecked(int index) const;
  void CheckAll();
  void UncheckAll();
  // The picture size of a decoded cell (0 x 0 before it decoded).
  SIZE GetItemOrigResolution(int index) const;

  // Where cell `index` lies in the grid's widget, and the cell under a point of it (-1: none).
  RECT GetCellRect(int index) const;
  int HitCell(int x, int y) const;
  // What a click, a double click or a click on the check box or the corner button does.
  void ClickCell(int index);
  void DoubleClickCell(int index);
  void ClickCheck(int index);
  void ClickSub(int index);
  // The cells shown now; first > last when none.
  void VisibleRange(int* first, int* last) const;
  // Thumbnails held now.
  int CachedCount() const;
  bool IsCached(int index) const;

  // Worker thread.
  void UIThread_BeginImageLoop(MsgParam p1, MsgParam p2);
  void UIThread_ProcessOneImage();
  // True when the loop has nothing left to decode.
  bool UIThread_EndImageLoop();
  // Forgets every thumbnail of `path` or below it.
  void UIThread_ReclaimImages(const std::string& path);

  // User-interface thread: the painting and scrolling side.
  void Paint(QWidget* on);
  void Relayout();
  // Asks for the visible cells that have no thumbnail yet.
  void RequestVisible();

 private:
  struct Entry {
    std::string path;
    std::unique_ptr<tess::Canvas> image;
    int width = 0, height = 0;  // the picture's own size
  };
  struct Request {
    std::uint64_t generation = 0;
    std::vector<std::pair<int, std::string>> items;  // index, path
  };
  void Evict(int first, int last);  // under lock_
  void Repaint();
  int Columns() const;
  int CellW() const { return thumb_w_ + padding_; }
  int CellH() const { return thumb_h_ + padding_ + text_h_; }

  ThumbGridWidget* grid_;
  IImageCacheCallbackUI* cache_callback_ = nullptr;
  IThumbTextCallbackUI* text_callback_ = nullptr;
  int count_ = 0;
  int thumb_w_ = 120, thumb_h_ = 90, text_h_ = 18, padding_ = 8;
  int selected_ = -1;
  bool checks_shown_ = false;
  std::vector<bool> checked_;
  std::uint32_t bk_colour_ = 0xFFFFFFFF;

  mutable std::mutex lock_;
  std::uint64_t generation_ = 0;              // under lock_
  std::unordered_map<int, Entry> cache_;      // under lock_
  Request pending_;                           // under lock_: the newest request
  std::uint64_t serial_ = 0;                  // user-interface thread
  // Worker thread: the loop in progress.
  Request loop_;
  size_t loop_at_ = 0;
};

}  // namespace DuiLib
