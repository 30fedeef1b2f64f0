#pragma once
// The panel under the main window from which downloads are run: its pages show what the
// engine reports (log, transfers, tasks) and its download settings; its buttons add tasks and
// run, hold and end the engine, whose events it reads in batches.
// User-interface thread only; engine threads reach it only by posting WM_ENGINE_EVENT.
#include <sigc++/sigc++.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "views/popup_wnd.h"
#include "webengine/engine_events.h"
#include "webengine/task_record.h"

class CSearchList;
class CDownloadList;
class CTaskList;
class CAddWebWnd;
class qorNetEnginerEx;
struct SearchReport;

inline constexpr uint32_t REASON_SEARCH_FINISHED = 153;

// What the end of the last task asks of the machine, and the engine's opening; tests put
// recorders here so that nothing powers off, and make an opening fail.
struct BottomPanelHooks {
  std::function<void()> save_all;  // catalogues and settings, before a power-off
  std::function<int()> power_off;
  std::function<bool(qorNetEnginerEx& bridge)> open_engine = nullptr;  // with AppSettings
};
void SetBottomPanelHooks(const BottomPanelHooks& hooks);

class CBottomWnd : public CPopupWnd, public sigc::trackable {
 public:
  enum Page { kSearchPage = 0, kDownloadPage = 1, kStatusLine = 2, kFixedLine = 3 };
  static constexpr size_t kSummaryBytes = 320;
  static constexpr size_t kDrainBatch = 512;

  // Creates and shows the panel's window over `parent` at the rectangle.
  CBottomWnd(DuiLib::HWND parent, int left, int top, int right, int bottom);
  ~CBottomWnd() override;

  void ShowAt(int left, int top, int right, int bottom);
  void SlideIn(const DuiLib::RECT& rc);

  const char* GetWindowClassName() const override { return "CBottomWnd"; }
  void InitWindow() override;
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                bool& handled) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  void SelectTab(int page);
  void LoadSettingsPage();
  void OnStart();
  void OnPause();
  void OnStop(uint32_t reason);
  DuiLib::LRESULT OnEngineEvents();
  // Runs the add-task dialog and lists what it confirmed.
  void OnAddTaskDialog(CAddWebWnd& dialog);
  void OnChangeDir();
  enum class Move { kUp, kDown, kTop, kBottom };
  void OnMoveTask(Move move);

  CSearchList* GetSearchList() const { return search_; }
  CDownloadList* GetDownloadList() const { return downloads_; }
  CTaskList* GetTaskList() const { return tasks_; }
  const char* GetSummary(int page) const { return summaries_[page].data(); }
  // The task the engine runs or ran last, looked up by its id; null when it left the list.
  TaskRecord* CurrentTask() const;
 protected:
  void RegisterNotify() override;
  std::unique_ptr<DuiLib::CControlUI> CreatePanelControl(const std::string& name) override;

 private:
  bool StartNextTask(bool fresh);
  void SetSummary(int page, const std::string& text);
  void ShowSummary();
  void SetButtons(bool running, bool stop_enabled);
  void HandleEvent(const EnginePayload& e);
  void OnCounters(const SearchReport& report, MsgParam which);
  void CloseEngine();
  void PopHint(const char* control, const char* text);
  void StoreSetting(const std::string& control);
  template <typename Dialog>
  void RunAddTask(int width, int height);

  CSearchList* search_ = nullptr;
  CDownloadList* downloads_ = nullptr;
  CTaskList* tasks_ = nullptr;
  DuiLib::CControlUI* summary_label_ = nullptr;
  std::array<std::array<char, kSummaryBytes>, 4> summaries_{};
  uint32_t current_id_ = 0;
  bool draining_ = false;
  std::array<EngineUiEvent, kDrainBatch> batch_{};
};
