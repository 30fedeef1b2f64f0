/*
 * Runs the bottom panel of the main window. The panel has search, download, task-list and settings
 * tabs, and it drives the engine bridge that runs tasks one at a time. Clicks and combo changes
 * arrive as notifications. Start, pause and stop go through the `qorrobot` bridge and change the
 * task states shown by `CTaskList`. Engine reports arrive either as window messages or through a
 * one-second timer; OnEngineEvents drains them in batches and routes them to the lists, the
 * per-page summaries and the snap centre. `current_id_` names the running task, and `draining_`
 * keeps event handling from re-entering itself. Installed hooks replace opening the engine, saving
 * and powering off; with no hook set, the built-in behaviour is used.
 */
#include "views/bottom_wnd.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>

#include "catalogue/catalogue_export.h"
#include "catalogue/catalogue_ops.h"
#include "catalogue/push_messager.h"
#include "catalogue/snap_centre.h"
#include "platform/os/app_settings.h"
#include "platform/os/power_off.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/form_controls.h"
#include "platform/ui/window_post.h"
#include "views/add_rule_wnd.h"
#include "views/add_task_wnd.h"
#include "views/fold_dlg.h"
#include "views/global_signals.h"
#include "views/task_lists.h"
#include "webengine/download_failure.h"
#include "webengine/engine_codes.h"
#include "webengine/qor_net_enginer_ex.h"
#include "webengine/search_counters.h"
#include "webengine/task_registry.h"
#include "webengine/webjob_records.h"

using namespace DuiLib;

