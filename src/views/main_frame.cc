#include "views/main_frame.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "catalogue/catalogue_options.h"
#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/menu_wnd.h"
#include "platform/ui/modal_run.h"
#include "platform/ui/pop_dlg.h"
#include "platform/ui/tray_icon.h"
#include "platform/ui/virtual_keys.h"
#include "views/bottom_wnd.h"
#include "views/chat_wnd.h"
#include "views/fold_dlg.h"
#include "views/frame_geometry.h"
#include "views/global_signals.h"
#include "views/left_wnd.h"
#include "views/msg_box.h"
#include "views/rename_wnd.h"
#include "views/thumb_list.h"
#include "views/thumb_menu_wnd.h"

using namespace DuiLib;

namespace {

constexpr UINT kPostInit = 1089;
constexpr WPARAM kTrayShowApp = 9216;
constexpr WPARAM kTrayExitApp = 9217;
constexpr UINT WM_COMMAND = 0x0111;
constexpr int kChatWidth = 503;
constexpr int kSlide = 153;
constexpr int kPanelHeight = 295;
constexpr int kPanelWidth = 295;
constexpr int kChatHeight = 446;

// Builds one of the frame's parts; its own tags (the thumbnail list) come from the frame.
std::unique_ptr<CControlUI> BuildPart(const char* entry, IDialogBuilderCallback* callback) {
  CDialogBuilder builder;
  return builder.Create(entry, callback);
}

}  // namespace

