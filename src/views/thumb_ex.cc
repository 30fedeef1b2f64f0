/*
 * Draws a scrolling grid of thumbnails, one fixed-size cell per item index, and loads the images
 * through a cache callback. ThumbGridWidget owns the Qt viewport and scroll bar and forwards
 * painting, resizing, scrolling and clicks to CThumbExUI, which works out cells from the viewport
 * width and the scroll value. Loading runs in steps: RequestVisible records the uncached visible
 * items as pending_ and posts a request, UIThread_BeginImageLoop takes it,
 * UIThread_ProcessOneImage loads one image per call, and UIThread_EndImageLoop reports when the
 * request is spent. lock_ guards the cache, the requests and generation_, which SetItemCount bumps
 * so that results for an older item set are dropped.
 */
#include "views/thumb_ex.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>

#include "platform/toolkit/resource_zip.h"

namespace DuiLib {

// The Qt side of the grid: a scrolling viewport that the grid paints and that reports clicks.
class ThumbGridWidget : public QAbstractScrollArea {
 public:
  explicit ThumbGridWidget(CThumbExUI* owner) : owner_(owner) {
    setFrameShape(QFrame::NoFrame);
    verticalScrollBar()->setSingleStep(24);
    // Each scroll asks for the newly visible thumbnails and repaints.
    QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, [this](int) {
      owner_->RequestVisible();
      viewport()->update();
    });
  }
  // Set while a repaint is queued, so Repaint posts at most one at a time.
  std::atomic<bool> repaint_queued{false};

 protected:
  void paintEvent(QPaintEvent*) override { owner_->Paint(viewport()); }
  void resizeEvent(QResizeEvent* e) override {
    QAbstractScrollArea::resizeEvent(e);
    owner_->Relayout();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    QPoint p = e->position().toPoint();
    int index = owner_->HitCell(p.x(), p.y());
    if (index < 0) return;
    RECT cell = owner_->GetCellRect(index);
    // With check boxes shown, the cell's top-left 18 by 18 pixels toggle the check; otherwise the
    // bottom-right 16 by 16 pixels are the sub hit, and anywhere else clicks the cell. The check
    // test comes first, so in a very small cell it wins.
    if (owner_->CheckBoxesShown() && p.x() < cell.left + 18 && p.y() < cell.top + 18) owner_->ClickCheck(index);
    else if (p.x() >= cell.right - 16 && p.y() >= cell.bottom - 16) owner_->ClickSub(index);
    else owner_->ClickCell(index);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QPoint p = e->position().toPoint();
    int index = owner_->HitCell(p.x(), p.y());
    if (index >= 0) owner_->DoubleClickCell(index);
  }

 private:
  CThumbExUI* owner_;
};

bool CThumbExHelper::build(const char* entry) {
  // Cleared first, so any failure leaves no modes.
  modes_.clear();
  const std::string* xml = entry ? ResourceZip::Global().Find(entry) : nullptr;
  if (!xml) return false;
  QXmlStreamReader reader(QByteArray::fromRawData(xml->data(), qsizetype(xml->size())));
  // The root element must be ThumbTemplate; its text height and padding keep their earlier values
  // when an attribute is absent.
  if (!reader.readNextStartElement() || reader.name() != u"ThumbTemplate") return false;
  if (reader.attributes().hasAttribute("textheight")) text_height_ = reader.attributes().value("textheight").toInt();
  if (reader.attributes().hasAttribute("padding")) padding_ = reader.attributes().value("padding").toInt();
  while (reader.readNextStartElement()) {
    if (reader.name() == u"Mode") {
      auto a = reader.attributes();
      int w = a.value("width").toInt(), h = a.value("height").toInt();
      // A mode with a zero or negative width or height is skipped.
      if (w > 0 && h > 0) modes_.push_back({a.value("index").toInt(), w, h});
    }
    // Skips the rest of the element, including its children, so each top-level child is read once
    // whatever its name.
    reader.skipCurrentElement();
  }
  // True only with no parse error and at least one usable mode.
  return !reader.hasError() && !modes_.empty();
}

// The first mode with the index wins; on false the outputs are left untouched.
bool CThumbExHelper::GetImageSize(int mode, int* width, int* height) const {
  for (const Mode& m : modes_) {
    if (m.index != mode) continue;
    *width = m.width;
    *height = m.height;
    return true;
  }
  return false;
}

CThumbExUI::CThumbExUI() : grid_(new ThumbGridWidget(this)) { SetWidget(grid_); }