namespace {

// Every message in this inclusive range is consumed as an engine notification, whatever its
// parameters.
constexpr UINT kFirstEngineMessage = 1088, kLastEngineMessage = 1103;
// Timer id and period. The timer is set when the bridge is created and killed in CloseEngine and
// in the destructor.
constexpr UINT kEngineTimer = 0;
constexpr UINT kEngineTimerMs = 1000;

// Minimum and maximum file sizes in bytes, one pair per "imagesize" combo item. StoreSetting
// writes the pair at the chosen index.
constexpr std::pair<uint32_t, uint32_t> kSizePairs[] = {
    {25600, 5242880}, {51200, 5242880}, {51200, 153600},   {25, 153600},  {153600, 512000}, {25, 512000},
    {512000, 1048576}, {25, 1048576},  {1048576, 2097152}, {25, 2097152}, {25, 5242880}};
// LoadSettingsPage matches the setting only against the first ten pairs. A setting equal only to
// the last pair shows item 0.
constexpr int kSizePairsLookedUp = 10;
// Files-per-folder values by "imagefiles" combo index. A setting that matches none of them shows
// item 2.
constexpr uint32_t kFolderSizes[] = {50, 100, 150, 200, 250, 300, 350, 400, 450};
// Format codes for "imagefmt" items 0 to 2. Item 3 stores kAllFormats, and an unmatched setting
// shows item 3.
constexpr uint32_t kImageFormats[] = {0x10000001, 0x10000002, 0x10000003};
constexpr uint32_t kAllFormats = 0x100000FF;

// A function-local static, so the hooks exist on first use. SetBottomPanelHooks overwrites the
// whole set.
BottomPanelHooks& Hooks() {
  static BottomPanelHooks hooks;
  return hooks;
}

// An installed open_engine hook takes the place of opening the bridge with AppSettings.
bool OpenEngine(qorNetEnginerEx& bridge) {
  return Hooks().open_engine ? Hooks().open_engine(bridge) : bridge.open(AppSettings);
}

// Default save-all before power-off: saves the snap centre's dirty files only when a root exists,
// then writes the changed settings.
void SaveAllBeforePowerOff() {
  if (CSnapCenter* centre = CSnapCenter::Instance(); centre && centre->root) VFile_SaveDirty(centre->root);
  WriteChangedSettings();
}

// A key the skin lacks yields an empty string rather than null, so formatting and concatenation
// still work.
std::string Text(const char* key) {
  const char* text = CPacketUI::GetString(key);
  return text ? text : "";
}

// Looks up the skin text for `key` and fills it with `args` through FormatText.
template <typename... Args>
std::string Format(const char* key, const Args&... args) {
  return FormatText(Text(key), args...);
}

// A size as the Sizes setting words it: "25 KB", "5 MB", or bytes when neither is whole.
std::string SizeText(int32_t bytes) {
  // Example: 5242880 is 5 × 1048576, so it gives "5 MB". 25600 is 25 × 1024, so it gives "25 KB".
  // 25 gives "25 bytes". Zero and negative sizes fail both checks and are shown in bytes.
  if (bytes > 0 && bytes % 1048576 == 0) return std::to_string(bytes / 1048576) + " MB";
  if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " bytes";
}

// The failed downloads' reasons that occurred, as the skin words them ("2 too large (over 5 MB;
// Settings, Sizes), 1 empty"); empty when none failed. The size refusals name the size that
// refused them and where it is set.
std::string FailureReasons(const SearchReport& r) {
  // The table's order is the order the reasons appear in the joined list.
  static constexpr std::pair<DownloadFailure, const char*> kReasons[] = {
      {DownloadFailure::kTooLarge, "SearchDown\\FailedTooLarge"},
      {DownloadFailure::kTooSmall, "SearchDown\\FailedTooSmall"},
      {DownloadFailure::kEmpty, "SearchDown\\FailedEmpty"},
      {DownloadFailure::kNotPicture, "SearchDown\\FailedNotPicture"},
      {DownloadFailure::kNotStored, "SearchDown\\FailedNotStored"},
      {DownloadFailure::kIncomplete, "SearchDown\\FailedIncomplete"},
      {DownloadFailure::kUnreachable, "SearchDown\\FailedUnreachable"},
  };
  // Adding a failure kind without a table entry stops the build here.
  static_assert(std::size(kReasons) == kDownloadFailureKinds - 1, "every reason but kNone has its words");
  std::string list;
  for (const auto& [why, key] : kReasons) {
    const uint32_t n = r.failures.of(why);
    if (n == 0) continue;
    // The joiner goes only between entries, never before the first.
    if (!list.empty()) list += Text("SearchDown\\FailedJoin");
    // The size refusals take a second argument. Example: two too-large files with most_kept
    // 5242880 give Format(key, 2, "5 MB"). Too-small files use least_kept instead.
    if (why == DownloadFailure::kTooLarge) list += Format(key, n, SizeText(r.most_kept));
    else if (why == DownloadFailure::kTooSmall) list += Format(key, n, SizeText(r.least_kept));
    else list += Format(key, n);
  }
  return list;
}

// The four download counters, wrapped with their reasons by "DownloadWhy" only when some download
// failed.
std::string DownloadSummary(const SearchReport& r) {
  const SearchCounters& c = r.counters;
  std::string line = Format("SearchDown\\DownloadWork", c.downloads_running, c.downloads_queued, c.downloads_ok,
                            c.downloads_failed);
  const std::string reasons = FailureReasons(r);
  return reasons.empty() ? line : Format("SearchDown\\DownloadWhy", line, reasons);
}

}  // namespace

// Replaces every hook at once; an empty member falls back to the built-in behaviour.
void SetBottomPanelHooks(const BottomPanelHooks& hooks) { Hooks() = hooks; }

// Each page's summary starts as the skin's default text, cut to fit its fixed buffer. Handlers are
// registered before Open creates the window.
CBottomWnd::CBottomWnd(HWND parent, int left, int top, int right, int bottom)
    : CPopupWnd(PopupPanel::Edge::kBottom, {left, top, right, bottom}, "layout\\BottomWnd.xml") {
  std::string initial = Text("SearchDown\\defsummary");
  for (auto& line : summaries_) CopyField(line.data(), line.size(), initial);
  RegisterNotify();
  Open(parent, "BottomWnd");
}

// Stops the engine timer so it no longer fires for a destroyed panel.
CBottomWnd::~CBottomWnd() { KillTimer(kEngineTimer); }

// Builds the three list controls the layout names; every other name gets null.
std::unique_ptr<CControlUI> CBottomWnd::CreatePanelControl(const std::string& n) {
  if (n == "SearchList") return std::make_unique<CSearchList>();
  if (n == "DownloadList") return std::make_unique<CDownloadList>();
  if (n == "TaskList") return std::make_unique<CTaskList>();
  return nullptr;
}

