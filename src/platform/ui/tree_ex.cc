/*
 * Keeps a tree of CTreeItemUI records beside a QTreeWidget. Each shown record owns one row, and
 * that row's column-0 data holds the record's address, so Qt signals can be mapped back to
 * records. MakeRows builds the rows and FillRow fills them: it resets the shared CTreeExHelper,
 * lets the item callback write the text and an image index, and turns that index into an icon that
 * build read from the row template. Qt's expand and collapse changes are undone at once and passed
 * on as requests, so only Expand, guarded by applying_, changes a row. Loading reports from
 * workers travel as heap LoadReport records posted to the window and come back through
 * OnToolkitMessage.
 */
#include "platform/ui/tree_ex.h"

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QStyle>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include <map>

#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/resource_zip.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/window.h"
#include "platform/ui/window_post.h"

namespace DuiLib {
namespace {

// Maps a template's icon name to the current Qt style's standard icon; an unknown name gives a
// null icon.
QIcon DesktopIcon(std::string_view which) {
  static const std::map<std::string_view, QStyle::StandardPixmap> icons = {
      {"computer", QStyle::SP_ComputerIcon}, {"folder", QStyle::SP_DirIcon},
      {"drive", QStyle::SP_DriveHDIcon},     {"cdrom", QStyle::SP_DriveCDIcon},
      {"network", QStyle::SP_DriveNetIcon},  {"removable", QStyle::SP_DriveFDIcon},
      {"desktop", QStyle::SP_DesktopIcon},   {"file", QStyle::SP_FileIcon},
  };
  auto it = icons.find(which);
  return it == icons.end() ? QIcon() : QApplication::style()->standardIcon(it->second);
}

// Decodes a skin picture from the packet's image data; missing data or bytes Qt cannot decode give
// a null icon.
QIcon SkinIcon(const std::string& entry) {
  const std::string* bytes = CPacketUI::GetImgData(entry.c_str());
  QPixmap pixmap;
  if (!bytes || !pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), uint(bytes->size())))
    return QIcon();
  return QIcon(pixmap);
}

}  // namespace

// Kept behind a pointer so the header needs neither QIcon's definition nor the map.
struct CTreeExHelper::Images {
  std::map<int, QIcon> by_index;
};

CTreeExHelper::CTreeExHelper() : images_(std::make_unique<Images>()) {}
CTreeExHelper::~CTreeExHelper() = default;

bool CTreeExHelper::build(const char* entry) {
  // Cleared first, so a failed read never leaves the pictures of an earlier template.
  images_->by_index.clear();
  const std::string* xml = entry ? ResourceZip::Global().Find(entry) : nullptr;
  if (!xml) return false;
  QXmlStreamReader reader(QByteArray::fromRawData(xml->data(), qsizetype(xml->size())));
  // The first element must be TreeTemplate; anything else fails without reading further.
  if (!reader.readNextStartElement() || reader.name() != u"TreeTemplate") return false;
  // A missing or non-numeric rowheight reads as 0, which FillRow takes as no fixed height.
  row_height_ = reader.attributes().value("rowheight").toInt();
  while (reader.readNextStartElement()) {
    if (reader.name() == u"Image") {
      auto attrs = reader.attributes();
      // A missing index reads as 0, and a repeated index keeps the last picture.
      int index = attrs.value("index").toInt();
      QIcon icon = attrs.hasAttribute("icon") ? DesktopIcon(attrs.value("icon").toString().toStdString())
                                              : SkinIcon(attrs.value("file").toString().toStdString());
      images_->by_index[index] = icon;
    }
    // Moves to the element's end, so the next call reads the following sibling rather than a
    // child.
    reader.skipCurrentElement();
  }
  // Pictures read before a parse error stay in the map even though this returns false.
  return !reader.hasError();
}

QIcon CTreeExHelper::Image(int index) const {
  auto it = images_->by_index.find(index);
  return it == images_->by_index.end() ? QIcon() : it->second;
}

CTreeItemUI* CTreeItemUI::GetChild(int index) const {
  return index >= 0 && index < GetChildCount() ? children_[size_t(index)].get() : nullptr;
}

bool CTreeItemUI::IsExpanded() const { return row_ && row_->isExpanded(); }

