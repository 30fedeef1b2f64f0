// The bottom panel's three lists over the real task registry: the search log's ring, the
// download slots' reuse and order, and the task queue's removals and check boxes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/toolkit/packet_ui.h"
#include "views/task_lists.h"
#include "webengine/task_registry.h"

namespace {

TEST(SearchListTest, TheEleventhLineOverwritesTheOldestAndHighlightsFollowTheirLines) {
  CSearchList log;
  for (int i = 1; i <= 11; ++i) log.AppendLine(i == 4 ? "Beg Image : " : nullptr, ("line " + std::to_string(i)).c_str(), i % 2 == 0);
  EXPECT_STREQ(log.LineOfRow(0), "line 2");
  EXPECT_STREQ(log.LineOfRow(2), "Beg Image : line 4");
  EXPECT_STREQ(log.LineOfRow(9), "line 11");
  EXPECT_STREQ(log.GetItemText(&log, 0, 0), "line 2");
  // Row r holds line r + 2, so it is highlighted exactly when r is even.
  for (int r = 0; r < 10; ++r) EXPECT_EQ(log.IsHighlighted(r), (r + 2) % 2 == 0) << r;
  // A line longer than a slot is cut on a character boundary.
  std::string long_line;
  // Each "é" is two UTF-8 bytes, so this line is 400 bytes. Keeping 319 of them would split the
  // 160th character, so 318 bytes (159 characters) remain.
  for (int i = 0; i < 200; ++i) long_line += "é";
  log.AppendLine(nullptr, long_line.c_str(), false);
  EXPECT_EQ(std::strlen(log.LineOfRow(9)), 318u);
}

// A 319-byte line is kept whole, while a 320-byte line loses its last byte.
TEST(SearchListTest, ASlotHolds319BytesAndAShorterLineLeavesNoTail) {
  CSearchList log;
  const struct {
    size_t length, kept;
  } cases[] = {{319, 319}, {320, 319}};
  for (const auto& c : cases) {
    log.AppendLine(nullptr, std::string(c.length, 'x').c_str(), false);
    EXPECT_EQ(std::string(log.LineOfRow(9)), std::string(c.kept, 'x')) << c.length;
  }
  // Ten lines later every slot, the long lines' too, holds a short one and nothing more.
  for (int i = 0; i < 10; ++i) log.AppendLine("p: ", "y", false);
  // The short line overwrites the slot without keeping any of the 319 x's that were there before.
  for (int r = 0; r < 10; ++r) EXPECT_STREQ(log.LineOfRow(r), "p: y") << r;
}

// Only the serial and the address are set; snprintf cuts the address to fit the field and always
// ends it.
JobResultRecord Download(uint32_t serial, const std::string& url) {
  JobResultRecord r;
  r.serial = serial;
  std::snprintf(r.url, sizeof r.url, "%s", url.c_str());
  return r;
}

// The fixed values give known cells: stated 2048 shows as "2.00", percent 40 as "40%" and speed
// 1.5 as "1.50".
JobStatusRecord Progress(uint32_t serial, uint32_t state) {
  JobStatusRecord s;
  s.serial = serial;
  s.state = state;
  s.stated = 2048;
  s.percent = 40;
  s.speed = 1.5;
  std::snprintf(s.name, sizeof s.name, "renamed.jpg");
  std::snprintf(s.folder, sizeof s.folder, "/downloads/1");
  return s;
}

TEST(DownloadListTest, AnEleventhDownloadTakesTheOldestRowAndItsEndReportIsIgnored) {
  CDownloadList list;
  // Column 0 shows the part of the address after its last slash.
  for (uint32_t s = 1; s <= 10; ++s) list.Update(Download(s, "http://x.test/p/" + std::to_string(s) + ".jpg"), CDownloadList::kBegin);
  EXPECT_STREQ(list.GetItemText(&list, 0, 0), "1.jpg");
  EXPECT_STREQ(list.GetItemText(&list, 9, 0), "10.jpg");
  list.Update(Download(11, "http://x.test/p/11.jpg"), CDownloadList::kBegin);
  // The eleventh download takes download 1's row, and the other rows move up one place.
  EXPECT_STREQ(list.GetItemText(&list, 0, 0), "2.jpg");
  EXPECT_STREQ(list.GetItemText(&list, 9, 0), "11.jpg");
  int redraws = list.RedrawCount();
  list.Update(Download(1, ""), CDownloadList::kEnd);  // its slot went to download 11
  // No row holds serial 1 any more, so its end report causes no redraw.
  EXPECT_EQ(list.RedrawCount(), redraws);
  list.Update(Download(5, ""), CDownloadList::kEnd);
  // Ending download 5 frees its row; the rows below it close up, which leaves the free row last.
  EXPECT_STREQ(list.GetItemText(&list, 8, 0), "11.jpg");
  EXPECT_STREQ(list.GetItemText(&list, 9, 0), "");  // free slots come last
  // The freed slot takes the next download, and nothing of its longer name and address stays.
  list.Update(Download(12, "http://x.test/q"), CDownloadList::kBegin);
  EXPECT_STREQ(list.GetItemText(&list, 9, 0), "q");
  // Column 4 holds the full address.
  EXPECT_STREQ(list.GetItemText(&list, 9, 4), "http://x.test/q");
}

TEST(DownloadListTest, ANewRowShowsQuestionMarksUntilTheSecondProgressReport) {
  CDownloadList list;
  list.Update(Download(7, "http://x.test/a/b.png"), CDownloadList::kBegin);
  list.Update(Download(8, "no-slash-at-all"), CDownloadList::kBegin);
  // An address with no slash is shown whole.
  EXPECT_STREQ(list.GetItemText(&list, 1, 0), "no-slash-at-all");
  auto row = [&] {
    std::vector<std::string> cells;
    for (int c = 0; c < 5; ++c) cells.push_back(list.GetItemText(&list, 0, c));
    return cells;
  };
  // Before any progress report, the size, percent and speed columns show "?".
  EXPECT_EQ(row(), (std::vector<std::string>{"b.png", "?", "?", "?", "http://x.test/a/b.png"}));
  list.Update(Progress(7, 0));
  EXPECT_EQ(row()[1], "?");
  EXPECT_EQ(row()[0], "renamed.jpg");  // the first report names the file
  list.Update(Progress(7, 1));
  // The report with state 1 fills size, percent and speed, and blanks the address column.
  EXPECT_EQ(row(), (std::vector<std::string>{"renamed.jpg", "2.00", "40%", "1.50", ""}));
}

class TaskListTest : public ::testing::Test {
 protected:
  // The list registers its tasks with qorBinder, whose task count the tests check directly, so
  // Cleanup runs after each test.
  ~TaskListTest() override { qorBinder::Cleanup(); }
  // The record is zeroed, so its state starts at 0, which the toggle test treats as waiting.
  TaskRecord Task(const char* entry) {
    TaskRecord t{};
    SetTextField(t.entry, entry);
    SetTextField(t.certificate, "w-Site.xml");
    return t;
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (int r = 0; r < list.GetTaskCount(); ++r) out.push_back(list.GetTask(r)->entry);
    return out;
  }
  CTaskList list;
};

TEST_F(TaskListTest, RemovingMovesTheSelectionAndKeepsRunningTasks) {
  for (const char* e : {"a", "b", "c"}) ASSERT_NE(list.Append(Task(e)), nullptr);
  // A newly appended task starts checked.
  EXPECT_TRUE(list.GetCheck(2));
  EXPECT_STREQ(list.GetItemText(&list, 0, 0), CPacketUI::GetString("SearchDown\\waiting"));
  list.GetTask(0)->state = TASKSTATE_RUNNING;
  list.SelectItem(0);
  list.RemoveSelected();
  // Task a is running, so removing its row does nothing.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a", "b", "c"}));
  list.SelectItem(2);
  list.RemoveSelected();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a", "b"}));
  // Removing the last row moves the selection up to the row before it.
  EXPECT_EQ(list.GetCurSel(), 1);
  EXPECT_EQ(list.GetCount(), 2);
  // Removing a row also takes the task out of the registry.
  EXPECT_EQ(qorBinder::TaskCount(), 2u);
  list.GetTask(0)->state = TASKSTATE_STOPPED;
  list.SelectItem(0);
  list.RemoveSelected();
  list.SelectItem(0);
  list.RemoveSelected();
  EXPECT_EQ(list.GetTaskCount(), 0);
  // Once the list is empty, nothing is selected.
  EXPECT_EQ(list.GetCurSel(), -1);
}

// The folder column: a short folder whole, a long one by its last folders after "…", never a
// made-up "/~" that reads as a folder of its own.
TEST_F(TaskListTest, TheFolderColumnShowsALongFolderByItsEnd) {
  const struct {
    const char* folder;
    const char* shown;
  } cases[] = {{"/home/ann/Documents/Tessaryn/Nevlora", "/home/ann/Documents/Tessaryn/Nevlora"},
               {"/tmp/tessaryn-e2e-x1Yz9Q/home/Documents/Tessaryn/Nevlora/pics.test",
                "\u2026/home/Documents/Tessaryn/Nevlora/pics.test"}};
  // The first folder is shown whole; the second is shown by its last folders after "…" (U+2026).
  for (const auto& c : cases) {
    TaskRecord t = Task("e");
    SetTextField(t.folder, c.folder);
    ASSERT_NE(list.Append(t), nullptr);
    // Column 4 of the row just appended is the folder column.
    EXPECT_STREQ(list.GetItemText(&list, list.GetTaskCount() - 1, 4), c.shown) << c.folder;
  }
}

// Of five tasks, only d is running and only e is paused. RemoveIdle keeps just d, the first of
// them, and moves it to row 0, so the paused e goes as well as the idle and failed ones.
TEST_F(TaskListTest, ClearKeepsOnlyTheFirstRunningOrPausedTaskInRowZero) {
  for (const char* e : {"a", "b", "c", "d", "e"}) list.Append(Task(e));
  list.GetTask(3)->state = TASKSTATE_RUNNING;
  list.GetTask(4)->state = TASKSTATE_PAUSED;
  list.GetTask(1)->state = TASKSTATE_ERROR;
  uint32_t running = list.GetTask(3)->id;
  list.RemoveIdle();
  ASSERT_EQ(list.GetTaskCount(), 1);
  EXPECT_EQ(list.GetTask(0)->id, running);
  EXPECT_EQ(list.GetCount(), 1);
  // The kept task is still registered.
  EXPECT_NE(qorBinder::FindTask(running), nullptr);
}

// States 0 to 5 are each toggled twice. Only 0 and 3 (cancelled) change, and two toggles always
// restore the original state.
TEST_F(TaskListTest, OnlyWaitingAndCancelledTasksToggle) {
  for (uint32_t state = 0; state <= 5; ++state) {
    TaskRecord* t = list.Append(Task("x"));
    t->state = state;
    int row = list.GetTaskCount() - 1;
    list.OnCheckChanged(row);
    uint32_t once = t->state;
    list.OnCheckChanged(row);
    uint32_t twice = t->state;
    // For example, 0 goes to 3 and back to 0, 3 goes to 0 and back to 3, and 2 stays 2 both times.
    uint32_t expected_once = state == 0 ? 3 : state == 3 ? 0 : state;
    EXPECT_EQ(once, expected_once) << state;
    EXPECT_EQ(twice, state) << state;
    // The check box is shown as checked unless the task is cancelled.
    EXPECT_EQ(list.GetCheck(row), state != TASKSTATE_CANCELLED) << state;
  }
}

// The list holds 128 tasks. The 129th returns nullptr and leaves the registry count at 128.
TEST_F(TaskListTest, AFullListRefusesTheNextTaskWithoutRegisteringIt) {
  for (int i = 0; i < 128; ++i) ASSERT_NE(list.Append(Task("x")), nullptr) << i;
  EXPECT_EQ(list.Append(Task("one too many")), nullptr);
  EXPECT_EQ(qorBinder::TaskCount(), 128u);
  EXPECT_EQ(list.GetTaskCount(), 128);
}

}  // namespace