// Caches the lists and the summary label. A control that is missing or of another type becomes
// null, which is why every later use checks these pointers.
void CBottomWnd::InitWindow() {
  search_ = dynamic_cast<CSearchList*>(m_PaintManager.FindControl("SearchList"));
  downloads_ = dynamic_cast<CDownloadList*>(m_PaintManager.FindControl("DownloadList"));
  tasks_ = dynamic_cast<CTaskList*>(m_PaintManager.FindControl("TaskList"));
  summary_label_ = m_PaintManager.FindControl("ssumary");
  CPopupWnd::InitWindow();
}

void CBottomWnd::ShowAt(int left, int top, int right, int bottom) { popup_.ShowAt({left, top, right, bottom}); }

void CBottomWnd::SlideIn(const RECT& rc) { popup_.SlideIn(rc); }

// Engine messages are answered here and never reach the base window.
LRESULT CBottomWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (msg >= kFirstEngineMessage && msg <= kLastEngineMessage) {
    handled = true;
    return OnEngineEvents();
  }
  return CPopupWnd::HandleMessage(msg, wParam, lParam, handled);
}

// While a child window exists the popup is disarmed, and it is re-armed with false when the child
// is deleted.
void CBottomWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == "newwindow") popup_.Disarm();
  else if (msg.sType == "delwindow") popup_.ReArm(false);
  WindowImplBase::Notify(msg);
}

void CBottomWnd::RegisterNotify() {
  // Page indices 0 to 3 follow this order. A deselect event is ignored, and the settings page is
  // reloaded from AppSettings each time it is chosen.
  const char* tabs[] = {"search", "download", "setting", "webaddr"};
  for (int page = 0; page < 4; ++page) {
    OnNotify(tabs[page], "selectchanged", [this, page](TNotifyUI& msg) {
      auto* option = dynamic_cast<COptionUI*>(msg.pSender);
      if (option && !option->IsSelected()) return;
      SelectTab(page);
      if (page == 3) LoadSettingsPage();
    });
  }
  OnNotify("btnStart", "click", [this](TNotifyUI&) { OnStart(); });
  OnNotify("btnPause", "click", [this](TNotifyUI&) { OnPause(); });
  OnNotify("btnStop", "click", [this](TNotifyUI& msg) {
    // The button's wParam carries a reason. REASON_SEARCH_FINISHED is mapped to 0, so a click
    // never takes the finished path of snapshot, next task and power-off.
    OnStop(uint32_t(msg.wParam) == REASON_SEARCH_FINISHED ? 0 : uint32_t(msg.wParam));
  });
  // Each dialog is 501 wide, and its height depends on its kind.
  OnNotify("addweb", "click", [this](TNotifyUI&) { RunAddTask<CAddWebWnd>(501, 594); });
  OnNotify("addbbs", "click", [this](TNotifyUI&) { RunAddTask<CAddBbsWnd>(501, 614); });
  OnNotify("addrule", "click", [this](TNotifyUI&) { RunAddTask<CAddRuleWnd>(501, 774); });
  OnNotify("addUser", "click", [this](TNotifyUI&) { RunAddTask<CAddUserWnd>(501, 760); });
  OnNotify("addpage", "click", [this](TNotifyUI&) { RunAddTask<CAddPageWnd>(501, 594); });
  OnNotify("addfile", "click", [this](TNotifyUI&) { RunAddTask<CAddFileWnd>(501, 594); });
  OnNotify("changedir", "click", [this](TNotifyUI&) { OnChangeDir(); });
  OnNotify("up2", "click", [this](TNotifyUI&) { OnMoveTask(Move::kUp); });
  OnNotify("down2", "click", [this](TNotifyUI&) { OnMoveTask(Move::kDown); });
  OnNotify("uptop2", "click", [this](TNotifyUI&) { OnMoveTask(Move::kTop); });
  OnNotify("dnbottom2", "click", [this](TNotifyUI&) { OnMoveTask(Move::kBottom); });
  OnNotify("dele2", "click", [this](TNotifyUI&) {
    if (tasks_) tasks_->RemoveSelected();
  });
  OnNotify("clear2", "click", [this](TNotifyUI&) {
    if (tasks_) tasks_->RemoveIdle();
  });
  OnNotify("TaskList", "itemcheck", [this](TNotifyUI& msg) {
    if (tasks_) tasks_->OnCheckChanged(int(msg.wParam));
  });
  // The alpha slider's value becomes the window's transparency.
  OnNotify("alphaset", "valuechanged", [this](TNotifyUI& msg) { m_PaintManager.SetTransparent(int(msg.wParam)); });
  // Each listed combo and box persists itself through StoreSetting. The captured names are string
  // literals.
  for (const char* combo : {"combSelectThread", "imagefmt", "imagesize", "imagefiles"})
    OnNotify(combo, "itemselect", [this, combo](TNotifyUI&) { StoreSetting(combo); });
  for (const char* box : {"histroyfilter", "musichinter", "shutdown"})
    OnNotify(box, "selectchanged", [this, box](TNotifyUI&) { StoreSetting(box); });
  OnNotify("help", "click", [](TNotifyUI&) { SigShowHelp.emit(); });
}

