#pragma once
// The three lists of the bottom panel: the search log (the last ten lines, oldest on top), the
// running downloads (ten slots, oldest first, an eleventh taking the oldest one's row) and the
// task queue. Their stores are fixed arrays; the rows show what the stores hold through the
// lists' cell callback. User-interface thread only.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/list_ui.h"
#include "webengine/task_record.h"
#include "webengine/webjob_records.h"

class CSearchList : public DuiLib::CListUI, public DuiLib::IListCallbackUI {
 public:
  static constexpr int kLines = 10;
  static constexpr size_t kLineBytes = 320;
  CSearchList();

  // Empties the log.
  void Init();
  // Writes prefix + text (cut on a character boundary) over the oldest line.
  void AppendLine(const char* prefix, const char* text, bool highlight);
  // What row r shows, and whether it is highlighted.
  const char* LineOfRow(int row) const;
  bool IsHighlighted(int row) const;

  const char* GetItemText(DuiLib::CControlUI* list, int row, int column) override;

 private:
  int SlotOfRow(int row) const { return (row + next_) % kLines; }
  std::array<std::array<char, kLineBytes>, kLines> lines_{};
  std::array<int, kLines> flags_{};
  int next_ = 0;
};

class CDownloadList : public DuiLib::CListUI, public DuiLib::IListCallbackUI {
 public:
  static constexpr int kSlots = 10;
  enum Mode { kEnd = -1, kProgress = 0, kBegin = 1 };
  CDownloadList();

  void Init();
  void Update(const JobResultRecord& record, Mode mode);
  void Update(const JobStatusRecord& record);

  const char* GetItemText(DuiLib::CControlUI* list, int row, int column) override;
  // How many times the rows were redrawn (what a report changed shows at once).
  int RedrawCount() const { return redraws_; }

 private:
  struct Slot {
    uint32_t serial = UINT32_MAX;
    uint32_t state = 0;
    uint32_t stated = 0;
    double speed = 0;
    int32_t percent = 0;
    char name[64] = {};
    char url[kJobUrlBytes] = {};
    char status[272] = {};
  };
  Slot* FindSlot(uint32_t serial);
  void Reorder();
  void Redraw();
  std::array<Slot, kSlots> slots_{};
  std::array<uint32_t, kSlots> keys_{};
  std::array<int, kSlots> rows_{};  // the slot shown in each row
  int redraws_ = 0;
  std::string cell_;
};

class CTaskList : public DuiLib::CListUI, public DuiLib::IListCallbackUI {
 public:
  static constexpr int kMaxTasks = 128;
  CTaskList();

  // Registers a copy of the template as a waiting task and shows it, ticked. Null, with
  // nothing registered, when the list is full.
  TaskRecord* Append(const TaskRecord& task);
  void OnCheckChanged(int row);
  // Removes the selected task unless it runs or is paused.
  void RemoveSelected();
  // Removes every task that neither runs nor is paused.
  void RemoveIdle();
  // The task's search came to its end by itself: its row says done rather than stopped.
  void MarkFinished(uint32_t id) { finished_.insert(id); }
  // Swaps two rows' tasks.
  bool SwapTasks(int a, int b);

  int GetTaskCount() const { return int(tasks_.size()); }
  TaskRecord* GetTask(int row) const;
  // The listed task with this id, or null.
  TaskRecord* FindTask(uint32_t id) const;
  // Redraws every row from the records.
  void RefreshTasks();

  const char* GetItemText(DuiLib::CControlUI* list, int row, int column) override;

 private:
  void EraseRow(int row);
  std::vector<uint32_t> tasks_;  // ids, in the order shown
  std::set<uint32_t> finished_;  // ids of the tasks whose search ended by itself
  std::string cell_;
};