CTreeExUI::CTreeExUI() : tree_(new QTreeWidget) {
  SetWidget(tree_);
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setExpandsOnDoubleClick(false);
  // A change of the arrow's state is a request; the handler decides through Expand.
  auto request = [this](QTreeWidgetItem* row, bool open) {
    // Set while Expand or this lambda changes a row, so the signal that change raises is not taken
    // as a new request.
    if (applying_) return;
    if (CTreeItemUI* item = ItemOf(row); item && item->locked_) {
      applying_ = true;
      // A locked item's row is put back and no request goes out.
      row->setExpanded(!open);
      applying_ = false;
      return;
    }
    applying_ = true;
    // Undoing the change keeps the row as it was until the handler answers with Expand; a click
    // that opens a closed row closes it again here, and then "itemexpand" goes out with lParam 1.
    row->setExpanded(!open);
    applying_ = false;
    if (CTreeItemUI* item = ItemOf(row)) OnExpandRequest(item, open);
  };
  QObject::connect(tree_, &QTreeWidget::itemExpanded, [request](QTreeWidgetItem* row) { request(row, true); });
  QObject::connect(tree_, &QTreeWidget::itemCollapsed, [request](QTreeWidgetItem* row) { request(row, false); });
  QObject::connect(tree_, &QTreeWidget::itemDoubleClicked, [this](QTreeWidgetItem* row) {
    // Asks for the opposite of the row's present state, through the same request path as the
    // arrow.
    if (CTreeItemUI* item = ItemOf(row)) OnExpandRequest(item, !row->isExpanded());
  });
  QObject::connect(tree_, &QTreeWidget::itemClicked, [this](QTreeWidgetItem* row) {
    if (CTreeItemUI* item = ItemOf(row)) Notify("itemclick", WPARAM(item));
  });
  QObject::connect(tree_, &QTreeWidget::currentItemChanged,
                   [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
                     // Both rows are refilled because the callback's picture may depend on whether
                     // the row is selected.
                     if (before) FillRow(ItemOf(before));
                     if (now) FillRow(ItemOf(now));
                     // A null before or now, as at the first selection, is sent as 0.
                     Notify("itemselect", WPARAM(ItemOf(before)), LPARAM(ItemOf(now)));
                   });
  QObject::connect(tree_, &QTreeWidget::customContextMenuRequested, [this](const QPoint& in_rows) {
    // Qt gives the point within the rows' viewport; the notification carries it in the
    // control's own co-ordinates, as GetPos places the control in its window.
    const QPoint at = tree_->viewport()->mapTo(tree_, in_rows);
    // Only a press over a row notifies; each axis keeps 16 bits, so x 10 and y 3 give 0x0003000A.
    if (CTreeItemUI* item = ItemOf(tree_->itemAt(in_rows)))
      Notify("itemrclick", WPARAM(item), LPARAM((at.y() & 0xFFFF) << 16 | (at.x() & 0xFFFF)));
  });
}

void CTreeExUI::OnExpandRequest(CTreeItemUI* item, bool open) {
  Notify("itemexpand", WPARAM(item), open ? 1 : 0);
}

CTreeExUI::~CTreeExUI() {
  // Rows go with the Qt tree; no signal may reach this half-destroyed control meanwhile.
  DisconnectHandlers(tree_);
}

