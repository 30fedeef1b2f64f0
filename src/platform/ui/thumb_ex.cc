/*
 * Lays out and paints a scrolling grid of thumbnail cells and keeps a path-keyed,
 * least-recently-used cache of their pictures, which the worker thread fills and the
 * user-interface thread reads, both under cache_mutex_. A paint asks the item callback for each
 * visible cell's caption and path and draws whatever the cache holds. When any visible cell is
 * missing, the paint posts the visible range to the worker. The worker's image loop loads the
 * range's missing paths and posts a repaint for each picture. generation_ lets DropCache
 * invalidate loads already under way, and requested_ keeps one range from being posted on every
 * repaint.
 */
#include "platform/ui/thumb_ex.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QXmlStreamReader>

#include <algorithm>

#include "platform/toolkit/resource_zip.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/window.h"
#include "platform/ui/window_post.h"

namespace DuiLib {
namespace {

// Posted as wParam of WM_TOOLKIT_CONTROL from the worker and read back by OnToolkitMessage on the
// user-interface thread.
constexpr WPARAM kRepaint = 1;
constexpr WPARAM kReclaimed = 2;
constexpr WPARAM kAskAgain = 3;
constexpr int kMark = 16;     // side of a cell's check box and folder button
constexpr int kCaption = 18;  // height of a cell's caption line

}  // namespace

// The previous modes are cleared first, so a failed build leaves no modes and every size getter
// falls back to its default.
bool CThumbExHelper::build(const char* entry) {
  modes_.clear();
  const std::string* xml = entry ? ResourceZip::Global().Find(entry) : nullptr;
  if (!xml) return false;
  QXmlStreamReader reader(QByteArray::fromRawData(xml->data(), qsizetype(xml->size())));
  // The root element must be ThumbTemplate; any other root, or an entry that is not in the zip,
  // fails the build.
  if (!reader.readNextStartElement() || reader.name() != u"ThumbTemplate") return false;
  while (reader.readNextStartElement()) {
    if (reader.name() == u"Size") {
      auto a = reader.attributes();
      // A missing attribute reads as 0, and a repeated mode overwrites the earlier one.
      modes_[a.value("mode").toInt()] = {a.value("width").toInt(), a.value("height").toInt(),
                                         a.value("cellwidth").toInt(), a.value("cellheight").toInt()};
    }
    // Called for every child, Size or not, so its children are skipped and the next read lands on
    // the following sibling.
    reader.skipCurrentElement();
  }
  if (reader.hasError() || modes_.empty()) return false;
  // std::map is ordered, so the mode with the smallest number becomes the selected one.
  mode_ = modes_.begin()->first;
  return true;
}

bool CThumbExHelper::GetImageSize(int mode, int* width, int* height) const {
  auto it = modes_.find(mode);
  if (it == modes_.end()) return false;
  *width = it->second.width;
  *height = it->second.height;
  return true;
}

bool CThumbExHelper::select(int mode) {
  if (!modes_.count(mode)) return false;
  mode_ = mode;
  return true;
}

// These defaults apply whenever mode_ is not a key of modes_, for example before build succeeds.
int CThumbExHelper::CellWidth() const { return modes_.count(mode_) ? modes_.at(mode_).cell_width : 136; }
int CThumbExHelper::CellHeight() const { return modes_.count(mode_) ? modes_.at(mode_).cell_height : 126; }
int CThumbExHelper::ImageWidth() const { return modes_.count(mode_) ? modes_.at(mode_).width : 120; }
int CThumbExHelper::ImageHeight() const { return modes_.count(mode_) ? modes_.at(mode_).height : 90; }

// The scrolling view that lays the cells out and paints them.
class ThumbGrid : public QAbstractScrollArea {
 public:
  explicit ThumbGrid(CThumbExUI* owner) : owner_(owner) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }

  // At least one column, so a viewport narrower than a cell still lays the cells out and nothing
  // divides by zero; a 420-pixel viewport with 136-pixel cells gives 3 columns.
  int Columns() const { return std::max(1, viewport()->width() / owner_->helper_.CellWidth()); }

