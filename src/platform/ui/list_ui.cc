/*
 * Shows rows and columns in a QTreeWidget used as a flat list: its top-level items are the rows,
 * and nothing expands. Its signals turn into "itemselect", "itemclick", "itemactivate",
 * "itemrclick", "headerclick" and "itemcheck" notifications. filling_ is set around adding,
 * removing, retexting, selecting and checking rows from code, so the selection and check handlers
 * stay quiet then. Each row's number is kept in column 0 under Qt::UserRole. After AddRow or
 * Refresh, the list callback may replace the cell texts.
 */
#include "platform/ui/list_ui.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace DuiLib {

CListUI::CListUI() : list_(new QTreeWidget) {
  SetWidget(list_);
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setUniformRowHeights(true);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->header()->setSectionsClickable(true);
  list_->header()->setStretchLastSection(true);
  // Maps an item to its row number, and null to -1.
  auto row_of = [this](QTreeWidgetItem* item) { return item ? list_->indexOfTopLevelItem(item) : -1; };
  QObject::connect(list_, &QTreeWidget::currentItemChanged,
                   [this, row_of](QTreeWidgetItem* now, QTreeWidgetItem* before) {
                     // wParam is the new row and lParam the previous one, each -1 when there is
                     // none.
                     if (!filling_) Notify("itemselect", WPARAM(row_of(now)), LPARAM(row_of(before)));
                   });
  QObject::connect(list_, &QTreeWidget::itemClicked, [this, row_of](QTreeWidgetItem* item) {
    Notify("itemclick", WPARAM(row_of(item)));
  });
  QObject::connect(list_, &QTreeWidget::itemDoubleClicked, [this, row_of](QTreeWidgetItem* item) {
    Notify("itemactivate", WPARAM(row_of(item)));
  });
  QObject::connect(list_, &QTreeWidget::customContextMenuRequested, [this, row_of](const QPoint& at) {
    int row = row_of(list_->itemAt(at));
    // Sent only over a row. The position is packed with y in the high 16 bits and x in the low 16
    // bits, so x 10 and y 20 give 0x0014000A.
    if (row >= 0) Notify("itemrclick", WPARAM(row), LPARAM((at.y() & 0xFFFF) << 16 | (at.x() & 0xFFFF)));
  });
  QObject::connect(list_->header(), &QHeaderView::sectionClicked, [this](int column) {
    Notify("headerclick", WPARAM(column));
  });
  QObject::connect(list_, &QTreeWidget::itemChanged, [this, row_of](QTreeWidgetItem* item, int column) {
    // Only column 0 carries the check box; lParam is 1 when the row is now checked.
    if (filling_ || column != 0 || !check_boxes_) return;
    Notify("itemcheck", WPARAM(row_of(item)), item->checkState(0) == Qt::Checked ? 1 : 0);
  });
}

CListUI::~CListUI() { DisconnectHandlers(list_); }

void CListUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "header") {
    // "Title,width;Title,width"
    std::vector<ListColumn> columns;
    // The width follows the last comma, so a title may contain commas: "Name,120;a,b,80" gives
    // "Name" at 120 and "a,b" at 80. A part without a comma is all title and keeps the column's
    // default width. A trailing ';' adds nothing, while an empty part between two ';' adds an
    // untitled column.
    while (!value.empty()) {
      size_t end = value.find(';');
      std::string_view part = value.substr(0, end);
      size_t comma = part.rfind(',');
      ListColumn c;
      c.title = std::string(part.substr(0, comma));
      if (comma != std::string_view::npos) c.width = ParseInt(part.substr(comma + 1));
      columns.push_back(c);
      if (end == std::string_view::npos) break;
      value.remove_prefix(end + 1);
    }
    SetColumns(columns);
  } else if (name == "checkboxes") {
    SetCheckBoxes(ParseBool(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CListUI::SetColumns(const std::vector<ListColumn>& columns) {
  QStringList titles;
  for (const ListColumn& c : columns) titles << QString::fromUtf8(c.title.c_str());
  list_->setColumnCount(int(columns.size()));
  list_->setHeaderLabels(titles);
  // A width of zero or less keeps Qt's default width for that column.
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].width > 0) list_->setColumnWidth(int(i), columns[i].width);
}

int CListUI::GetColumnCount() const { return list_->columnCount(); }

int CListUI::AddRow(const std::vector<std::string>& texts, std::uintptr_t data) {
  // filling_ keeps the check state, texts and data set here from reaching the itemcheck handler.
  filling_ = true;
  auto* item = new QTreeWidgetItem(list_);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  if (check_boxes_) {
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
  }
  for (size_t i = 0; i < texts.size(); ++i) item->setText(int(i), QString::fromUtf8(texts[i].c_str()));
  item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(data));
  filling_ = false;
  int row = list_->topLevelItemCount() - 1;
  // The callback runs after the given texts are set, so any text it returns replaces them and a
  // null keeps them.
  FillRow(row);
  return row;
}

