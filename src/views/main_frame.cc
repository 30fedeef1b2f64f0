#include "views/main_frame.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "platform/toolkit/global_signals.h"
#include "platform/toolkit/skin_package.h"
#include "platform/ui/pop_dlg.h"
#include "platform/ui/tray_icon.h"
#include "views/bottom_wnd.h"
#include "views/chat_wnd.h"
#include "views/frame_geometry.h"
#include "views/snap_tree.h"
#include "views/thumb_list.h"

using namespace DuiLib;

namespace {

constexpr UINT kPostInit = 1089;
constexpr WPARAM kTrayShowApp = 9216;
constexpr WPARAM kTrayExitApp = 9217;
constexpr UINT WM_COMMAND = 0x0111;
constexpr int kEscape = 27;
constexpr int kChatWidth = 503;
constexpr int kSlide = 153;
constexpr int kPanelHeight = 295;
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
  if (std::strcmp(name, "SnapTree") == 0) return std::make_unique<CSnapTree>();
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
  // The bottom panel starts hidden; its window deletes the object when it is destroyed.
  bottom_ = new CBottomWnd(GetHWND(), 0, 0, 0, 0);
  bottom_->ShowWindow(false, false);
  chat_ = new CVekWnd(GetHWND(), {});
  if (!chat_->Create()) {
    delete chat_;
    chat_ = nullptr;
  }
  main_view_ = m_PaintManager.FindControl("ctnMainView");
  // The tree loads every catalogue and starts its worker; the list starts its decoder.
  if (auto* tree = dynamic_cast<CSnapTree*>(m_PaintManager.FindControl("SnapTree"))) tree->Init();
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
  const char* modes[] = {"peoplebtn", "generbtn", "scencebtn"};
  for (int i = 0; i < 3; ++i)
    OnNotify(modes[i], "selectchanged", [i](TNotifyUI&) { SigThumbSizeMode(i); });
  OnNotify("btnWorkInfoShow", "hover", [this](TNotifyUI&) { ShowBottomPanel(kSlide); });
  OnNotify("btnWorkInfoShow", "click", [this](TNotifyUI&) { ShowBottomPanel(0); });
  OnNotify("online", "click", [this](TNotifyUI&) { OnChatButton(); });
  OnNotify("offline", "click", [this](TNotifyUI&) { OnChatButton(); });

  SigThumbInfo.connect([this](const char* t) { SetLabel("thumbinfo", t); });
  SigSnapInfo.connect([this](const char* t) { SetLabel("snapinfo", t); });
  SigTaskInfo.connect([this](const char* t) { SetLabel("taskinfo", t); });
  SigDownloadSummary.connect(
      [](const char* t) { CPaintManagerUI::GetTrayObject().SetTooltipText(t ? t : ""); });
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
  if (key == kEscape && full_screen_) {
    OnRestore();
    return true;
  }
  // Escape must not close the main window: only the exit command ends the program.
  if (key == kEscape) return true;
  return WindowImplBase::ResponseDefaultKeyEvent(key);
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
  QMenu menu;
  QAction* show = menu.addAction(QString::fromUtf8(GetGplText("ShowApp")));
  QAction* exit = menu.addAction(QString::fromUtf8(GetGplText("ExitApp")));
  QAction* chosen = menu.exec(QCursor::pos());
  if (chosen == show) PostMessage(GetHWND(), WM_COMMAND, kTrayShowApp, 0);
  else if (chosen == exit) PostMessage(GetHWND(), WM_COMMAND, kTrayExitApp, 0);
}

void CQORDemoFrame::ShowBottomPanel(int code) {
  const RECT frame = GetWindowRect();
  const RECT rc{frame.left, frame.bottom - kPanelHeight, frame.right, frame.bottom};
  if (!bottom_) bottom_ = new CBottomWnd(GetHWND(), rc.left, rc.top, rc.right, rc.bottom);
  else if (code == kSlide) bottom_->SlideIn(rc);
  else bottom_->ShowAt(rc.left, rc.top, rc.right, rc.bottom);
}

void CQORDemoFrame::OnChatButton() {
  if (!chat_) return;
  chat_->MoveWindow(GetCenterWindowRect(GetHWND(), kChatWidth, kChatHeight));
  chat_->ShowChatWindow();
}

void CQORDemoFrame::OnDropFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::string folder = DroppedFolder(paths.front());
  if (folder.empty()) return;
  SigDropFolder(folder.c_str());
}

void CQORDemoFrame::ExitApplication() {
  if (exiting_) return;
  exiting_ = true;
  CPaintManagerUI::GetTrayObject().DeleteTrayIcon();
  // The panel and the chat window go first and stop their work; the frame's own close is
  // queued behind their destruction, so the loop ends only after it.
  if (bottom_) bottom_->Close(IDOK);
  bottom_ = nullptr;
  if (chat_) chat_->Close(-1);
  chat_ = nullptr;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [this] { Close(IDOK); }, Qt::QueuedConnection);
}
