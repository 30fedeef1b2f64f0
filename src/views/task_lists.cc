/*
 * Backs three bottom-panel lists whose rows hold no text of their own: each list registers itself
 * as its text callback, and GetItemText reads every cell from a store. CSearchList keeps a ring of
 * ten lines in which next_ is both the slot written next and the slot shown in row 0.
 * CDownloadList keeps ten slots, a begin count per slot as its sort key, and rows_ mapping rows to
 * slots, which is rebuilt after each begin or end. CTaskList keeps only task ids in display order
 * and reads each record from qorBinder on every call.
 */
#include "views/task_lists.h"

#include <QBrush>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>

#include "netenginer/shell_sort.h"
#include "platform/os/shell_utils.h"
#include "platform/toolkit/packet_ui.h"
#include "webengine/task_registry.h"

using namespace DuiLib;

namespace {

// Key of a slot with no download; as the largest uint32_t it is above every begin count.
constexpr uint32_t kFreeKey = UINT32_MAX;
// Serial of an empty slot; FindSlot never matches it, so a record carrying it finds no slot.
constexpr uint32_t kNoSerial = UINT32_MAX;
// Byte limit given to ShortenName for a slot's name, the size of Slot::name.
constexpr int kShortNameBytes = 64;

// Adds blank rows until the list has at least rows rows; it never removes any.
void AddEmptyRows(CListUI* list, int rows) {
  while (list->GetCount() < rows) list->AddRow({});
}

// The name part of a URL: after its last '/', else after its last '\', else all of it.
const char* NameOfUrl(const char* url) {
  // For "dir/sub/pic.jpg" this gives "pic.jpg"; a backslash is looked for only when there is no
  // '/', and a URL ending in a separator gives an empty name.
  const char* slash = std::strrchr(url, '/');
  if (!slash) slash = std::strrchr(url, '\\');
  return slash ? slash + 1 : url;
}

// Indexed by a task's state value; a state at or past the table's end shows an empty cell.
const char* const kStateKeys[] = {"SearchDown\\waiting", "SearchDown\\running", "SearchDown\\stoped",
                                  "SearchDown\\canceled", "SearchDown\\error", "SearchDown\\paused"};

}  // namespace

// Ten blank rows exist from the start, and their text always comes from GetItemText.
CSearchList::CSearchList() {
  SetTextCallback(this);
  AddEmptyRows(this, kLines);
}

void CSearchList::Init() {
  for (auto& line : lines_) line[0] = '\0';
  flags_.fill(0);
  next_ = 0;
  Refresh();
}

// Ring example: after three appends from Init, next_ is 3, so row 0 shows slot 3 (still empty) and
// rows 7 to 9 show slots 0 to 2, with the newest line at the bottom.
void CSearchList::AppendLine(const char* prefix, const char* text, bool highlight) {
  std::string line = prefix ? prefix : "";
  line += text ? text : "";
  CopyField(lines_[next_].data(), kLineBytes, line);
  flags_[next_] = highlight ? 1 : 0;
  next_ = (next_ + 1) % kLines;
  Refresh();
  // The highlight of each row follows its line.
  QTreeWidget* w = GetListWidget();
  // Every row is recoloured because each append moves every line up by one row.
  for (int r = 0; r < kLines && r < w->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = w->topLevelItem(r);
    for (int c = 0; c < w->columnCount(); ++c)
      item->setForeground(c, IsHighlighted(r) ? QBrush(Qt::red) : QBrush());
  }
}

const char* CSearchList::LineOfRow(int row) const {
  return row >= 0 && row < kLines ? lines_[SlotOfRow(row)].data() : nullptr;
}

bool CSearchList::IsHighlighted(int row) const { return row >= 0 && row < kLines && flags_[SlotOfRow(row)] == 1; }

const char* CSearchList::GetItemText(CControlUI*, int row, int) { return LineOfRow(row); }

CDownloadList::CDownloadList() {
  SetTextCallback(this);
  AddEmptyRows(this, kSlots);
  Init();
}

// Each row starts on its own slot and every key is free.
void CDownloadList::Init() {
  for (int i = 0; i < kSlots; ++i) {
    rows_[i] = i;
    keys_[i] = kFreeKey;
    slots_[i] = Slot{};
  }
  Redraw();
}