  QRect CellRect(int index) const {
    int cw = owner_->helper_.CellWidth(), ch = owner_->helper_.CellHeight(), cols = Columns();
    // Viewport coordinates, shifted up by the scroll value: with 3 columns and 136x126 cells,
    // index 7 is column 1, row 2, at x 136 and y 252 minus the scroll.
    return QRect((index % cols) * cw, (index / cols) * ch - verticalScrollBar()->value(), cw, ch);
  }
  QRect CheckRect(int index) const { return QRect(CellRect(index).topLeft() + QPoint(4, 4), QSize(kMark, kMark)); }
  // The folder button sits in the cell's top-right corner and the check box in its top-left, both
  // inset by 4 pixels.
  QRect SubRect(int index) const {
    QRect c = CellRect(index);
    return QRect(c.right() - kMark - 4, c.top() + 4, kMark, kMark);
  }

  int IndexAt(QPoint at) const {
    int cw = owner_->helper_.CellWidth(), ch = owner_->helper_.CellHeight();
    int col = at.x() / cw, row = (at.y() + verticalScrollBar()->value()) / ch;
    // The explicit negative checks are needed because integer division truncates toward zero, so x
    // = -5 would otherwise map to column 0.
    if (col >= Columns() || at.x() < 0 || at.y() < 0) return -1;
    int index = row * Columns() + col;
    // Points in the empty tail of the last row fall past count_ and hit no item.
    return index < owner_->count_ ? index : -1;
  }

  // Covers partly visible rows at both edges: with top 200, cell height 126, viewport height 300
  // and 3 columns, rows 1 to 3 give first 3 and last 11, each clamped to count_ - 1.
  bool Visible(int* first, int* last) const {
    if (owner_->count_ <= 0 || viewport()->height() <= 0) return false;
    int ch = owner_->helper_.CellHeight(), cols = Columns();
    int top = verticalScrollBar()->value();
    *first = std::min(owner_->count_ - 1, (top / ch) * cols);
    *last = std::min(owner_->count_ - 1, ((top + viewport()->height() - 1) / ch + 1) * cols - 1);
    return true;
  }

  void UpdateRange() {
    int cols = Columns(), ch = owner_->helper_.CellHeight();
    // Rows are rounded up, and the scroll range is the content height minus one viewport, never
    // below 0.
    int rows = (owner_->count_ + cols - 1) / cols;
    verticalScrollBar()->setRange(0, std::max(0, rows * ch - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(std::max(1, ch / 4));
  }

 protected:
  // A new width can change the column count and so the content height.
  void resizeEvent(QResizeEvent* event) override {
    UpdateRange();
    QAbstractScrollArea::resizeEvent(event);
  }
  // Nothing is scrolled pixel by pixel: CellRect reads the scroll value, so a repaint is enough.
  void scrollContentsBy(int, int) override { viewport()->update(); }

  void paintEvent(QPaintEvent*) override {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette().base());
    int first, last;
    if (Visible(&first, &last)) {
      bool missing = false;
      // PaintCell is written first so that it still runs for every cell once missing is already
      // true; the reverse order would short-circuit it.
      for (int i = first; i <= last; ++i) missing = !PaintCell(p, i) || missing;
      owner_->RequestVisible(missing);
    }
  }

  void mousePressEvent(QMouseEvent* e) override {
    QPoint at = e->position().toPoint();
    int index = IndexAt(at);
    if (index < 0 || e->button() != Qt::LeftButton) return;
    // The check box is tested before the folder button, and only while the marks are shown; a hit
    // on neither selects the item.
    if (owner_->checks_shown_ && CheckRect(index).contains(at)) owner_->ClickCheck(index);
    else if (SubRect(index).contains(at)) owner_->ClickSubButton(index);
    else owner_->ClickItem(index);
  }
  // Home and End go to the first and the last row; the scroll area pages and steps by itself.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Home) verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    else if (e->key() == Qt::Key_End) verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    else QAbstractScrollArea::keyPressEvent(e);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    int index = IndexAt(e->position().toPoint());
    if (index >= 0) owner_->DoubleClickItem(index);
  }