// Does nothing when the page is already shown. A real switch refreshes the summary label and
// clears the selection in all three lists.
void CBottomWnd::SelectTab(int page) {
  auto* tabs = dynamic_cast<CTabLayoutUI*>(m_PaintManager.FindControl("tabs"));
  if (!tabs || tabs->GetCurSel() == page) return;
  tabs->SelectItem(page);
  ShowSummary();
  if (search_) search_->SelectItem(-1);
  if (downloads_) downloads_->SelectItem(-1);
  if (tasks_) tasks_->SelectItem(-1);
}

// `page` must be a valid index into summaries_; the text is cut to kSummaryBytes.
void CBottomWnd::SetSummary(int page, const std::string& text) {
  CopyField(summaries_[page].data(), kSummaryBytes, text);
  ShowSummary();
}

// The label always shows the summary of the tab currently selected; with no tab control it shows
// page 0.
void CBottomWnd::ShowSummary() {
  auto* tabs = dynamic_cast<CTabLayoutUI*>(m_PaintManager.FindControl("tabs"));
  int page = tabs ? tabs->GetCurSel() : 0;
  if (summary_label_ && page >= 0 && page < 4) summary_label_->SetText(summaries_[page].data());
}

void CBottomWnd::PopHint(const char* control, const char* text) {
  m_PaintManager.PopTrackTooltip(m_PaintManager.FindControl(control), GetGplText("hint"), text);
}

// Looked up by id, so a task removed from the list, or a zero id, gives null.
TaskRecord* CBottomWnd::CurrentTask() const { return tasks_ && current_id_ ? tasks_->FindTask(current_id_) : nullptr; }

// While running, Start is hidden and Pause shown; Stop is enabled on its own flag.
void CBottomWnd::SetButtons(bool running, bool stop_enabled) {
  if (CControlUI* c = m_PaintManager.FindControl("btnStop")) c->SetEnabled(stop_enabled);
  if (CControlUI* c = m_PaintManager.FindControl("btnStart")) c->SetVisible(!running);
  if (CControlUI* c = m_PaintManager.FindControl("btnPause")) c->SetVisible(running);
}

// A missing bridge counts as closed. A suspended engine resumes the current task. Any state other
// than searching starts the next waiting task. An engine that is already searching only updates
// the buttons. When nothing could start, the method returns with the buttons untouched.
void CBottomWnd::OnStart() {
  qorNetEnginerEx* bridge = qorrobot::instance()->bridge();
  uint32_t state = bridge ? bridge->getstate() : SERVICE_CLOSED;
  if (state == SERVICE_SUSPENDED) {
    bridge->resume();
    if (TaskRecord* task = CurrentTask()) {
      task->state = TASKSTATE_RUNNING;
      SetSummary(kStatusLine, Format("SearchDown\\PauseWork", task->folder));
    }
    if (tasks_) tasks_->RefreshTasks();
  } else if (state != SERVICE_SEARCHING) {
    if (!StartNextTask(state == SERVICE_CLOSED)) return;
    if (tasks_) tasks_->RefreshTasks();
    if (auto* tab = dynamic_cast<COptionUI*>(m_PaintManager.FindControl("search"))) tab->Selected(true);
  }
  SetButtons(true, false);
}