CDownloadList::Slot* CDownloadList::FindSlot(uint32_t serial) {
  for (Slot& s : slots_)
    if (s.serial == serial && serial != kNoSerial) return &s;
  return nullptr;
}

// Sorts copies of the keys together with slot indices and takes the resulting index order as the
// row order; keys_ itself stays indexed by slot.
void CDownloadList::Reorder() {
  uint32_t keys[kSlots];
  uint32_t order[kSlots];
  for (int i = 0; i < kSlots; ++i) {
    keys[i] = keys_[i];
    order[i] = uint32_t(i);
  }
  ShellSortIndex(keys, order, kSlots);
  for (int i = 0; i < kSlots; ++i) rows_[i] = int(order[i]);
}

void CDownloadList::Redraw() {
  ++redraws_;
  Refresh();
}

void CDownloadList::Update(const JobResultRecord& record, Mode mode) {
  // A function-level static, so it is shared by every CDownloadList and Init never resets it.
  static uint32_t begun = 0;  // one count for the program: it orders the slots
  if (mode == kBegin) {
    // Free slots carry kFreeKey, so with the keys sorted ascending they fill the last rows: the
    // last row is free whenever any slot is, and otherwise row 0's slot, the one begun longest
    // ago, is overwritten.
    int slot = slots_[rows_[kSlots - 1]].serial == kNoSerial ? rows_[kSlots - 1] : rows_[0];
    Slot& s = slots_[slot];
    s = Slot{};
    s.serial = record.serial;
    CopyField(s.url, sizeof s.url, record.url);
    CopyField(s.name, sizeof s.name, ShortenName(NameOfUrl(s.url), kShortNameBytes, true));
    keys_[slot] = begun++;
  } else if (mode == kEnd) {
    Slot* s = FindSlot(record.serial);
    if (!s) return;
    *s = Slot{};
    // The slot's index is recovered from its address within slots_.
    keys_[s - slots_.data()] = kFreeKey;
  } else {
    // A progress-mode result changes nothing; progress arrives through the status overload.
    return;
  }
  Reorder();
  Redraw();
}

void CDownloadList::Update(const JobStatusRecord& record) {
  Slot* s = FindSlot(record.serial);
  if (!s) return;
  s->stated = record.stated;
  s->speed = record.speed;
  s->percent = int32_t(record.percent);
  s->state = record.state;
  // Only a report with state 0 replaces the texts, and each copy reads at most its field's size,
  // so a field without a terminator still ends.
  if (record.state == 0) {
    CopyField(s->url, sizeof s->url, std::string(record.url, strnlen(record.url, sizeof record.url)));
    CopyField(s->name, sizeof s->name, std::string(record.name, strnlen(record.name, sizeof record.name)));
    CopyField(s->status, sizeof s->status, std::string(record.folder, strnlen(record.folder, sizeof record.folder)));
  }
  Redraw();
}

const char* CDownloadList::GetItemText(CControlUI*, int row, int column) {
  if (row < 0 || row >= kSlots) return nullptr;
  const Slot& s = slots_[rows_[row]];
  if (s.serial == kNoSerial) return "";
  // While state is 0, the size, percent and speed cells show "?".
  if (column >= 1 && column <= 3 && s.state == 0) return "?";
  char number[64];
  switch (column) {
    case 0: return s.name;
    // The size is divided by 1024, so 2048 shows "2.00".
    case 1: std::snprintf(number, sizeof number, "%.2f", double(s.stated) / 1024); break;
    case 2: std::snprintf(number, sizeof number, "%d%%", s.percent); break;
    case 3: std::snprintf(number, sizeof number, "%.2f", s.speed); break;
    case 4: return s.url;
    default: return nullptr;
  }
  // The text lives in cell_, so the pointer stays valid only until the next formatted cell.
  cell_ = number;
  return cell_.c_str();
}

CTaskList::CTaskList() {
  SetTextCallback(this);
  SetCheckBoxes(true);
}

// A row outside the list gives null, as does an id the registry no longer finds.
TaskRecord* CTaskList::GetTask(int row) const {
  return row >= 0 && row < GetTaskCount() ? qorBinder::FindTask(tasks_[row]) : nullptr;
}

