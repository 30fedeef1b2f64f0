// The bottom panel end to end on the offscreen platform: tasks made in the add-task dialog run
// through the real engine against a gallery on a loopback nginx, and the panel shows their log
// lines, downloads and counts, makes the folder snap, chains the next task, and pauses,
// resumes and stops in the middle of a run.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "catalogue/catalogue_ops.h"
#include "catalogue/snap_centre.h"
#include "netenginer/message_pool.h"
#include "platform/os/app_settings.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/ui/form_controls.h"
#include "platform/ui/ui_timers.h"
#include "support/nginx_server.h"
#include "support/qt/ui_driver.h"
#include "support/skipping_clock.h"
#include "support/temp_dir.h"
#include "views/add_task_wnd.h"
#include "views/bottom_panel_fixture.h"
#include "views/bottom_wnd.h"
#include "views/global_signals.h"
#include "views/msg_box.h"
#include "views/task_lists.h"
#include "webengine/search_fixture.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

using tess_test::BottomWndTest;
using tess_test::PaddedPage;

TEST_F(BottomWndTest, ATaskFromTheDialogRunsToItsFolderSnapAndTheEngineCloses) {
  AddTask(nginx_->Url("/index.html"));
  ASSERT_EQ(panel_->GetTaskList()->GetTaskCount(), 1);
  EXPECT_EQ(Task(0)->password[0], '\0');
  std::vector<std::string> trays;
  sigc::connection tray = SigDownloadSummary.connect([&](const char* text) { trays.push_back(text); });
  panel_->OnStart();
  ASSERT_NE(qorrobot::instance()->bridge(), nullptr);
  EXPECT_EQ(Task(0)->state, TASKSTATE_RUNNING);
  EXPECT_FALSE(Visible("btnStart"));
  EXPECT_TRUE(Visible("btnPause"));
  std::string status_while_running = panel_->GetSummary(CBottomWnd::kStatusLine);

  int redraws = panel_->GetDownloadList()->RedrawCount();
  ASSERT_TRUE(RunUntil([&] { return qorrobot::instance()->bridge() == nullptr; }));
  // Every download took a row and left it again.
  EXPECT_GE(panel_->GetDownloadList()->RedrawCount() - redraws, 2 * kPictures);
  EXPECT_STREQ(panel_->GetDownloadList()->GetItemText(nullptr, 0, 4), "");
  EXPECT_EQ(status_while_running.find(nginx_->Url("/index.html")) != std::string::npos, true) << status_while_running;

  tray.disconnect();
  TaskRecord* t = Task(0);
  EXPECT_EQ(t->state, TASKSTATE_STOPPED);
  EXPECT_STREQ(panel_->GetTaskList()->GetItemText(nullptr, 0, 0), CPacketUI::GetString("SearchDown\\finished"))
      << "a task that ran to its end is done, not stopped";
  for (int row = 0; row < CDownloadList::kSlots; ++row)
    for (int column = 0; column < 5; ++column)
      EXPECT_STREQ(panel_->GetDownloadList()->GetItemText(nullptr, row, column), "") << row << "," << column;
  EXPECT_EQ(t->files, uint32_t(kPictures));
  // The tray tells the pages read (index, list, album) and the pictures stored, on two lines.
  ASSERT_FALSE(trays.empty());
  EXPECT_EQ(trays.back(), "Tessaryn\r\n3 files found, 4 downloaded");
  EXPECT_NE(std::string(t->folder).find("127.0.0.1"), std::string::npos) << t->folder;
  ASSERT_EQ(pushes_.folders.size(), 1u);
  EXPECT_EQ(pushes_.folders[0].first, t->folder);
  EXPECT_EQ(pushes_.folders[0].second, FoldersGroup()->handle);
  // The last line says all is done, highlighted; the downloads list of the catalogue is empty.
  EXPECT_STREQ(panel_->GetSearchList()->LineOfRow(9), CPacketUI::GetString("SearchDown\\DoneWork"));
  EXPECT_TRUE(panel_->GetSearchList()->IsHighlighted(9));
  EXPECT_EQ(CSnapCenter::Instance()->download_count, 0);
  EXPECT_TRUE(Visible("btnStart"));
  EXPECT_FALSE(Visible("btnPause"));
  EXPECT_FALSE(Enabled("btnStop"));
  EXPECT_TRUE(calls_.empty());
  // At the panel's 800 pixels each page's summary is seen to its end.
  QWidget* window = panel_->m_PaintManager.GetPaintDC();
  auto* summary = qobject_cast<QLabel*>(tess_test::FindControlWidget(window, "ssumary"));
  ASSERT_NE(summary, nullptr);
  for (const char* tab : {"search", "download"}) {
    tess_test::Click(window, tab);
    QApplication::processEvents();
    EXPECT_FALSE(summary->text().isEmpty()) << tab;
    EXPECT_LE(summary->fontMetrics().horizontalAdvance(summary->text()), summary->contentsRect().width())
        << tab << ": " << summary->text().toStdString();
  }
  // A finished task still blocks a change of the download folder.
  panel_->OnChangeDir();
  EXPECT_EQ(panel_->m_PaintManager.GetLastTooltip().control, "changedir");
  EXPECT_EQ(panel_->m_PaintManager.GetLastTooltip().text, GetGplText("DenyChangeDownFold"));
}