 private:
  // Returns whether the cache holds the cell's picture (made, or kept as none).
  bool PaintCell(QPainter& p, int index) {
    CThumbExHelper& cell = owner_->helper_;
    // Reset before the callbacks so that a callback that sets nothing leaves the cell blank
    // instead of showing the previous cell's text or path.
    cell.SetText("");
    cell.SetImage("", false);
    if (IListCallbackUI* callback = owner_->item_callback_) {
      callback->GetItemText(cell, index);
      callback->GetItemImage(cell, index);
    }
    QRect r = CellRect(index);
    if (index == owner_->selected_) p.fillRect(r.adjusted(1, 1, -1, -1), palette().highlight().color().lighter(160));
    QRect picture(r.left() + (r.width() - cell.ImageWidth()) / 2, r.top() + 4, cell.ImageWidth(), cell.ImageHeight());
    bool drawn = false;
    bool cached;
    {
      // The worker writes cache_ from its own thread; the lock is held for the whole lookup and
      // draw.
      std::lock_guard<std::mutex> lock(owner_->cache_mutex_);
      auto it = owner_->cache_.find(cell.GetImagePath());
      cached = it != owner_->cache_.end();
      if (cached) {
        // Moves the path to the back of recent_, which marks it as most recently used.
        owner_->recent_.remove(it->first);
        owner_->recent_.push_back(it->first);
        // A null entry, which marks a picture that could not be made, or a picture of zero size is
        // not drawn but still counts as cached.
        if (const ThumbImage* t = it->second.get(); t && t->width > 0 && t->height > 0) {
          // This QImage wraps the cached pixels without copying them, so it is drawn before the
          // lock is released and the worker cannot free them while it is in use.
          QImage image(reinterpret_cast<const uchar*>(t->pixels.data()), t->width, t->height, t->width * 4,
                       QImage::Format_ARGB32_Premultiplied);
          // A picture smaller than its slot is centred within it.
          QPoint at(picture.left() + (picture.width() - t->width) / 2, picture.top() + (picture.height() - t->height) / 2);
          p.drawImage(at, image);
          drawn = true;
        }
      }
    }
    // Placeholder for a cell whose picture is not loaded, is damaged or is empty.
    if (!drawn) p.fillRect(picture, palette().alternateBase());
    QRect caption(r.left() + 2, picture.bottom() + 2, r.width() - 4, kCaption);
    p.setPen(palette().text().color());
    p.drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter,
               p.fontMetrics().elidedText(QString::fromUtf8(cell.GetText().c_str()), Qt::ElideMiddle, caption.width()));
    if (owner_->checks_shown_) {
      QStyleOptionButton box;
      box.rect = CheckRect(index);
      box.state = QStyle::State_Enabled | (owner_->GetCheck(index) ? QStyle::State_On : QStyle::State_Off);
      style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p, this);
    }
    style()->standardIcon(QStyle::SP_DirIcon).paint(&p, SubRect(index));
    // Returns cached rather than drawn, so damaged pictures do not make the paint ask the worker
    // again.
    return cached;
  }

  CThumbExUI* owner_;
};

CThumbExUI::CThumbExUI() : grid_(new ThumbGrid(this)) { SetWidget(grid_); }

// The view that made the callbacks is already gone here: the pictures go without them.
CThumbExUI::~CThumbExUI() = default;

void CThumbExUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  // The worker posts its messages to this window, so it is kept atomically; without a manager it
  // is 0.
  hwnd_.store(manager ? manager->GetPaintWindow() : 0);
}

void CThumbExUI::DropCache() {
  // Entries are swapped out under the lock and released after it, so ReleaseImage never runs while
  // cache_mutex_ is held.
  std::map<std::string, std::unique_ptr<ThumbImage>> gone;
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    // Bumping the generation makes any load the worker has under way be thrown away when it
    // finishes.
    ++generation_;
    gone.swap(cache_);
    recent_.clear();
    // The new picture size is read here for the worker, which takes it under the same lock.
    image_width_ = helper_.ImageWidth();
    image_height_ = helper_.ImageHeight();
  }
  // Resetting the last request makes the next paint post the visible range again.
  requested_ = {-1, -1};
  if (cache_callback_)
    for (auto& [path, image] : gone) cache_callback_->ReleaseImage(std::move(image));
}

void CThumbExUI::ReloadPictures() {
  DropCache();
  Repaint();
}

std::string CThumbExUI::PathOf(int index) {
  // Overwrites the helper's cell state, so this only works on the user-interface thread between
  // paints.
  helper_.SetImage("", false);
  if (item_callback_) item_callback_->GetItemImage(helper_, index);
  return helper_.GetImagePath();
}

void CThumbExUI::ApplySizeMode() {
  // Pictures are made at the mode's picture size, so changing the mode drops all of them; the cell
  // size also changes the scroll range.
  DropCache();
  grid_->UpdateRange();
  Repaint();
}