// Always takes the first waiting row from the top. A task that fails to start is marked as an
// error and the loop tries the next one. The method returns false when none is waiting or the
// engine cannot open. A fresh start creates the download folder and ignores any error in doing so.
bool CBottomWnd::StartNextTask(bool fresh) {
  for (;;) {
    TaskRecord* task = nullptr;
    for (int row = 0; tasks_ && row < tasks_->GetTaskCount() && !task; ++row) {
      TaskRecord* t = tasks_->GetTask(row);
      if (t && t->state == TASKSTATE_WAITING) task = t;
    }
    if (!task) return false;
    if (fresh) {
      std::error_code ec;
      std::filesystem::create_directories(AppSettings.DownloadFolder, ec);
    }
    // The bridge is created lazily. Its callback posts an engine message to this window, and a
    // one-second timer calls EngineTimerProc alongside it.
    qorrobot* robot = qorrobot::instance();
    if (!robot->bridge()) {
      HWND self = GetHWND();
      robot->CreateBridge([self] { PostMessage(self, WM_ENGINE_EVENT, 0, 0); });
      SetTimer(kEngineTimer, kEngineTimerMs, [] { EngineTimerProc(); });
    }
    qorNetEnginerEx* bridge = robot->bridge();
    // A bridge whose engine is not open is opened now; one that cannot open goes again.
    if (bridge->getstate() == SERVICE_CLOSED && !OpenEngine(*bridge)) {
      // Deletes the bridge and the timer, so the next start creates both again.
      CloseEngine();
      return false;
    }
    // Set before the start attempt, so CurrentTask names this task even when the start fails.
    current_id_ = task->id;
    if (!bridge->start(qorBinder::MakeWorkOrder(*task))) {
      task->state = TASKSTATE_ERROR;
      if (tasks_) tasks_->RefreshTasks();
      std::string reason = bridge->status();
      SetSummary(kStatusLine, Format("SearchDown\\NetException", reason));
      PopHint("searchcert", reason.c_str());
      continue;
    }
    // The task's folder becomes the one the engine reports.
    SetTextField(task->folder, bridge->getfolder());
    task->state = TASKSTATE_RUNNING;
    if (tasks_) tasks_->RefreshTasks();
    // The status line starts at 0.0 MB received for the new task's entry.
    SetSummary(kStatusLine, Format("SearchDown\\BeginWork", task->entry, 0.0));
    return true;
  }
}

// Suspends the engine and marks the current task paused. It enables Stop, shows Start again and
// switches to the download tab.
void CBottomWnd::OnPause() {
  if (qorNetEnginerEx* bridge = qorrobot::instance()->bridge()) bridge->suspend();
  if (TaskRecord* task = CurrentTask()) task->state = TASKSTATE_PAUSED;
  if (tasks_) tasks_->RefreshTasks();
  SetButtons(false, true);
  if (auto* tab = dynamic_cast<COptionUI*>(m_PaintManager.FindControl("download"))) tab->Selected(true);
}

// Only REASON_SEARCH_FINISHED marks the task finished, pushes a snapshot of its folder and tries
// the next waiting task. Power-off is considered only when no task is left. Every other reason
// resets the status line. Both paths end by closing the engine, clearing the snap centre's
// downloads and disabling Stop.
void CBottomWnd::OnStop(uint32_t reason) {
  qorNetEnginerEx* bridge = qorrobot::instance()->bridge();
  if (bridge) bridge->stop();
  TaskRecord* task = CurrentTask();
  if (task) task->state = TASKSTATE_STOPPED;
  if (task && tasks_ && reason == REASON_SEARCH_FINISHED) tasks_->MarkFinished(task->id);
  if (tasks_) tasks_->RefreshTasks();
  // The task's transfers are over, ended or not: no row waits for a report that cannot come.
  if (downloads_) downloads_->Init();
  if (reason == REASON_SEARCH_FINISHED) {
    CSnapCenter* centre = CSnapCenter::Instance();
    VNode* group = centre && centre->root ? VNode_FindFirst(centre->root, GetGplText("HDisk"), 1, false) : nullptr;
    std::string folder = task ? task->folder : "";
    if (group && !folder.empty()) centre->Push(PUSH_NEW_FOLDER_SNAP, uintptr_t(folder.c_str()), group->handle);
    SetSummary(kStatusLine, Format("SearchDown\\StopWork", folder));
    // Another task started: the engine and its timer stay open for it, and the lists keep their
    // state.
    if (StartNextTask(false)) return;
    if (AppSettings.ShutdownWhenDone) {
      (Hooks().save_all ? Hooks().save_all : SaveAllBeforePowerOff)();
      // A refused power-off leaves the program running: the search ends as any other does.
      if ((Hooks().power_off ? Hooks().power_off : PowerOff)() == 1) return;
    }
  } else {
    SetSummary(kStatusLine, Text("SearchDown\\defsummary"));
  }
  CloseEngine();
  if (CSnapCenter* centre = CSnapCenter::Instance()) centre->ClearDownloads();
  if (search_) search_->AppendLine(nullptr, Text("SearchDown\\DoneWork").c_str(), true);
  SetButtons(false, false);
}