CTreeItemUI* CTreeExUI::ItemOf(QTreeWidgetItem* row) const {
  // Reads back the address MakeRows stored in the row's user data; a null row gives null.
  return row ? reinterpret_cast<CTreeItemUI*>(row->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

void CTreeExUI::FillRow(CTreeItemUI* item) {
  // Items without a row, such as those under the virtual root, are skipped.
  if (!item || !item->row_) return;
  helper_.SetText(item->text_.c_str());
  // Defaults before the callback: the item's own text and image -1, which shows no icon unless the
  // template defines index -1.
  helper_.SetImage(-1);
  bool selected = tree_->currentItem() == item->row_;
  if (callback_) {
    callback_->GetItemText(item, helper_);
    callback_->GetItemImage(item, helper_, selected);
  }
  item->row_->setText(0, QString::fromUtf8(helper_.GetText().c_str()));
  item->row_->setIcon(0, helper_.Image(helper_.GetImage()));
  // Without a positive row height the row keeps Qt's own size.
  if (helper_.GetRowHeight() > 0) item->row_->setSizeHint(0, QSize(0, helper_.GetRowHeight()));
}

CTreeItemUI* CTreeExUI::AddItem(const char* text, CTreeItemUI* parent, std::uintptr_t data) {
  auto item = std::make_unique<CTreeItemUI>();
  CTreeItemUI* raw = item.get();
  raw->text_ = text ? text : "";
  raw->data_ = data;
  raw->parent_ = parent;
  // Top-level items are level 0, so a root's grandchild is level 2.
  raw->level_ = parent ? parent->level_ + 1 : 0;
  raw->locked_ = false;
  (parent ? parent->children_ : roots_).push_back(std::move(item));
  // Rows are made only when the parent is shown; items added under an unconnected parent stay
  // without rows.
  if (!parent || parent->row_) MakeRows(raw, parent ? parent->row_ : nullptr);
  return raw;
}

void CTreeExUI::MakeRows(CTreeItemUI* item, QTreeWidgetItem* parent_row) {
  item->row_ = parent_row ? new QTreeWidgetItem(parent_row) : new QTreeWidgetItem(tree_);
  item->row_->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(quintptr(item)));
  // A new row shows its arrow even with no children, so the user can ask to open an item whose
  // children are not loaded yet.
  item->row_->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  item->row_->setDisabled(item->locked_);
  // Once it has a child, the parent's arrow follows its real children.
  if (parent_row) parent_row->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  FillRow(item);
  // Children get rows after their parent, so each new row has its parent's row to attach to.
  for (auto& child : item->children_) MakeRows(child.get(), item->row_);
}

namespace {

// Calls set with the item's level, and with one more per generation for each descendant.
void Relevel(CTreeItemUI* item, int level, void (*set)(CTreeItemUI*, int)) {
  set(item, level);
  for (int i = 0; i < item->GetChildCount(); ++i) Relevel(item->GetChild(i), level + 1, set);
}

}  // namespace

void CTreeExUI::LockItem(CTreeItemUI* item, bool lock) {
  if (!item) return;
  item->locked_ = lock;
  // A disabled row cannot be selected or clicked in the view; locked_ also makes the request
  // handler undo arrow changes.
  if (item->row_) item->row_->setDisabled(lock);
}

void CTreeExUI::ConnectItem(CTreeItemUI* from, CTreeItemUI* to) {
  if (!from || from == to) return;
  auto moved = std::move(from->children_);
  from->children_.clear();
  auto& into = to ? to->children_ : roots_;
  for (auto& child : moved) {
    CTreeItemUI* c = child.get();
    c->parent_ = to;
    // Each moved subtree is renumbered from its new parent's level, so children moved to the top
    // become level 0.
    Relevel(c, to ? to->level_ + 1 : 0, [](CTreeItemUI* i, int level) { i->level_ = level; });
    into.push_back(std::move(child));
    // Rows are made only under a shown target; otherwise the records move without rows.
    if (!to || to->row_) MakeRows(c, to ? to->row_ : nullptr);
  }
}

CTreeItemUI* CTreeExUI::DisconnectItem(CTreeItemUI* item) {
  // A null item changes nothing and still returns the virtual root.
  if (!item) return &vroot_;
  auto moved = std::move(item->children_);
  item->children_.clear();
  // Blocked so that deleting rows, which may change the current item, raises no selection or other
  // signal.
  QSignalBlocker quiet(tree_);
  for (auto& child : moved) {
    delete child->row_;  // the rows below go with it
    // Descendants are renumbered from level 1 and lose their row pointers, because deleting the
    // child's row took every row below it.
    Relevel(child.get(), 1, [](CTreeItemUI* i, int level) {
      i->level_ = level;
      i->row_ = nullptr;
    });
    // The children keep their order after any items already under the virtual root.
    child->parent_ = &vroot_;
    vroot_.children_.push_back(std::move(child));
  }
  return &vroot_;
}

namespace {

struct LoadReport {
  enum Kind { kBegin, kLoading, kEnd } kind;
  CTreeItemUI* item;
  int percent;
};

// Frees a report whose message never reached the control; the temporary unique_ptr deletes it.
void FreeLoadReport(WPARAM wParam, LPARAM) { std::unique_ptr<LoadReport>(reinterpret_cast<LoadReport*>(wParam)); }

}  // namespace

void CTreeExUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  // Atomic because worker threads read it in PostLoad while the user-interface thread sets it
  // here.
  hwnd_.store(manager ? manager->GetPaintWindow() : 0);
}