CThumbExUI::~CThumbExUI() = default;

void CThumbExUI::SetAttribute(std::string_view name, std::string_view value) {
  // The alpha byte is forced to opaque whatever the value gives, and the base class still sees the
  // attribute.
  if (name == "bkcolor") bk_colour_ = ParseColour(value) | 0xFF000000u;
  CControlUI::SetAttribute(name, value);
}

void CThumbExUI::SetItemCount(int count) {
  // A negative count becomes 0; all checks are cleared, and a selection past the end is dropped.
  count_ = count < 0 ? 0 : count;
  checked_.assign(size_t(count_), false);
  if (selected_ >= count_) selected_ = -1;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The new generation makes any image loop in flight discard its results, while the cleared
    // cache and pending request force fresh loads.
    ++generation_;
    cache_.clear();
    pending_ = {};
  }
  Relayout();
}

void CThumbExUI::SetThumbSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  thumb_w_ = width;
  thumb_h_ = height;
  // Rerun with the same count to drop thumbnails scaled for the old size and request the visible
  // ones again.
  SetItemCount(count_);
}

// Does not relayout; the values apply from the next Relayout or paint.
void CThumbExUI::SetCellLayout(int text_height, int padding) {
  text_h_ = std::max(0, text_height);
  padding_ = std::max(0, padding);
}

// At least one column, even when the viewport is narrower than a cell.
int CThumbExUI::Columns() const { return std::max(1, grid_->viewport()->width() / CellW()); }

// With 4 columns, index 6 is column 2 of row 1. y is in viewport coordinates, shifted up by the
// scroll value, so it is negative for cells scrolled above the top.
RECT CThumbExUI::GetCellRect(int index) const {
  int columns = Columns();
  int x = (index % columns) * CellW();
  int y = (index / columns) * CellH() - grid_->verticalScrollBar()->value();
  return {x, y, x + CellW(), y + CellH()};
}

int CThumbExUI::HitCell(int x, int y) const {
  // A point right of the last full column misses, and so does an index past count_.
  if (x < 0 || y < 0 || x >= Columns() * CellW()) return -1;
  int row = (y + grid_->verticalScrollBar()->value()) / CellH();
  int index = row * Columns() + x / CellW();
  return index < count_ ? index : -1;
}

// With CellH 100 and 4 columns, top 150 and height 300 cover rows 1 to 4, so first is 4 and last
// is 19, cut to count_ - 1. With no items last is -1, below first.
void CThumbExUI::VisibleRange(int* first, int* last) const {
  int columns = Columns();
  int top = grid_->verticalScrollBar()->value();
  int height = std::max(1, grid_->viewport()->height());
  *first = top / CellH() * columns;
  *last = std::min(count_ - 1, (top + height - 1) / CellH() * columns + columns - 1);
}

void CThumbExUI::Relayout() {
  // Rows are rounded up, so 10 items in 4 columns take 3 rows. The range lets the last row reach
  // the viewport bottom.
  int rows = (count_ + Columns() - 1) / Columns();
  QScrollBar* bar = grid_->verticalScrollBar();
  bar->setRange(0, std::max(0, rows * CellH() - grid_->viewport()->height()));
  bar->setPageStep(std::max(1, grid_->viewport()->height()));
  RequestVisible();
  grid_->viewport()->update();
}

void CThumbExUI::RequestVisible() {
  if (!cache_callback_ || count_ == 0) return;
  int first = 0, last = -1;
  VisibleRange(&first, &last);
  if (first > last) return;
  std::vector<std::string> paths;
  cache_callback_->FillPaths(first, last, paths);
  Request request;
  {
    std::lock_guard<std::mutex> lock(lock_);
    request.generation = generation_;
    // Items past the paths the callback gave, and items already cached, are left out.
    for (int i = first; i <= last && size_t(i - first) < paths.size(); ++i)
      if (!cache_.count(i)) request.items.emplace_back(i, paths[size_t(i - first)]);
    // When nothing is missing there is no post, and the pending request stays as it was.
    if (request.items.empty()) return;
    // Replaces any request that UIThread_BeginImageLoop has not yet taken.
    pending_ = request;
  }
  // Posts the generation and a serial that grows by one on each post.
  cache_callback_->PostRequest(MsgParam(request.generation), MsgParam(++serial_));
}