void CThumbExUI::SetItemCount(int count) {
  // A negative count becomes 0; every check mark is cleared, but the cached pictures stay because
  // they are keyed by path.
  count_ = std::max(0, count);
  checks_.assign(size_t(count_), false);
  if (selected_ >= count_) selected_ = -1;
  requested_ = {-1, -1};  // the cells in view may show other pictures now
  grid_->UpdateRange();
  Repaint();
}

bool CThumbExUI::SelectItem(int index, bool take_focus) {
  // An index of -1 clears the selection.
  if (index < -1 || index >= count_) return false;
  selected_ = index;
  if (index >= 0) {
    QRect r = grid_->CellRect(index);
    QScrollBar* bar = grid_->verticalScrollBar();
    // A cell above the viewport is scrolled up by its overshoot, and one below it is scrolled down
    // by its overshoot; QScrollBar clamps the value to its range.
    if (r.top() < 0) bar->setValue(bar->value() + r.top());
    else if (r.bottom() > grid_->viewport()->height()) bar->setValue(bar->value() + r.bottom() - grid_->viewport()->height());
  }
  if (take_focus) grid_->setFocus();
  Repaint();
  return true;
}

void CThumbExUI::ShowCheckMarks(bool show) {
  checks_shown_ = show;
  Repaint();
}

void CThumbExUI::CheckAll() {
  checks_.assign(size_t(count_), true);
  Repaint();
}

void CThumbExUI::UncheckAll() {
  checks_.assign(size_t(count_), false);
  Repaint();
}

bool CThumbExUI::SetCheck(int index, bool check) {
  if (index < 0 || index >= count_) return false;
  checks_[size_t(index)] = check;
  Repaint();
  return true;
}

bool CThumbExUI::GetCheck(int index) const {
  return index >= 0 && index < count_ && checks_[size_t(index)];
}

bool CThumbExUI::GetItemOrigResolution(int index, int* width, int* height) {
  if (index < 0 || index >= count_) return false;
  // The path is fetched before the lock is taken, so the item callback never runs under
  // cache_mutex_.
  const std::string path = PathOf(index);
  std::lock_guard<std::mutex> lock(cache_mutex_);
  auto it = cache_.find(path);
  // A damaged entry is null and has no size to report.
  if (it == cache_.end() || !it->second) return false;
  *width = it->second->orig_width;
  *height = it->second->orig_height;
  return true;
}

bool CThumbExUI::IsItemDamaged(int index) {
  if (index < 0 || index >= count_) return false;
  const std::string path = PathOf(index);
  std::lock_guard<std::mutex> lock(cache_mutex_);
  auto it = cache_.find(path);
  // Damaged means tried but not made: the path is present with a null picture.
  return it != cache_.end() && !it->second;
}

bool CThumbExUI::GetVisibleRange(int* first, int* last) const { return grid_->Visible(first, last); }

int CThumbExUI::GetCachedCount() const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return int(cache_.size());
}

void CThumbExUI::Repaint() { grid_->viewport()->update(); }

void CThumbExUI::RequestVisible(bool missing) {
  int first, last;
  if (!missing || !cache_callback_ || !grid_->Visible(&first, &last)) return;
  // Each loaded picture triggers a repaint, so the same range would otherwise be posted again on
  // every repaint while it loads.
  if (requested_ == std::pair{first, last}) return;
  requested_ = {first, last};
  cache_callback_->PostRequest(std::uintptr_t(first), std::uintptr_t(last));
}

void CThumbExUI::UIThread_BeginImageLoop(std::uintptr_t first, std::uintptr_t last) {
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    // Any earlier loop is abandoned here, even when this call returns early.
    todo_.clear();
  }
  if (!cache_callback_ || last < first) return;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    generation = generation_;
  }
  std::vector<std::string> paths;
  // FillPaths runs without the lock, and the generation taken before it shows whether DropCache
  // ran meanwhile.
  cache_callback_->FillPaths(int(first), int(last), &paths);
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (generation != generation_) return;  // the items changed meanwhile
  loop_generation_ = generation;
  // A picture shown in two cells is made once.
  for (size_t k = 0; k < paths.size() && first + k <= last; ++k)
    if (!cache_.count(paths[k]) && std::find(todo_.begin(), todo_.end(), paths[k]) == todo_.end())
      todo_.push_back(paths[k]);
}