// The downloads' summary names why the failed ones failed, each reason that occurred with its
// count, in the skin's words, and for a size refusal the size and where it is set; a task
// without a failure shows the bare counts.
TEST_F(BottomWndTest, TheDownloadSummarySaysWhyDownloadsFailed) {
  tess_test::ScopedSkippingClock clock;  // the retries of the empty picture wait for nothing
  AppSettings.MinFileSize = 2048;
  AppSettings.MaxFileSize = 4096;
  const struct Case {
    const char* list;
    std::vector<std::pair<std::string, std::string>> pictures;  // name -> bytes; no bytes: missing
    const char* summary;
  } cases[] = {
      {"none-failed", {{"a.jpg", std::string(3001, 'a')}, {"b.jpg", std::string(4096, 'b')}},
       "Downloads: 0 running, 0 queued, 2 stored, 0 failed"},
      {"some-failed",
       {{"c.jpg", std::string(3001, 'c')},
        {"big-1.jpg", std::string(5000, 'd')},
        {"big-2.jpg", std::string(6000, 'e')},
        {"small.jpg", std::string(2047, 'f')},
        {"empty.jpg", ""},
        {"missing.jpg", ""}},
       "Downloads: 0 running, 0 queued, 1 stored, 5 failed (2 too large (over 4 KB; Settings, Sizes), "
       "1 too small (under 2 KB; Settings, Sizes), 1 empty, 1 unreachable)"},
  };
  QWidget* window = panel_->m_PaintManager.GetPaintDC();
  auto* shown = qobject_cast<QLabel*>(tess_test::FindControlWidget(window, "ssumary"));
  ASSERT_NE(shown, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::string album;
    for (const auto& [name, bytes] : c.pictures) {
      const std::string path = std::string("pictures/") + c.list + "/" + name;
      if (name != "missing.jpg") site_.Write(path, bytes);
      album += "<img src=\"" + path + "\">";
    }
    const std::string album_page = std::string("album-") + c.list + ".html";
    site_.Write(album_page, PaddedPage(album));
    site_.Write(std::string("list-") + c.list + ".html", PaddedPage("<a href=\"" + album_page + "\">album</a>"));
    AddTask(nginx_->Url(std::string("/list-") + c.list + ".html"));
    panel_->OnStart();
    ASSERT_TRUE(RunUntil([&] { return qorrobot::instance()->bridge() == nullptr; }));
    EXPECT_STREQ(panel_->GetSummary(CBottomWnd::kDownloadPage), c.summary);
    tess_test::Click(window, "download");
    QApplication::processEvents();
    EXPECT_EQ(shown->text().toStdString(), c.summary);
    panel_->GetTaskList()->RemoveIdle();
  }
}