// Also used by StartNextTask when the engine cannot open.
void CBottomWnd::CloseEngine() {
  KillTimer(kEngineTimer);
  // Deleting the bridge closes the engine and frees the payloads its ring still holds.
  if (qorrobot::instance()->bridge()) qorrobot::instance()->DeleteBridge();
}

// Drains at most kDrainBatch payloads into batch_; `n` goes in as the capacity and comes back as
// the count received.
LRESULT CBottomWnd::OnEngineEvents() {
  qorNetEnginerEx* bridge = qorrobot::instance()->bridge();
  // A modal box opened while an event is handled pumps this message again; the batch in hand
  // is still being read, so the next drain waits for the timer.
  if (!bridge || draining_) return 0;
  draining_ = true;
  size_t n = kDrainBatch;
  bridge->DrainEvents(batch_.data(), &n);
  size_t i = 0;
  // The bridge is compared on every pass because OnStop may delete it in the middle of the batch.
  for (; i < n && qorrobot::instance()->bridge() == bridge; ++i) {
    EnginePayload event(batch_[i]);
    // The end of a search may close the engine: the payload is freed before that.
    if (event.id() == UIEV_JOB_DONE) {
      event.reset();
      OnStop(REASON_SEARCH_FINISHED);
      continue;
    }
    HandleEvent(event);
  }
  // Payloads left after the bridge changed are wrapped and destroyed at once, so they are released
  // like handled ones.
  for (; i < n; ++i) EnginePayload dropped(batch_[i]);
  // Lost reports are counted only while the same bridge still exists.
  if (qorrobot::instance()->bridge() == bridge && search_)
    if (const size_t lost = bridge->TakeDroppedEvents())
      search_->AppendLine("", Format("SearchDown\\ReportsLost", uint32_t(lost)).c_str(), true);
  draining_ = false;
  return 0;
}

// Routes one event to the lists, the summaries or the snap centre by its id. A null text is
// skipped for the text events.
void CBottomWnd::HandleEvent(const EnginePayload& e) {
  const char* text = e.text();
  // Every event the ring hands over is named: a new one that is not is a compiler warning.
  switch (static_cast<EngineUiEventId>(e.id())) {
    case UIEV_COUNTDOWN:
    case UIEV_SLOWNET:
    case UIEV_SEARCHPAUSED:
      if (search_ && text) search_->AppendLine(nullptr, text, true);
      break;
    case UIEV_NOTICE:
      if (search_ && text) search_->AppendLine(nullptr, text, false);
      break;
    case UIEV_FETCH_BEG:
    case UIEV_FETCH_END:
      if (search_) search_->AppendLine(nullptr, e.record<JobResultRecord>().url, false);
      break;
    case UIEV_DOWNLOAD_BEG:
    case UIEV_DOWNLOAD_END: {
      JobResultRecord r = e.record<JobResultRecord>();
      bool begin = e.id() == UIEV_DOWNLOAD_BEG;
      // The prefix marks whether the image download began or ended.
      if (search_) search_->AppendLine(begin ? "Beg Image : " : "End Image : ", r.url, false);
      if (downloads_) downloads_->Update(r, begin ? CDownloadList::kBegin : CDownloadList::kEnd);
      break;
    }
    case UIEV_DOWNLOAD_STATUS:
      if (downloads_) downloads_->Update(e.status());
      break;
    case UIEV_COUNTERS:
      OnCounters(e.record<SearchReport>(), e.number());
      break;
    case UIEV_FILE_STORED:
      // The stored file's text goes to the snap centre together with the event's number as a
      // 64-bit value.
      if (CSnapCenter* centre = CSnapCenter::Instance(); centre && text) centre->AddDownloaded(text, int64_t(e.number()));
      break;
    case UIEV_JOB_DONE:  // handled where the batch is drained, before the engine may close
      break;
  }
}