void CTreeExUI::PostLoad(int kind, CTreeItemUI* item, int percent) {
  auto report = std::make_unique<LoadReport>(LoadReport{LoadReport::Kind(kind), item, percent});
  // Ownership passes to the message: OnToolkitMessage takes the report back, or the window calls
  // FreeLoadReport when the control has left.
  PostMessage(hwnd_.load(), WM_TOOLKIT_CONTROL, WPARAM(report.release()), LPARAM(this), FreeLoadReport);
}

void CTreeExUI::UIThread_BegLoadItem(CTreeItemUI* item) { PostLoad(LoadReport::kBegin, item, 0); }
void CTreeExUI::UIThread_LoadingItem(int percent) { PostLoad(LoadReport::kLoading, nullptr, percent); }
void CTreeExUI::UIThread_EndLoadItem(CTreeItemUI* item) { PostLoad(LoadReport::kEnd, item, 100); }

void CTreeExUI::OnToolkitMessage(WPARAM wParam) {
  // Takes back the report released in PostLoad, so it is freed after dispatch.
  std::unique_ptr<LoadReport> report(reinterpret_cast<LoadReport*>(wParam));
  switch (report->kind) {
    case LoadReport::kBegin: OnPostBegLoadItem(report->item); break;
    case LoadReport::kLoading: OnPostLoadingItem(report->percent); break;
    case LoadReport::kEnd: OnPostEndLoadItem(report->item); break;
  }
}

bool CTreeExUI::DelItem(CTreeItemUI* item) {
  if (!item) return false;
  // Items under the virtual root have it as parent, so they are found among its children.
  auto& siblings = item->parent_ ? item->parent_->children_ : roots_;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    if (it->get() != item) continue;
    QSignalBlocker quiet(tree_);  // a half-deleted row must not reach the callbacks
    delete item->row_;            // its child rows go with it
    // Erasing the owning pointer destroys the item and its whole subtree of records.
    siblings.erase(it);
    return true;
  }
  return false;
}

void CTreeExUI::RemoveAll() {
  QSignalBlocker quiet(tree_);
  // Rows are cleared before records; items under the virtual root are left untouched.
  tree_->clear();
  roots_.clear();
}

CTreeItemUI* CTreeExUI::GetRootItem(int index) const {
  return index >= 0 && index < GetRootCount() ? roots_[size_t(index)].get() : nullptr;
}

void CTreeExUI::Expand(CTreeItemUI* item, bool expand) {
  if (!item || !item->row_) return;
  applying_ = true;
  item->row_->setExpanded(expand);
  applying_ = false;
  // Opening an item that turns out to have no children hides its arrow.
  if (expand && item->children_.empty())
    item->row_->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

bool CTreeExUI::SelectItem(CTreeItemUI* item) {
  if (!item || !item->row_) return false;
  // Raises currentItemChanged, so both rows are refilled and "itemselect" is sent.
  tree_->setCurrentItem(item->row_);
  return true;
}

CTreeItemUI* CTreeExUI::GetSelectedItem() const { return ItemOf(tree_->currentItem()); }

void CTreeExUI::RefreshItem(CTreeItemUI* item) { FillRow(item); }

void CTreeExUI::ClickItem(CTreeItemUI* item) {
  if (!item || !item->row_) return;
  tree_->setCurrentItem(item->row_);
  // Emitted by hand, so "itemclick" follows the selection change just as it does for a real click.
  Q_EMIT tree_->itemClicked(item->row_, 0);
}

void CTreeExUI::ClickExpander(CTreeItemUI* item) {
  // Raises itemExpanded or itemCollapsed, so the change is undone and sent as a request, as with a
  // click on the arrow.
  if (item && item->row_) item->row_->setExpanded(!item->row_->isExpanded());
}

}  // namespace DuiLib