void CThumbExUI::UIThread_ProcessOneImage() {
  if (!cache_callback_) return;
  std::string path;
  int width, height;
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (todo_.empty()) return;
    path = todo_.front();
    todo_.erase(todo_.begin());
    // A loop begun before the last DropCache is abandoned as a whole.
    if (loop_generation_ != generation_) {
      todo_.clear();
      return;
    }
    width = image_width_;
    height = image_height_;
  }
  // Loaded without the lock, so paints and other worker threads keep going while it runs.
  std::unique_ptr<ThumbImage> image = cache_callback_->LoadImage(path.c_str(), width, height);
  std::vector<std::unique_ptr<ThumbImage>> evicted;
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    // The pictures changed while this one loaded: it is released rather than stored at the old
    // size.
    if (loop_generation_ != generation_) {
      todo_.clear();
      evicted.push_back(std::move(image));
    } else {
      // A picture that cannot be made is kept as none, so it is not asked for again.
      cache_[path] = std::move(image);
      recent_.remove(path);
      recent_.push_back(path);
      // The limit is at least 1; with a limit of 100, the 101st entry evicts the least recently
      // used path.
      size_t limit = size_t(std::max(1, cache_callback_->GetLimit()));
      while (cache_.size() > limit && !recent_.empty()) {
        // Copied because pop_front destroys the list's string.
        const std::string old = recent_.front();
        recent_.pop_front();
        evicted.push_back(std::move(cache_[old]));
        cache_.erase(old);
      }
    }
  }
  // Released outside the lock; stale or evicted null entries are skipped.
  for (auto& gone : evicted)
    if (gone) cache_callback_->ReleaseImage(std::move(gone));
  // The repaint happens on the user-interface thread through OnToolkitMessage.
  PostMessage(hwnd_.load(), WM_TOOLKIT_CONTROL, kRepaint, LPARAM(this));
}

// Only pictures that no thread has taken yet are counted.
bool CThumbExUI::UIThread_EndImageLoop() { return UIThread_ImagesLeft() == 0; }

size_t CThumbExUI::UIThread_ImagesLeft() {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return todo_.size();
}

void CThumbExUI::UIThread_YieldImageLoop() {
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (todo_.empty()) return;
    todo_.clear();
  }
  // Without this message, the next paint would find requested_ unchanged and would not post the
  // range again.
  PostMessage(hwnd_.load(), WM_TOOLKIT_CONTROL, kAskAgain, LPARAM(this));
}

void CThumbExUI::UIThread_ReclaimImages(const char* path) {
  if (!path) return;
  std::vector<std::unique_ptr<ThumbImage>> gone;
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    // Only this one path leaves the cache and recent_.
    if (auto it = cache_.find(path); it != cache_.end()) {
      recent_.remove(it->first);
      gone.push_back(std::move(it->second));
      cache_.erase(it);
    }
  }
  if (cache_callback_)
    for (auto& image : gone)
      if (image) cache_callback_->ReleaseImage(std::move(image));
  // Posted even when the path was not cached; the cell's next paint finds it missing and asks for
  // it again.
  PostMessage(hwnd_.load(), WM_TOOLKIT_CONTROL, kReclaimed, LPARAM(this));
}

void CThumbExUI::OnToolkitMessage(WPARAM wParam) {
  // The reclaimed cells, or those of a loop that gave way, are asked for again.
  if (wParam == kReclaimed || wParam == kAskAgain) requested_ = {-1, -1};
  Repaint();
}

void CThumbExUI::ClickItem(int index) {
  if (index < 0 || index >= count_) return;
  int before = selected_;
  selected_ = index;
  Repaint();
  // Sent even when the item was already selected; lParam is -1 when nothing was selected before.
  Notify("itemselect", WPARAM(index), LPARAM(before));
}

void CThumbExUI::DoubleClickItem(int index) {
  if (index >= 0 && index < count_) Notify("itemexpand", WPARAM(index), 0);
}

void CThumbExUI::ClickCheck(int index) {
  if (!checks_shown_ || index < 0 || index >= count_) return;
  checks_[size_t(index)] = !checks_[size_t(index)];
  Repaint();
  // lParam carries the state after the toggle.
  Notify("itemcheck", WPARAM(index), checks_[size_t(index)] ? 1 : 0);
}

void CThumbExUI::ClickSubButton(int index) {
  if (index >= 0 && index < count_) Notify("itemsubhit", WPARAM(index));
}

}  // namespace DuiLib