// `which` picks the search or download page summary. Every report also updates the task's file and
// byte counts, the tray text and the status line. The byte count is truncated to 32 bits.
void CBottomWnd::OnCounters(const SearchReport& report, MsgParam which) {
  const SearchCounters& c = report.counters;
  if (which == _SEARCHING_TEXT)
    SetSummary(kSearchPage, Format("SearchDown\\SearchWork", c.pages_running, c.pages_queued, c.pages_fetched,
                                   c.pages_failed, c.refused));
  if (which == _DOWNLOAD_TEXT) SetSummary(kDownloadPage, DownloadSummary(report));
  TaskRecord* task = CurrentTask();
  if (task) {
    task->files = c.downloads_ok;
    task->bytes_received = uint32_t(c.bytes);
  }
  // A missing multiline text gives an empty tray text.
  const char* tray = GetGplTextMultiline("DownloadFiles");
  std::string tray_text = FormatText(tray ? tray : "", c.pages_fetched, c.downloads_ok);
  SigDownloadSummary.emit(tray_text.c_str());
  // Megabytes to one place of the division. Example: 3145728 bytes gives 3.0.
  SetSummary(kStatusLine, Format("SearchDown\\BeginWork", task ? task->entry : "", double(c.bytes) / 1048576.0));
  if (tasks_) tasks_->RefreshTasks();
}

// Builds the dialog centred on the panel and hands it to OnAddTaskDialog.
template <typename Dialog>
void CBottomWnd::RunAddTask(int width, int height) {
  // Before the dialog is placed: a slide under way ends first, so it centres on the whole panel.
  popup_.Disarm();
  Dialog dialog(GetHWND(), GetCenterWindowRect(GetHWND(), width, height));
  OnAddTaskDialog(dialog);
}

// A template is appended only when both ShowModal and GetResult give IDOK and the template exists.
// The user dialog appends one copy per ticked channel; a channel whose UseChannel fails is
// skipped. Any failed append raises the full-list balloon. The popup is re-armed on every path.
void CBottomWnd::OnAddTaskDialog(CAddWebWnd& dialog) {
  popup_.Disarm();
  if (dialog.ShowModal() == IDOK && dialog.GetResult() == IDOK && dialog.GetTemplate() && tasks_) {
    TaskRecord* task = dialog.GetTemplate();
    bool full = false;
    if (auto* user = dynamic_cast<CAddUserWnd*>(&dialog)) {
      for (int channel : user->GetChannels())
        if (user->UseChannel(channel) && !tasks_->Append(*task)) full = true;
    } else {
      full = !tasks_->Append(*task);
    }
    if (full) PopHint("TaskList", GetGplText("FullTaskList"));
    // The registry's copies keep the login; the template forgets it.
    WipeSecret(task->password, sizeof task->password);
  }
  popup_.ReArm();
}

// The folder cannot change while any task is listed. The edit and the settings change only when
// SetDownloadFolder accepts the dialog's folder.
void CBottomWnd::OnChangeDir() {
  if (tasks_ && tasks_->GetTaskCount() > 0) {
    PopHint("changedir", GetGplText("DenyChangeDownFold"));
    return;
  }
  popup_.Disarm();
  CQFoldDlg dialog(GetHWND(), GetCenterWindowRect(GetHWND(), 371, 480));
  if (dialog.ShowModal() == IDOK && SetDownloadFolder(dialog.GetFolder().c_str())) {
    if (CControlUI* edit = m_PaintManager.FindControl("editSelectDir")) edit->SetText(dialog.GetFolder());
    WriteChangedSettings();
  }
  popup_.ReArm();
}

// Moves by swapping, not shifting. Example: row 2 of 5 moved to the top swaps with row 0, so the
// old first task lands in row 2. Moving to the bottom from row 4 of 5 does nothing.
void CBottomWnd::OnMoveTask(Move move) {
  if (!tasks_) return;
  int row = tasks_->GetCurSel(), count = tasks_->GetTaskCount();
  if (row < 0 || row >= count) return;
  int to = -1;
  switch (move) {
    case Move::kUp: to = row > 0 ? row - 1 : -1; break;
    case Move::kDown: to = row + 1 < count ? row + 1 : -1; break;
    case Move::kTop: to = row != 0 ? 0 : -1; break;
    case Move::kBottom: to = row != count - 1 ? count - 1 : -1; break;
  }
  if (to < 0) return;
  tasks_->SwapTasks(row, to);
  tasks_->SelectItem(to);
}