bool CListUI::RemoveRow(int row) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return false;
  // Deleting or clearing can move the current item; filling_ keeps that from sending "itemselect".
  filling_ = true;
  delete item;
  filling_ = false;
  return true;
}

void CListUI::RemoveAll() {
  filling_ = true;
  list_->clear();
  filling_ = false;
}

int CListUI::GetCount() const { return list_->topLevelItemCount(); }

bool CListUI::SetItemText(int row, int column, const char* text) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  // Columns outside the header are refused, and a null text clears the cell.
  if (!item || column < 0 || column >= list_->columnCount()) return false;
  filling_ = true;
  item->setText(column, QString::fromUtf8(text ? text : ""));
  filling_ = false;
  return true;
}

std::string CListUI::GetItemText(int row, int column) const {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  return item ? item->text(column).toStdString() : std::string();
}

std::uintptr_t CListUI::GetItemData(int row) const {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  return item ? std::uintptr_t(item->data(0, Qt::UserRole).toULongLong()) : 0;
}

bool CListUI::SetItemData(int row, std::uintptr_t data) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return false;
  item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(data));
  return true;
}

bool CListUI::SelectItem(int row) {
  // -1 clears the selection; neither case sends "itemselect".
  if (row < -1 || row >= GetCount()) return false;
  filling_ = true;
  list_->setCurrentItem(row < 0 ? nullptr : list_->topLevelItem(row));
  filling_ = false;
  return true;
}

int CListUI::GetCurSel() const {
  QTreeWidgetItem* item = list_->currentItem();
  return item ? list_->indexOfTopLevelItem(item) : -1;
}

bool CListUI::GetCheck(int row) const {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  // Always false while the list has no check boxes.
  return item && check_boxes_ && item->checkState(0) == Qt::Checked;
}

bool CListUI::SetCheck(int row, bool check) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item || !check_boxes_) return false;
  filling_ = true;
  item->setCheckState(0, check ? Qt::Checked : Qt::Unchecked);
  filling_ = false;
  return true;
}

void CListUI::FillRow(int row) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  // Without a callback, rows keep the texts they were given.
  if (!item || !callback_) return;
  filling_ = true;
  for (int c = 0; c < list_->columnCount(); ++c)
    if (const char* text = callback_->GetItemText(this, row, c)) item->setText(c, QString::fromUtf8(text));
  filling_ = false;
}

void CListUI::Refresh(int row) {
  // A negative row refills every row.
  if (row >= 0) {
    FillRow(row);
    return;
  }
  for (int r = 0; r < GetCount(); ++r) FillRow(r);
}

void CListUI::EnsureVisible(int row) {
  if (QTreeWidgetItem* item = list_->topLevelItem(row)) list_->scrollToItem(item);
}

void CListUI::ClickRow(int row) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return;
  // Unlike SelectItem, this change is not made under filling_. A changed selection therefore sends
  // "itemselect" before the "itemclick" that the emitted signal produces.
  list_->setCurrentItem(item);
  Q_EMIT list_->itemClicked(item, 0);
}

// Goes through the same handler as a real header click, so it sends "headerclick".
void CListUI::ClickHeader(int column) { Q_EMIT list_->header()->sectionClicked(column); }

}  // namespace DuiLib