void CThumbExUI::SelectItem(int index, bool notify) {
  // An index of -1 clears the selection, and other out-of-range values are ignored.
  if (index < -1 || index >= count_) return;
  int before = selected_;
  selected_ = index;
  if (index >= 0) {
    RECT cell = GetCellRect(index);
    QScrollBar* bar = grid_->verticalScrollBar();
    // Scrolls only as far as needed to bring the selected cell fully into view, testing the top
    // edge first.
    if (cell.top < 0) bar->setValue(bar->value() + cell.top);
    else if (cell.bottom > grid_->viewport()->height()) bar->setValue(bar->value() + cell.bottom - grid_->viewport()->height());
  }
  grid_->viewport()->update();
  // Notifies with the old index and the new one.
  if (notify) Notify("itemselect", WPARAM(before), LPARAM(index));
}

void CThumbExUI::ShowCheckBoxes(bool show) {
  checks_shown_ = show;
  grid_->viewport()->update();
}

void CThumbExUI::CheckItem(int index, bool checked) {
  if (index < 0 || index >= count_) return;
  checked_[size_t(index)] = checked;
  grid_->viewport()->update();
}

bool CThumbExUI::IsItemChecked(int index) const {
  return index >= 0 && index < count_ && checked_[size_t(index)];
}

void CThumbExUI::CheckAll() {
  checked_.assign(size_t(count_), true);
  grid_->viewport()->update();
}

void CThumbExUI::UncheckAll() {
  checked_.assign(size_t(count_), false);
  grid_->viewport()->update();
}

SIZE CThumbExUI::GetItemOrigResolution(int index) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = cache_.find(index);
  // An item that is not cached gives a zero size.
  return it == cache_.end() ? SIZE{} : SIZE{it->second.width, it->second.height};
}

int CThumbExUI::CachedCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return int(cache_.size());
}

bool CThumbExUI::IsCached(int index) const {
  std::lock_guard<std::mutex> lock(lock_);
  return cache_.count(index) != 0;
}

void CThumbExUI::ClickCell(int index) {
  // Clicking the already selected cell sends nothing.
  if (index >= 0 && index < count_ && index != selected_) SelectItem(index, true);
}

void CThumbExUI::DoubleClickCell(int index) {
  if (index >= 0 && index < count_) Notify("itemexpand", WPARAM(index), 0);
}

void CThumbExUI::ClickCheck(int index) {
  if (index < 0 || index >= count_) return;
  // Toggles the check and reports the new state as 1 or 0.
  bool now = !checked_[size_t(index)];
  CheckItem(index, now);
  Notify("itemcheck", WPARAM(index), now ? 1 : 0);
}

void CThumbExUI::ClickSub(int index) {
  if (index >= 0 && index < count_) Notify("itemsubhit", WPARAM(index), 0);
}

void CThumbExUI::UIThread_BeginImageLoop(MsgParam, MsgParam) {
  std::lock_guard<std::mutex> lock(lock_);
  // Takes the latest pending request as the loop, starting at its first item; the posted
  // parameters are not read.
  loop_ = std::move(pending_);
  pending_ = {};
  loop_at_ = 0;
}

void CThumbExUI::UIThread_ProcessOneImage() {
  std::pair<int, std::string> item;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    while (loop_at_ < loop_.items.size() && cache_.count(loop_.items[loop_at_].first)) ++loop_at_;
    // A request from an older generation ends the loop at once.
    if (loop_at_ >= loop_.items.size() || loop_.generation != generation_) {
      loop_at_ = loop_.items.size();
      return;
    }
    item = loop_.items[loop_at_++];
    generation = loop_.generation;
  }
  Entry entry;
  entry.path = item.second;
  // The image loads outside the lock, so painting and other lock holders are not held up; without
  // a callback the entry is stored with no image.
  if (cache_callback_)
    entry.image = cache_callback_->LoadImage(item.first, item.second, thumb_w_, thumb_h_, &entry.width, &entry.height);
  {
    std::lock_guard<std::mutex> lock(lock_);
    // SetItemCount may have run during the load, and the result is then dropped.
    if (generation != generation_) return;
    cache_[item.first] = std::move(entry);
    // Eviction spares the loop's range, from its first requested index to its last.
    int first = loop_.items.front().first, last = loop_.items.back().first;
    Evict(first, last);
  }
  Repaint();
}

bool CThumbExUI::UIThread_EndImageLoop() {
  std::lock_guard<std::mutex> lock(lock_);
  // True once every item of the loop was taken or the loop was cut short.
  return loop_at_ >= loop_.items.size();
}