TaskRecord* CTaskList::FindTask(uint32_t id) const {
  for (uint32_t listed : tasks_)
    if (listed == id) return qorBinder::FindTask(id);
  return nullptr;
}

// At kMaxTasks listed tasks, nothing is registered and null is returned.
TaskRecord* CTaskList::Append(const TaskRecord& task) {
  if (GetTaskCount() >= kMaxTasks) return nullptr;
  TaskRecord* copy = qorBinder::AddTask(task);
  copy->state = TASKSTATE_WAITING;
  tasks_.push_back(copy->id);
  // Rows only grow here; removals drop the last row, since rows carry no text.
  AddEmptyRows(this, GetTaskCount());
  RefreshTasks();
  return copy;
}

void CTaskList::OnCheckChanged(int row) {
  TaskRecord* task = GetTask(row);
  if (!task) return;
  // The tick toggles only between waiting and cancelled; for any other state the refresh sets the
  // box back from the state.
  if (task->state == TASKSTATE_WAITING) task->state = TASKSTATE_CANCELLED;
  else if (task->state == TASKSTATE_CANCELLED) task->state = TASKSTATE_WAITING;
  RefreshTasks();
}

void CTaskList::EraseRow(int row) {
  qorBinder::RemoveTask(tasks_[row]);
  tasks_.erase(tasks_.begin() + row);
  // Any row can be dropped from the widget because all rows are alike, and the cells follow
  // tasks_.
  RemoveRow(GetCount() - 1);
}

void CTaskList::RemoveSelected() {
  int row = GetCurSel();
  TaskRecord* task = GetTask(row);
  if (!task || task->state == TASKSTATE_RUNNING || task->state == TASKSTATE_PAUSED) return;
  EraseRow(row);
  RefreshTasks();
  // Keeps the same row index selected, or the new last row when the removed row was last; an
  // emptied list selects -1.
  SelectItem(row < GetTaskCount() ? row : GetTaskCount() - 1);
}

void CTaskList::RemoveIdle() {
  uint32_t kept = 0;
  // Walking from the bottom up, kept ends as the id of the topmost running or paused task; only
  // that one id is listed again, and an id of 0 counts as none.
  for (int row = GetTaskCount() - 1; row >= 0; --row) {
    TaskRecord* task = GetTask(row);
    if (task && (task->state == TASKSTATE_RUNNING || task->state == TASKSTATE_PAUSED)) {
      kept = task->id;  // the lowest such row is met last
      continue;
    }
    // Every other task leaves the registry as well as the list.
    qorBinder::RemoveTask(tasks_[row]);
  }
  tasks_.clear();
  if (kept) tasks_.push_back(kept);
  while (GetCount() > GetTaskCount()) RemoveRow(GetCount() - 1);
  RefreshTasks();
}

bool CTaskList::SwapTasks(int a, int b) {
  if (a < 0 || b < 0 || a >= GetTaskCount() || b >= GetTaskCount()) return false;
  std::swap(tasks_[a], tasks_[b]);
  RefreshTasks();
  return true;
}

void CTaskList::RefreshTasks() {
  Refresh();
  // A row's box shows whether its task will run: only waiting and cancelled tasks toggle.
  for (int r = 0; r < GetTaskCount(); ++r)
    if (TaskRecord* t = GetTask(r)) SetCheck(r, t->state != TASKSTATE_CANCELLED);
}

const char* CTaskList::GetItemText(CControlUI*, int row, int column) {
  TaskRecord* t = GetTask(row);
  if (!t) return "";
  switch (column) {
    case 0: {
      // A stopped task marked by MarkFinished shows the finished text instead of its state's text.
      const bool done = t->state == TASKSTATE_STOPPED && finished_.count(t->id);
      const char* key = done ? "SearchDown\\finished" : t->state < std::size(kStateKeys) ? kStateKeys[t->state] : nullptr;
      const char* text = key ? CPacketUI::GetString(key) : nullptr;
      return text ? text : "";
    }
    case 1: return t->certificate;
    case 2: return t->label;
    // The count is formatted into cell_, so the pointer lasts until the next such cell.
    case 3: cell_ = std::to_string(t->files); return cell_.c_str();
    case 4: {
      const char* s = ShortenPath(t->folder);
      return s ? s : "";
    }
    case 5: return t->entry;
    default: return nullptr;
  }
}