std::string DroppedFolder(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return path;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

CQORDemoFrame::CQORDemoFrame() : CXMLWnd("layout\\Demo.xml") { RegisterNotify(); }

CQORDemoFrame::~CQORDemoFrame() {
  // The bus outlives the frame: its slots of this frame go first.
  for (sigc::connection& c : connections_) c.disconnect();
  if (MainFrameHwnd.load() == GetHWND()) MainFrameHwnd = 0;
  // A frame that goes without ExitApplication still takes the windows it made with it.
  delete bottom_;
  delete chat_;
}

std::unique_ptr<CControlUI> CQORDemoFrame::CreateControl(const char* name) {
  if (SameNameNoCase(name, "Caption")) return BuildPart("layout\\Caption.xml", this);
  if (SameNameNoCase(name, "ToolBar")) return BuildPart("layout\\ToolBar.xml", this);
  if (SameNameNoCase(name, "MainView")) return BuildPart("layout\\MainView.xml", this);
  if (std::strcmp(name, "ThumbList") == 0) return std::make_unique<CThumbList>();
  return nullptr;
}

void CQORDemoFrame::InitWindow() {
  MainFrameHwnd = GetHWND();
  if (HasSystemTray()) {
    CPaintManagerUI::GetTrayObject().CreateTrayIcon(GetHWND(), nullptr,
                                                    GetGplText("AppName"));
  }
  const RECT monitor = GetMonitorRect();
  const SIZE size = FrameSizeForMonitor(monitor.right - monitor.left);
  // Centred on the monitor (the frame has no parent to centre on).
  const int left = monitor.left + (monitor.right - monitor.left - size.cx) / 2;
  const int top = monitor.top + (monitor.bottom - monitor.top - size.cy) / 2;
  MoveWindow({left, top, left + size.cx, top + size.cy});
  placement_ = GetPlacement();
  AcceptFiles(true);
  // The panels start hidden; each window deletes its object when it is destroyed. The left
  // panel's tree loads every catalogue and starts its worker.
  left_ = new CLeftWnd({}, GetHWND());
  left_->ShowWindow(false, false);
  bottom_ = new CBottomWnd(GetHWND(), 0, 0, 0, 0);
  bottom_->ShowWindow(false, false);
  CreateChatWindow({});
  main_view_ = m_PaintManager.FindControl("ctnMainView");
  if (auto* thumbs = dynamic_cast<CThumbList*>(m_PaintManager.FindControl("ThumbList"))) thumbs->Init();
}

void CQORDemoFrame::RegisterNotify() {
  OnNotify("", "windowinit", [this](TNotifyUI&) { OnWindowInit(); });
  OnNotify("minbtn", "click", [this](TNotifyUI&) { Minimize(); });
  OnNotify("maxbtn2", "click", [this](TNotifyUI&) { OnFullScreen(); });
  OnNotify("restorebtn2", "click", [this](TNotifyUI&) { OnRestore(); });
  OnNotify("hidebtn", "click", [this](TNotifyUI&) { OnHide(); });
  OnNotify("closebtn", "click", [this](TNotifyUI&) { ExitApplication(); });
  OnNotify("btnSearch", "click", [this](TNotifyUI&) {
    if (CControlUI* edit = m_PaintManager.FindControl("editSearch"))
      SigFindThumb(edit->GetText().c_str());
  });
  OnNotify("editSearch", "return", [this](TNotifyUI&) {
    if (CControlUI* edit = m_PaintManager.FindControl("editSearch"))
      SigFindThumb(edit->GetText().c_str());
  });
  OnNotify("btnPlay", "click", [](TNotifyUI&) { SigPlayPic(); });
  OnNotify("btnOperator", "click", [this](TNotifyUI& n) { OnThumbMenu(&n); });
  const char* modes[] = {"peoplebtn", "generbtn", "scencebtn"};
  for (int i = 0; i < 3; ++i)
    OnNotify(modes[i], "selectchanged", [i](TNotifyUI&) { SigThumbSizeMode(i); });
  OnNotify("btnSnapTreeShow", "hover", [this](TNotifyUI&) { ShowLeftPanel(kSlide); });
  OnNotify("btnSnapTreeShow", "click", [this](TNotifyUI&) { ShowLeftPanel(0); });
  OnNotify("btnWorkInfoShow", "hover", [this](TNotifyUI&) { ShowBottomPanel(kSlide); });
  OnNotify("btnWorkInfoShow", "click", [this](TNotifyUI&) { ShowBottomPanel(0); });
  OnNotify("online", "click", [this](TNotifyUI&) { OnChatButton(); });
  OnNotify("offline", "click", [this](TNotifyUI&) { OnChatButton(); });

  connections_.push_back(SigOpenSnapLink.connect([this](const char*) { ShowLeftPanel(0); }));
  connections_.push_back(SigShowHelp.connect([this] { ShowLeftPanel(0); }));
  connections_.push_back(SigThumbInfo.connect([this](const char* t) { SetLabel("thumbinfo", t); }));
  connections_.push_back(SigSnapInfo.connect([this](const char* t) { SetLabel("snapinfo", t); }));
  connections_.push_back(SigTaskInfo.connect([this](const char* t) { SetLabel("taskinfo", t); }));
  connections_.push_back(SigDownloadSummary.connect(
      [](const char* t) { CPaintManagerUI::GetTrayObject().SetTooltipText(t ? t : ""); }));
}

void CQORDemoFrame::OnWindowInit() {
  PostMessage(GetHWND(), kPostInit, 0, 0);
  initialised_ = true;
}

void CQORDemoFrame::SetLabel(const char* control, const char* text) {
  if (CControlUI* label = m_PaintManager.FindControl(control)) label->SetText(text ? text : "");
}

void CQORDemoFrame::ShowControl(const char* control, bool show) {
  if (CControlUI* c = m_PaintManager.FindControl(control)) c->SetVisible(show);
}

LRESULT CQORDemoFrame::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (OnTrayMessage(msg, wParam, lParam) || OnChatMessage(msg)) {
    handled = true;
    return 0;
  }
  switch (msg) {
    case WM_CLOSE:
      // The desktop's close request ends the program in the same order as the exit command.
      handled = true;
      ExitApplication();
      return 0;
    case WM_DROPFILES:
      handled = true;
      if (wParam) OnDropFiles(*reinterpret_cast<const std::vector<std::string>*>(wParam));
      return 0;
    case kPostInit:
      handled = true;
      return 0;
    case WM_TIMER:
      handled = true;
      OnEdgeTimer(UINT(wParam));
      return 0;
    case WM_SETCURSOR:
      handled = true;
      OnEdgeHover();
      return 0;
    case WM_MOVE: {
      const LRESULT result = WindowImplBase::HandleMessage(msg, wParam, lParam, handled);
      // The panels lie over the frame's old place: they hide as on a focus loss.
      if (initialised_) HidePanels();
      return result;
    }
    default:
      return WindowImplBase::HandleMessage(msg, wParam, lParam, handled);
  }
}

bool CQORDemoFrame::OnTrayMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TRAY_NOTIFY) {
    if (lParam == kTrayDoubleClick) ShowFront();
    if (lParam == kTrayRightButtonUp) TrayMenu();
    return lParam == kTrayDoubleClick || lParam == kTrayRightButtonUp;
  }
  if (msg == WM_COMMAND && (wParam == kTrayShowApp || wParam == kTrayExitApp)) {
    if (wParam == kTrayShowApp) ShowFront();
    else ExitApplication();
    return true;
  }
  return false;
}