void CThumbExUI::UIThread_ReclaimImages(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = cache_.begin(); it != cache_.end();) {
      const std::string& p = it->second.path;
      // For path "a/b" this removes "a/b", "a/b/c.jpg" and "a/b>x" but keeps "a/bc".
      bool below = p.size() > path.size() && p.compare(0, path.size(), path) == 0 &&
                   (p[path.size()] == '/' || p[path.size()] == '\\' || p[path.size()] == '>');
      if (p == path || below) it = cache_.erase(it);
      else ++it;
    }
  }
  Repaint();
}

void CThumbExUI::Evict(int first, int last) {
  // The limit comes from the callback with a floor of 1, or is 100 with no callback.
  size_t limit = size_t(std::max(1, cache_callback_ ? cache_callback_->GetLimit() : 100));
  while (cache_.size() > limit) {
    // The thumbnail farthest from the cells being shown goes first.
    auto far = cache_.end();
    int far_distance = -1;
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      int i = it->first;
      int d = i < first ? first - i : i > last ? i - last : 0;
      if (d > far_distance) {
        far_distance = d;
        far = it;
      }
    }
    // Stops when every remaining entry lies inside the kept range, so the cache stays above the
    // limit when that range holds more items than the limit.
    if (far == cache_.end() || far_distance == 0) break;
    cache_.erase(far);
  }
}

void CThumbExUI::Repaint() {
  // May be called from a loading thread; the update is queued to the grid's own thread.
  if (grid_->repaint_queued.exchange(true)) return;
  ThumbGridWidget* grid = grid_;
  QMetaObject::invokeMethod(grid, [grid] {
    // Cleared before the update runs, so a later Repaint queues a new one.
    grid->repaint_queued.store(false);
    grid->viewport()->update();
  }, Qt::QueuedConnection);
}

void CThumbExUI::Paint(QWidget* on) {
  QPainter painter(on);
  QColor background = QColor::fromRgba(bk_colour_);
  painter.fillRect(on->rect(), background);
  int first = 0, last = -1;
  VisibleRange(&first, &last);
  QFontMetrics metrics(painter.font());
  // Held for the whole drawing, so no entry is replaced or evicted while its pixels are read.
  std::lock_guard<std::mutex> lock(lock_);
  for (int i = first; i <= last; ++i) {
    RECT cell = GetCellRect(i);
    int x = cell.left + padding_ / 2, y = cell.top + padding_ / 2;
    if (i == selected_) painter.fillRect(QRect(cell.left, cell.top, CellW(), CellH()), QColor(0x33, 0x99, 0xFF, 0x60));
    auto it = cache_.find(i);
    if (it != cache_.end() && it->second.image && !it->second.image->empty()) {
      const tess::Canvas& c = *it->second.image;
      // Wraps the canvas pixels without copying, as 32-bit RGB rows of width times 4 bytes, and
      // draws them centred in the thumbnail area.
      QImage image(reinterpret_cast<const uchar*>(c.data()), c.width(), c.height(), c.width() * 4, QImage::Format_RGB32);
      painter.drawImage(x + (thumb_w_ - c.width()) / 2, y + (thumb_h_ - c.height()) / 2, image);
    } else {
      // An uncached or empty image shows a grey frame the size of a thumbnail.
      painter.setPen(QColor(0xC8, 0xC8, 0xC8));
      painter.drawRect(x, y, thumb_w_ - 1, thumb_h_ - 1);
    }
    if (text_callback_ && text_h_ > 0) {
      painter.setPen(Qt::black);
      QString text = QString::fromStdString(text_callback_->GetItemText(i));
      // The label sits below the thumbnail, elided in the middle to the cell width.
      painter.drawText(QRect(cell.left, y + thumb_h_, CellW(), text_h_), Qt::AlignCenter,
                       metrics.elidedText(text, Qt::ElideMiddle, CellW()));
    }
    if (checks_shown_) {
      // The box is 14 pixels wide at offset 2,2, inside the 18-pixel hit zone that mousePressEvent
      // tests.
      QRect box(cell.left + 2, cell.top + 2, 14, 14);
      painter.fillRect(box, Qt::white);
      painter.setPen(Qt::black);
      painter.drawRect(box);
      if (checked_[size_t(i)]) painter.fillRect(box.adjusted(3, 3, -2, -2), QColor(0x20, 0x80, 0x20));
    }
  }
}

}  // namespace DuiLib