TEST_F(BottomWndTest, TheEndOfTheLastTaskSavesThenPowersOffAfterChainingTheNext) {
  AddTask(nginx_->Url("/index.html"));
  AddTask(nginx_->Url("/list-1.html"));
  AppSettings.ShutdownWhenDone = 1;
  panel_->OnStart();
  ASSERT_TRUE(RunUntil([&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_, (std::vector<std::string>{"save", "power off"}));
  EXPECT_EQ(Task(0)->state, TASKSTATE_STOPPED);
  EXPECT_EQ(Task(1)->state, TASKSTATE_STOPPED);
  EXPECT_EQ(pushes_.folders.size(), 2u);
  EXPECT_NE(qorrobot::instance()->bridge(), nullptr);  // powering off, the engine is left open
}

// The login manager refuses to power off: the program runs on, and the panel shows the search
// as finished, with the engine closed.
TEST_F(BottomWndTest, ARefusedPowerOffEndsTheLastTaskAsAFinishedSearch) {
  SetBottomPanelHooks({[this] { calls_.push_back("save"); }, [this] {
                         calls_.push_back("power off");
                         return 0;
                       }});
  AddTask(nginx_->Url("/index.html"));
  AppSettings.ShutdownWhenDone = 1;
  panel_->OnStart();
  ASSERT_TRUE(RunUntil([&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_, (std::vector<std::string>{"save", "power off"}));
  EXPECT_EQ(qorrobot::instance()->bridge(), nullptr);
  EXPECT_STREQ(panel_->GetSearchList()->LineOfRow(9), CPacketUI::GetString("SearchDown\\DoneWork"));
  EXPECT_TRUE(Visible("btnStart"));
  EXPECT_FALSE(Visible("btnPause"));
  EXPECT_EQ(CSnapCenter::Instance()->download_count, 0);
}

TEST_F(BottomWndTest, PauseResumeDeleteClearAndStopInTheMiddleOfARun) {
  AddTask(nginx_->Url("/index.html"));
  AddTask(nginx_->Url("/list-1.html"));
  panel_->OnStart();
  int redraws = panel_->GetDownloadList()->RedrawCount();
  ASSERT_TRUE(RunUntil([&] { return panel_->GetDownloadList()->RedrawCount() > redraws; }));
  panel_->OnPause();
  EXPECT_EQ(Task(0)->state, TASKSTATE_PAUSED);
  EXPECT_TRUE(Visible("btnStart"));
  EXPECT_TRUE(Enabled("btnStop"));
  // The paused task stays; the waiting one can go.
  panel_->GetTaskList()->SelectItem(0);
  panel_->GetTaskList()->RemoveSelected();
  EXPECT_EQ(panel_->GetTaskList()->GetTaskCount(), 2);
  panel_->GetTaskList()->SelectItem(1);
  panel_->GetTaskList()->RemoveSelected();
  EXPECT_EQ(panel_->GetTaskList()->GetTaskCount(), 1);
  panel_->OnStart();
  EXPECT_EQ(Task(0)->state, TASKSTATE_RUNNING);
  EXPECT_FALSE(Enabled("btnStop"));
  panel_->GetTaskList()->RemoveIdle();
  EXPECT_EQ(panel_->GetTaskList()->GetTaskCount(), 1);
  panel_->OnStop(0);
  EXPECT_EQ(Task(0)->state, TASKSTATE_STOPPED);
  EXPECT_STREQ(panel_->GetTaskList()->GetItemText(nullptr, 0, 0), CPacketUI::GetString("SearchDown\\stoped"));
  EXPECT_EQ(panel_->GetSummary(CBottomWnd::kStatusLine), std::string(CPacketUI::GetString("SearchDown\\defsummary")))
      << "no longer searching";
  for (int row = 0; row < CDownloadList::kSlots; ++row)
    EXPECT_STREQ(panel_->GetDownloadList()->GetItemText(nullptr, row, 1), "") << "no row left waiting";
  EXPECT_EQ(qorrobot::instance()->bridge(), nullptr);
  EXPECT_TRUE(pushes_.folders.empty());  // a stop click makes no folder snap
  // With the task list emptied, nothing refers to the task the engine ran.
  panel_->GetTaskList()->RemoveIdle();
  EXPECT_EQ(panel_->CurrentTask(), nullptr);
  panel_->OnPause();
  panel_->OnStop(0);
}

TEST_F(BottomWndTest, ATaskTheEngineRefusesIsMarkedAndTheNextOneStarts) {
  AddTask(nginx_->Url("/index.html"));
  AddTask(nginx_->Url("/list-1.html"));
  // The registry's copy of the first task names a certificate that is missing.
  SetTextField(Task(0)->certificate, "w-Missing.xml");
  SetTextField(Task(0)->certificate_copy, "w-Missing.xml");
  panel_->OnStart();
  EXPECT_EQ(Task(0)->state, TASKSTATE_ERROR);
  EXPECT_EQ(Task(1)->state, TASKSTATE_RUNNING);
  EXPECT_EQ(panel_->m_PaintManager.GetLastTooltip().control, "searchcert");
  EXPECT_NE(panel_->m_PaintManager.GetLastTooltip().text.find("w-Missing.xml"), std::string::npos);
  panel_->OnStop(0);
}

TEST_F(BottomWndTest, TheSizeComboLooksUpTheFirstTenPairsOnly) {
  auto option = [&](const char* n) { return dynamic_cast<COptionUI*>(panel_->m_PaintManager.FindControl(n)); };
  auto* sizes = dynamic_cast<CComboUI*>(panel_->m_PaintManager.FindControl("imagesize"));
  const struct {
    uint32_t min, max;
    int item;
  } cases[] = {{25, 2097152, 9}, {25, 5242880, 0}, {1048576, 2097152, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    AppSettings.MinFileSize = c.min;
    AppSettings.MaxFileSize = c.max;
    option("search")->Selected(true);
    option("webaddr")->Selected(true);
    EXPECT_EQ(sizes->GetCurSel(), c.item);
  }
}

// The status line holds 319 bytes: a start's line of that length shows whole, a longer one
// loses its end, and a shorter one after it leaves nothing of the longer.
TEST_F(BottomWndTest, TheStatusLineHolds319Bytes) {
  const std::string url = nginx_->Url("/index.html?");
  // 28 bytes around the entry at the start, with 0 MB received.
  ASSERT_STREQ(CPacketUI::GetString("SearchDown\\BeginWork"), "Searching %s, %.2f MB received");
  const struct {
    size_t line;
    size_t shown;
  } cases[] = {{320, 319}, {319, 319}, {28 + url.size(), 28 + url.size()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string entry = url + std::string(c.line - 28 - url.size(), 'q');
    AddTask(entry);
    panel_->OnStart();
    const std::string line = "Searching " + entry + ", 0.00 MB received";
    EXPECT_EQ(panel_->GetSummary(CBottomWnd::kStatusLine), line.substr(0, c.shown));
    panel_->OnStop(0);
  }
}

TEST_F(BottomWndTest, SettingsPageShowsAndStoresTheRecord) {
  AppSettings.MinFileSize = 25;
  AppSettings.MaxFileSize = 5242880;  // the eleventh pair shows as item 0
  AppSettings.FilesPerFolder = 123;   // no entry: item 2
  AppSettings.ImageFormat = 0x10000003;  // the last of the three formats
  AppSettings.Dirty = 0;
  auto* webaddr = dynamic_cast<COptionUI*>(panel_->m_PaintManager.FindControl("webaddr"));
  webaddr->Selected(true);
  auto combo = [&](const char* n) { return dynamic_cast<CComboUI*>(panel_->m_PaintManager.FindControl(n)); };
  EXPECT_EQ(combo("imagesize")->GetCurSel(), 0);
  EXPECT_EQ(combo("imagefiles")->GetCurSel(), 2);
  EXPECT_EQ(combo("imagefmt")->GetCurSel(), 2);
  EXPECT_EQ(panel_->m_PaintManager.FindControl("editSelectDir")->GetText(), AppSettings.DownloadFolder);
  combo("combSelectThread")->SelectItem(2, true);
  EXPECT_EQ(AppSettings.ThreadCount, 3u);
  EXPECT_EQ(AppSettings.Dirty, 0);  // the thread count is not kept
  combo("imagefmt")->SelectItem(2, true);  // the value held already
  EXPECT_EQ(AppSettings.ImageFormat, 0x10000003u);
  EXPECT_EQ(AppSettings.Dirty, 0);
  combo("imagefmt")->SelectItem(3, true);
  EXPECT_EQ(AppSettings.ImageFormat, 0x100000FFu);
  EXPECT_EQ(AppSettings.Dirty, 1);
  combo("imagesize")->SelectItem(4, true);
  EXPECT_EQ(AppSettings.MinFileSize, 153600u);
  EXPECT_EQ(AppSettings.MaxFileSize, 512000u);
}

}  // namespace

namespace {

TEST_F(BottomWndTest, MovingATaskSwapsOnlyTheTwoRows) {
  for (const char* page : {"/a.html", "/b.html", "/c.html", "/d.html"}) AddTask(nginx_->Url(page));
  auto order = [&] {
    std::string s;
    for (int r = 0; r < panel_->GetTaskList()->GetTaskCount(); ++r) s += std::string(Task(r)->entry).substr(std::string(Task(r)->entry).size() - 6, 1);
    return s;
  };
  CTaskList* list = panel_->GetTaskList();
  struct Step {
    int select;
    CBottomWnd::Move move;
    std::string order;
    int selected;
  } steps[] = {{3, CBottomWnd::Move::kTop, "dbca", 0},    {0, CBottomWnd::Move::kUp, "dbca", 0},
               {1, CBottomWnd::Move::kBottom, "dacb", 3}, {3, CBottomWnd::Move::kDown, "dacb", 3},
               {2, CBottomWnd::Move::kUp, "dcab", 1},     {1, CBottomWnd::Move::kDown, "dacb", 2}};
  for (const Step& s : steps) {
    list->SelectItem(s.select);
    panel_->OnMoveTask(s.move);
    EXPECT_EQ(order(), s.order) << s.select;
    EXPECT_EQ(list->GetCurSel(), s.selected) << s.select;
  }
  list->SelectItem(-1);
  panel_->OnMoveTask(CBottomWnd::Move::kTop);
  EXPECT_EQ(order(), "dacb");
}

}  // namespace

namespace {

using tess_test::BottomWndTest;
using tess_test::PaddedPage;

QWidget* PanelWidget(CBottomWnd* panel) { return panel->m_PaintManager.GetPaintDC(); }

void ShowSettingsPage(CBottomWnd* panel) {
  dynamic_cast<COptionUI*>(panel->m_PaintManager.FindControl("webaddr"))->Selected(true);
}

TEST_F(BottomWndTest, TheFolderConfirmedInTheChooserBecomesTheDownloadFolderAndACancelKeepsTheOld) {
  const std::string before = AppSettings.DownloadFolder;
  const fs::path chosen = folders_.dir().path() / "chosen";
  fs::create_directories(chosen / "inner");
  ShowSettingsPage(panel_);
  AppSettings.Dirty = 0;
  struct Case {
    const char* button;
    std::string typed, folder;
    uint8_t dirty;
  } cases[] = {{"closebtn", (chosen / "inner").string(), before, 0},
               {"OK", (chosen / "inner" / "..").string(), chosen.string(), 1}};
  for (const Case& c : cases) {
    tess_test::WhenShown("FoldDlg", [&](QWidget* chooser) {
      qobject_cast<QLineEdit*>(tess_test::FindControlWidget(chooser, "editSearch"))->setText(QString::fromStdString(c.typed));
      tess_test::Click(chooser, c.button);
    });
    tess_test::Click(PanelWidget(panel_), "changedir");
    EXPECT_EQ(tess_test::FindTopWindow("FoldDlg"), nullptr) << c.button;
    EXPECT_EQ(AppSettings.DownloadFolder, c.folder) << c.button;
    EXPECT_EQ(AppSettings.Dirty, c.dirty) << c.button;
    EXPECT_EQ(panel_->m_PaintManager.FindControl("editSelectDir")->GetText(), c.folder) << c.button;
  }
}

TEST_F(BottomWndTest, HelpOnTheSettingsPageAsksForTheHelp) {
  int asked = 0;
  sigc::connection help = SigShowHelp.connect([&] { ++asked; });
  ShowSettingsPage(panel_);
  tess_test::Click(PanelWidget(panel_), "help");
  help.disconnect();
  EXPECT_EQ(asked, 1);
}

TEST_F(BottomWndTest, AnEngineThatFailsToOpenLeavesNoBridgeAndTheNextStartOpensIt) {
  AddTask(nginx_->Url("/index.html"));
  int opens = 0;
  SetBottomPanelHooks({[this] { calls_.push_back("save"); },
                       [this] {
                         calls_.push_back("power off");
                         return 1;
                       },
                       [&](qorNetEnginerEx& bridge) { return ++opens > 1 && bridge.open(AppSettings); }});
  panel_->OnStart();
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(qorrobot::instance()->bridge(), nullptr);
  EXPECT_FALSE(HasUiTimer(static_cast<WindowImplBase*>(panel_), 0));  // nor its tick
  EXPECT_EQ(Task(0)->state, TASKSTATE_WAITING);
  EXPECT_TRUE(Visible("btnStart"));
  EXPECT_FALSE(Visible("btnPause"));

  panel_->OnStart();
  EXPECT_EQ(opens, 2);
  ASSERT_NE(qorrobot::instance()->bridge(), nullptr);
  EXPECT_EQ(Task(0)->state, TASKSTATE_RUNNING);
  EXPECT_FALSE(Visible("btnStart"));
  ASSERT_TRUE(RunUntil([&] { return qorrobot::instance()->bridge() == nullptr; }));
  EXPECT_EQ(Task(0)->files, uint32_t(kPictures));
}

// A listener in place of the snap tree that answers the folder snap with an error box, as the
// tree does when it cannot make it: the box's own loop runs while the panel handles the batch
// that ended the search.
class BoxOnFolderSnap : public IPushMessager {
 public:
  int push(int code, uintptr_t, void*) override {
    if (code != PUSH_NEW_FOLDER_SNAP) return 0;
    ++folder_snaps;
    ShowMessageBox(kMsgError, 0, "The folder snap could not be made.");
    return 0;
  }
  int folder_snaps = 0;
};

TEST_F(BottomWndTest, AModalBoxShownFromTheDrainDoesNotReEnterItAndTheNextTickDrains) {
  AddTask(nginx_->Url("/index.html"));
  AppSettings.ShutdownWhenDone = 1;  // the end of the task leaves the engine open
  BoxOnFolderSnap tree;
  CSnapCenter::Instance()->listener = &tree;
  const std::string notice = "a notice posted while the box is up";
  auto logged = [&] {
    int n = 0;
    for (int row = 0; row < 10; ++row) n += panel_->GetSearchList()->LineOfRow(row) == notice;
    return n;
  };
  size_t held_in_box = 0;
  int logged_in_box = -1;
  tess_test::WhenShown("MsgDlg", [&](QWidget* box) {
    qorNetEnginerEx* bridge = qorrobot::instance()->bridge();
    // What the engine does with a notice, then the one-second tick inside the box's loop.
    bridge->postmessage(_SERVICE_TEXT, MsgParam(qorMessageImpl::instance()->alloc(notice.c_str(), notice.size() + 1)), 0);
    EngineTimerProc();
    QApplication::processEvents();
    held_in_box = bridge->count();
    logged_in_box = logged();
    tess_test::Click(box, "OK");
  });
  panel_->OnStart();
  ASSERT_TRUE(RunUntil([&] { return !calls_.empty(); }));
  EXPECT_EQ(tree.folder_snaps, 1);
  EXPECT_EQ(logged_in_box, 0);
  EXPECT_GE(held_in_box, 1u);
  ASSERT_TRUE(RunUntil([&] { return logged() > 0; }));
  EXPECT_EQ(logged(), 1);
}

}  // namespace

// A running job's later progress reports carry only the record's number fields; the panel must
// read no further than the block the engine sent.
TEST_F(BottomWndTest, AShortProgressReportIsReadOnlyAsFarAsItsBlock) {
  AddTask(nginx_->Url("/index.html"));
  panel_->OnStart();
  qorNetEnginerEx* bridge = qorrobot::instance()->bridge();
  ASSERT_NE(bridge, nullptr);
  JobStatusRecord status;
  status.serial = 7;
  status.state = 1;
  bridge->postmessage(_WEBJOB_STATUS, MsgParam(qorMessageImpl::instance()->alloc(&status, kJobStatusShortBytes)), 1);
  EngineTimerProc();
  QApplication::processEvents();
  // The task runs on to its end undisturbed.
  ASSERT_TRUE(RunUntil([&] { return qorrobot::instance()->bridge() == nullptr; }));
}

// Reports that came faster than the panel drained them, so that the ring dropped the oldest,
// are not lost without a word: the search log says how many it never showed.
TEST_F(BottomWndTest, ReportsTheRingDroppedAreCountedInTheSearchLog) {
  AddTask(nginx_->Url("/index.html"));
  AppSettings.ShutdownWhenDone = 1;  // the engine stays open after the task
  panel_->OnStart();
  ASSERT_TRUE(RunUntil([&] { return !calls_.empty(); }));
  qorNetEnginerEx* bridge = qorrobot::instance()->bridge();
  ASSERT_NE(bridge, nullptr);
  panel_->OnEngineEvents();
  JobStatusRecord status;
  status.state = 1;
  for (size_t i = 0; i < kEngineRingSize + 5; ++i)
    bridge->postmessage(_WEBJOB_STATUS, MsgParam(qorMessageImpl::instance()->alloc(&status, kJobStatusShortBytes)), 1);
  while (bridge->count() > 0) panel_->OnEngineEvents();
  const CSearchList* log = panel_->GetSearchList();
  const std::string lost = "5 reports of the search were not shown: the panel fell behind";
  EXPECT_EQ(log->LineOfRow(CSearchList::kLines - 1), lost);
  EXPECT_TRUE(log->IsHighlighted(CSearchList::kLines - 1));
  panel_->OnEngineEvents();
  int said = 0;
  for (int row = 0; row < CSearchList::kLines; ++row) said += log->LineOfRow(row) == lost;
  EXPECT_EQ(said, 1) << "each drop is told once";
}

// The download rows as the engine's reports fill them, each row after the first with its own
// texts: the first report of a job names its file, the later ones, which carry only the
// numbers, change the numbers and leave the names, and a job's report reaches its own row only.
TEST_F(BottomWndTest, EachDownloadRowShowsItsOwnJobsReports) {
  AddTask(nginx_->Url("/index.html"));
  AppSettings.ShutdownWhenDone = 1;  // the engine stays open after the task, with an empty list
  panel_->OnStart();
  ASSERT_TRUE(RunUntil([&] { return !calls_.empty(); }));
  qorNetEnginerEx* bridge = qorrobot::instance()->bridge();
  ASSERT_NE(bridge, nullptr);
  const auto post = [&](uint32_t code, const void* record, size_t bytes) {
    bridge->postmessage(code, MsgParam(qorMessageImpl::instance()->alloc(record, bytes)), 1);
    EngineTimerProc();
    QApplication::processEvents();
  };
  CDownloadList* list = panel_->GetDownloadList();
  const auto row = [&](int r) {
    std::vector<std::string> cells;
    for (int c = 0; c < 5; ++c) cells.push_back(list->GetItemText(nullptr, r, c));
    return cells;
  };
  const auto status = [](uint32_t serial, uint32_t state, uint32_t stated, uint32_t percent, double speed) {
    JobStatusRecord s;
    s.serial = serial;
    s.state = state;
    s.stated = stated;
    s.percent = percent;
    s.speed = speed;
    return s;
  };
  for (uint32_t serial : {901u, 902u, 903u}) {
    JobResultRecord begun;
    begun.serial = serial;
    std::snprintf(begun.url, sizeof begun.url, "http://pics.test/set/%u.jpg", serial);
    post(_DOWNLOAD_BEG, &begun, sizeof begun);
  }
  ASSERT_EQ(row(0)[0], "901.jpg");
  EXPECT_EQ(row(1), (std::vector<std::string>{"902.jpg", "?", "?", "?", "http://pics.test/set/902.jpg"}));
  EXPECT_EQ(row(2), (std::vector<std::string>{"903.jpg", "?", "?", "?", "http://pics.test/set/903.jpg"}));

  // The first reports, whole records, of the second and the third job.
  JobStatusRecord named = status(902, 0, 4096, 10, 2.25);
  std::snprintf(named.name, sizeof named.name, "a-long-name-for-the-second.jpg");
  std::snprintf(named.url, sizeof named.url, "http://pics.test/moved/902.jpg");
  post(_WEBJOB_STATUS, &named, sizeof named);
  named = status(903, 0, 0, 0, 0);
  std::snprintf(named.name, sizeof named.name, "third.png");
  post(_WEBJOB_STATUS, &named, sizeof named);
  EXPECT_EQ(row(1), (std::vector<std::string>{"a-long-name-for-the-second.jpg", "?", "?", "?", "http://pics.test/moved/902.jpg"}));
  EXPECT_EQ(row(2)[0], "third.png");

  // Later reports, each only as long as its numbers.
  const struct {
    JobStatusRecord report;
    int row;
    std::vector<std::string> shown;
  } reports[] = {
      {status(902, 1, 4096, 40, 2.25), 1, {"a-long-name-for-the-second.jpg", "4.00", "40%", "2.25", "http://pics.test/moved/902.jpg"}},
      {status(903, 1, 1536, 5, 0.5), 2, {"third.png", "1.50", "5%", "0.50", ""}},
      {status(902, 1, 4096, 100, 8), 1, {"a-long-name-for-the-second.jpg", "4.00", "100%", "8.00", "http://pics.test/moved/902.jpg"}},
  };
  for (const auto& r : reports) {
    SCOPED_TRACE(std::to_string(r.report.serial) + " at " + std::to_string(r.report.percent) + "%");
    post(_WEBJOB_STATUS, &r.report, kJobStatusShortBytes);
    EXPECT_EQ(row(r.row), r.shown);
    EXPECT_EQ(row(0), (std::vector<std::string>{"901.jpg", "?", "?", "?", "http://pics.test/set/901.jpg"}));
  }
}