bool CQORDemoFrame::OnChatMessage(UINT msg) {
  if (msg != WM_IM_CONNECTED && msg != WM_IM_DISCONNECTED) return false;
  const bool on = msg == WM_IM_CONNECTED;
  ShowControl("online", on);
  ShowControl("offline", !on);
  return true;
}

bool CQORDemoFrame::ResponseDefaultKeyEvent(int key) {
  if (key != VK_ESCAPE) return WindowImplBase::ResponseDefaultKeyEvent(key);
  // The frame's run is the program's main loop: Escape never ends it, only the exit command does.
  if (full_screen_) OnRestore();
  return true;
}

int CQORDemoFrame::OnNcHitTest(POINT pt) {
  if (full_screen_) return HTCLIENT;
  return WindowImplBase::OnNcHitTest(pt);
}

void CQORDemoFrame::OnFullScreen() {
  if (!m_PaintManager.FindControl("maxbtn2") || !m_PaintManager.FindControl("restorebtn2")) return;
  full_screen_ = true;
  placement_ = GetPlacement();
  SetFullScreen(true);
  ShowControl("restorebtn2", true);
  ShowControl("maxbtn2", false);
}

void CQORDemoFrame::OnRestore() {
  full_screen_ = false;
  SetFullScreen(false);
  SetPlacement(placement_);
  SetTopMost(false);
  ShowControl("restorebtn2", false);
  ShowControl("maxbtn2", true);
}

void CQORDemoFrame::OnHide() {
  // Without a tray icon a hidden frame could never come back: minimise instead.
  if (HasSystemTray() && CPaintManagerUI::GetTrayObject().IsVisible()) ShowWindow(false, true);
  else Minimize();
  if (initialised_) HidePanels();
}

void CQORDemoFrame::HidePanels() {
  // A panel that runs a dialog or its menu is disarmed and stays.
  if (left_) left_->OnKillFocus();
  if (bottom_) bottom_->OnKillFocus();
}

void CQORDemoFrame::ShowFront() {
  if (IsMinimized()) {
    WindowPlacement normal = GetPlacement();
    normal.minimized = false;
    SetPlacement(normal);
  }
  ShowWindow(true, true);
}

void CQORDemoFrame::TrayMenu() {
  // Built for each click and gone after it, with the two commands of the tray.
  if (ModalRunsRefused()) return;
  QMenu menu;
  QAction* show = menu.addAction(QString::fromUtf8(GetGplText("ShowApp")));
  QAction* exit = menu.addAction(QString::fromUtf8(GetGplText("ExitApp")));
  QAction* chosen = nullptr;
  {
    ModalRun run(0, [&menu] { menu.close(); });
    chosen = menu.exec(QCursor::pos());
  }
  if (chosen == show) PostMessage(GetHWND(), WM_COMMAND, kTrayShowApp, 0);
  else if (chosen == exit) PostMessage(GetHWND(), WM_COMMAND, kTrayExitApp, 0);
}

void CQORDemoFrame::ShowLeftPanel(int code) {
  const RECT frame = GetWindowRect();
  const RECT view = main_view_ ? main_view_->GetPos() : RECT{};
  const RECT rc{frame.left + view.left, frame.top + view.top, frame.left + view.left + kPanelWidth,
                frame.top + view.bottom};
  if (!left_) left_ = new CLeftWnd(rc, GetHWND());
  else if (code == kSlide) left_->SlideIn(rc);
  else left_->ShowAt(rc);
}

void CQORDemoFrame::OnEdgeHover() {
  if (!main_view_ || exiting_) return;
  const POINT at = ScreenToClient(GetCursorPos());
  const RECT view = main_view_->GetPos();
  if (!InLeftBand(at, view) && !InBottomBand(at, view)) return;
  SetCursor(IDC_HAND);
  if (edge_hover_) return;
  SetTimer(kEdgeTimer, kEdgeMs);
  edge_hover_ = true;
}

void CQORDemoFrame::OnEdgeTimer(UINT id) {
  if (id == kEdgeHoldTimer) {
    KillTimer(kEdgeHoldTimer);
    edge_hover_ = false;
    return;
  }
  if (id != kEdgeTimer) return;
  KillTimer(kEdgeTimer);
  // The exit has closed the panels: a rest that comes due now opens none again.
  if (exiting_) return;
  const POINT at = ScreenToClient(GetCursorPos());
  const RECT view = main_view_ ? main_view_->GetPos() : RECT{};
  if (InLeftBand(at, view)) {
    // The flag stays set until the hold ends: no second slide within it.
    ShowLeftPanel(kSlide);
  } else {
    edge_hover_ = false;
    if (!InBottomBand(at, view)) return;
    ShowBottomPanel(kSlide);
  }
  SetTimer(kEdgeHoldTimer, kEdgeHoldMs);
}