// Fills the settings page from AppSettings. The thread combo shows count minus one, and unmatched
// values fall back as the tables above describe.
void CBottomWnd::LoadSettingsPage() {
  auto combo = [this](const char* name) { return dynamic_cast<CComboUI*>(m_PaintManager.FindControl(name)); };
  auto box = [this](const char* name) { return dynamic_cast<CCheckBoxUI*>(m_PaintManager.FindControl(name)); };
  if (CControlUI* edit = m_PaintManager.FindControl("editSelectDir")) edit->SetText(AppSettings.DownloadFolder);
  if (CComboUI* c = combo("combSelectThread")) c->SelectItem(int(AppSettings.ThreadCount) - 1);
  if (CComboUI* c = combo("imagefmt")) {
    int item = 3;
    for (int i = 0; i < 3; ++i)
      if (AppSettings.ImageFormat == kImageFormats[i]) item = i;
    c->SelectItem(item);
  }
  if (CComboUI* c = combo("imagesize")) {
    int item = 0;
    // Walks downward so the lowest matching index wins.
    for (int i = kSizePairsLookedUp - 1; i >= 0; --i)
      if (kSizePairs[i] == std::pair(AppSettings.MinFileSize, AppSettings.MaxFileSize)) item = i;
    c->SelectItem(item);
  }
  if (CComboUI* c = combo("imagefiles")) {
    int item = 2;
    for (int i = int(std::size(kFolderSizes)) - 1; i >= 0; --i)
      if (AppSettings.FilesPerFolder == kFolderSizes[i]) item = i;
    c->SelectItem(item);
  }
  if (CCheckBoxUI* b = box("histroyfilter")) b->SetCheck(AppSettings.HistoryFilter);
  if (CCheckBoxUI* b = box("musichinter")) b->SetCheck(AppSettings.SoundHint);
  if (CCheckBoxUI* b = box("shutdown")) b->SetCheck(AppSettings.ShutdownWhenDone);
}

// `item` is -1 for non-combos and `ticked` is false for non-checkboxes. `store` writes only a
// changed value. Thread count, history filter and shutdown are stored without setting Dirty, while
// the others set it. Example: "imagefiles" item 3 stores 200. WriteChangedSettings runs after
// every change.
void CBottomWnd::StoreSetting(const std::string& control) {
  CControlUI* c = m_PaintManager.FindControl(control);
  int item = dynamic_cast<CComboUI*>(c) ? static_cast<CComboUI*>(c)->GetCurSel() : -1;
  bool ticked = dynamic_cast<CCheckBoxUI*>(c) && static_cast<CCheckBoxUI*>(c)->GetCheck();
  auto store = [](auto& field, auto value, bool persisted) {
    if (field == value) return;
    field = value;
    if (persisted) AppSettings.Dirty = 1;
  };
  if (control == "combSelectThread" && item >= 0) {
    store(AppSettings.ThreadCount, uint32_t(item + 1), false);
  } else if (control == "imagefmt" && item >= 0) {
    store(AppSettings.ImageFormat, item < 3 ? kImageFormats[item] : kAllFormats, true);
  } else if (control == "imagesize" && item >= 0 && item < int(std::size(kSizePairs))) {
    // The size pair is compared as a whole, and both bounds are written and marked dirty together.
    if (std::pair(AppSettings.MinFileSize, AppSettings.MaxFileSize) != kSizePairs[item]) {
      AppSettings.MinFileSize = kSizePairs[item].first;
      AppSettings.MaxFileSize = kSizePairs[item].second;
      AppSettings.Dirty = 1;
    }
  } else if (control == "imagefiles" && item >= 0 && item < int(std::size(kFolderSizes))) {
    store(AppSettings.FilesPerFolder, kFolderSizes[item], true);
  } else if (control == "histroyfilter") {
    store(AppSettings.HistoryFilter, uint8_t(ticked), false);
  } else if (control == "musichinter") {
    store(AppSettings.SoundHint, uint8_t(ticked), true);
  } else if (control == "shutdown") {
    store(AppSettings.ShutdownWhenDone, uint8_t(ticked), false);
  }
  WriteChangedSettings();
}