void CQORDemoFrame::ShowBottomPanel(int code) {
  const RECT frame = GetWindowRect();
  const RECT rc{frame.left, frame.bottom - kPanelHeight, frame.right, frame.bottom};
  if (!bottom_) bottom_ = new CBottomWnd(GetHWND(), rc.left, rc.top, rc.right, rc.bottom);
  else if (code == kSlide) bottom_->SlideIn(rc);
  else bottom_->ShowAt(rc.left, rc.top, rc.right, rc.bottom);
}

void CQORDemoFrame::OnChatButton() {
  const RECT rc = GetCenterWindowRect(GetHWND(), kChatWidth, kChatHeight);
  // A room that could not be built at start is tried again here.
  if (!chat_ && !CreateChatWindow(rc)) return;
  chat_->MoveWindow(rc);
  chat_->ShowChatWindow();
}

bool CQORDemoFrame::CreateChatWindow(const RECT& rc) {
  auto chat = std::make_unique<CVekWnd>(GetHWND(), rc);
  if (!chat->Create()) return false;
  chat_ = chat.release();  // the window deletes it once destroyed
  // The caption says why the chat cannot go on line.
  const std::string why = ChatOfflineText(GetIMAgent());
  if (CControlUI* offline = m_PaintManager.FindControl("offline"); offline && !why.empty())
    offline->SetToolTip(why.c_str());
  return true;
}

void CQORDemoFrame::OnDropFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::string folder = DroppedFolder(paths.front());
  if (folder.empty()) return;
  ShowLeftPanel(0);
  SigDropFolder(folder.c_str());
}

void CQORDemoFrame::OnThumbMenu(const TNotifyUI* notification) {
  if (notification) menu_point_ = {notification->ptMouse.x, notification->ptMouse.y};
  menu_ = std::make_unique<CThumbMenuWnd>(this, menu_point_, SigThumbMenuState());
}

void CQORDemoFrame::HandleMenu(const char* item) {
  if (!item) return;
  static const struct {
    const char* item;
    const char* sort;
  } kSorts[] = {{"SortPicByName", "name=(+1)"}, {"SortPicBySize", "size=(+1)"},
                {"SortPicByType", "type=(+1)"}, {"SortPicByDate", "date=(+1)"}};
  for (const auto& s : kSorts)
    if (std::strcmp(item, s.item) == 0) return void(SigSortPic(SortSpec_Parse(s.sort)));
  const std::string_view c = item;
  if (c == "RenamePic") {
    CRenameWnd dialog(GetHWND(), GetCenterWindowRect(GetHWND(), 367, 433));
    if (dialog.ShowModal() == IDOK) SigRenamePic(RenameRule_Parse(dialog.GetRule().c_str()));
  } else if (c == "CopyPic") {
    CQFoldDlg dialog(GetHWND(), GetCenterWindowRect(GetHWND(), 371, 480));
    if (dialog.ShowModal() == IDOK) SigCopyPic(dialog.GetFolder().c_str());
  } else if (c == "DeletePic") {
    if (ShowMessageBox(kMsgHint, GetHWND(), CPacketUI::GetString("MessageStr\\DeleteTreeFile")) == IDOK)
      SigDeletePic();
  } else if (c == "EditPic") {
    SigEditPic();
  } else if (c == "SelectAll" || c == "UnselectAll") {
    SigSelectAllPic(c == "SelectAll");
  } else if (c == "FormatConvert" || c == "FormatConvertBmp") {
    SigFormatConvert(c == "FormatConvertBmp" ? 1 : 0);
  }
}

void CQORDemoFrame::ExitApplication() {
  if (exiting_) return;
  exiting_ = true;
  // Every dialog, box and menu open over the frame returns as cancelled first; the windows
  // whose code waited in them close once that code has gone on.
  EndModalRuns(GetHWND(), [this] { CloseWindows(); });
}

void CQORDemoFrame::CloseWindows() {
  CPaintManagerUI::GetTrayObject().DeleteTrayIcon();
  // The panel and the chat window go first and stop their work; the frame's own close is
  // queued behind their destruction, so the loop ends only after it.
  if (left_) left_->Close(IDOK);
  left_ = nullptr;
  if (bottom_) bottom_->Close(IDOK);
  bottom_ = nullptr;
  if (chat_) chat_->Close(-1);
  chat_ = nullptr;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [this] { Close(IDOK); }, Qt::QueuedConnection);
}
