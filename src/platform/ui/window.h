#pragma once
// A top-level window built from a layout of the skin: the base of every window of the program.
// It owns its paint manager and controls, answers the builder for custom controls, receives the
// notifications of its controls (by default through the handlers registered with OnNotify, by
// control name and event) and the messages posted to its handle, runs modal, and closes with a
// code. The window is drawn without the desktop's frame; the layout's caption band drags it.
// Owned by the user-interface thread; only PostMessage on its handle may come from elsewhere.
#include <QPoint>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/window_post.h"

class QEventLoop;
class QWidget;

namespace DuiLib {

class HostWidget;

// How a window appears on the desktop.
enum class WindowStyle {
  kFrame,   // the main window: in the task bar, minimisable
  kDialog,  // a dialog owned by its parent
  kPopup,   // a tool window owned by its parent, not in the task bar (panels)
  // A pop window owned by its parent that can go full screen (the viewer): window managers
  // refuse full screen to tool windows, so the desktop sees it as a dialog.
  kPopupWindow,
};

// Files dropped on a window that accepts them: wParam points at the std::vector<std::string>
// of their local paths (valid during the call), lParam is their count. Dropped addresses that
// are not local files are left out. GetDropPoint tells where they were dropped.
inline constexpr UINT WM_DROPFILES = 0x0233;
// The window became the active window (wParam 1).
inline constexpr UINT WM_ACTIVATE = 0x0006;
// The window moved: lParam is the new top-left point of its frame, y << 16 | x.
inline constexpr UINT WM_MOVE = 0x0003;
// The pointer moved over the window (its controls included) or came into it: wParam is the
// window's handle, lParam holds the OnNcHitTest zone of the point in its low word and
// WM_MOUSEMOVE in its high word. The window shows the arrow unless the handler calls SetCursor.
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
// The user sizes the window by an edge (sent at each step) or moves it by its caption (when the
// program moves it itself), and has let go.
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;

// Cursor shapes by their desktop ids.
inline constexpr UINT IDC_ARROW = 32512;
inline constexpr UINT IDC_CROSS = 32515;
inline constexpr UINT IDC_WAIT = 32514;
inline constexpr UINT IDC_SIZENWSE = 32642;
inline constexpr UINT IDC_SIZENESW = 32643;
inline constexpr UINT IDC_SIZEWE = 32644;
inline constexpr UINT IDC_SIZENS = 32645;
inline constexpr UINT IDC_SIZEALL = 32646;
inline constexpr UINT IDC_HAND = 32649;

// Where a window lies when it is neither maximised nor minimised, and its state.
// Maps between a point in `widget` and the screen through the place the top-level window was
// put at (its geometry), not the desktop's last report of it: a window manager that frames the
// window may report a move much later than it made it, and a menu opened meanwhile would land
// at the screen's corner.
QPoint WidgetToScreen(const QWidget* widget, QPoint at);
QPoint ScreenToWidget(const QWidget* widget, QPoint at);

struct WindowPlacement {
  RECT normal;
  bool maximized = false;
  bool minimized = false;
};

// The message posted with a control as lParam that reaches the control's OnUserEvent.
inline constexpr UINT WM_CONTROL_EVENT = 0x440;
// The toolkit's own posts to a control (lParam), which reach its OnToolkitMessage.
inline constexpr UINT WM_TOOLKIT_CONTROL = WM_USER + 0x7F00;

class WindowImplBase : public INotifyUI, public IDialogBuilderCallback {
 public:
  using NotifyHandler = std::function<void(TNotifyUI&)>;

  WindowImplBase();
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // Creates the window over `parent` (0: none) with its layout; `rc` empty takes the layout's
  // size. Returns the handle, or 0 when the layout could not be built (GetBuildError says why).
  HWND Create(HWND parent, const char* title, WindowStyle style, const RECT& rc = {});
  HWND GetHWND() const { return hwnd_; }
  const std::string& GetBuildError() const { return build_error_; }

  // Shows the window and runs a nested loop until Close; returns Close's code. A window
  // closed by the desktop (its close button, Alt+F4) ends with IDCANCEL, and so does a run
  // that the program's end (EndModalRuns) ends or refuses to start; the window is destroyed.
  int ShowModal();
  bool IsModal() const { return loop_ != nullptr; }
  // Ends the window with `code`: a modal run returns it; any other window is destroyed
  // soon after (OnFinalMessage then runs). A window that must outlive its close button, Escape
  // and the desktop's close overrides it.
  virtual void Close(int code = IDOK);
  // The control whose click the desktop's close (its close button, Alt+F4) stands for, so
  // that both end the window the same way. A window without it closes with IDCANCEL.
  virtual const char* GetCloseButtonName() const { return "closebtn"; }
  void ShowWindow(bool show = true, bool take_focus = true);
  bool IsWindowVisible() const;
  void CenterWindow();
  void MoveWindow(const RECT& rc);
  RECT GetWindowRect() const;
  void SetWindowText(const char* title);
  // Full screen over the window's monitor, and back.
  void SetFullScreen(bool full);
  bool IsFullScreen() const;
  // Kept above the other windows, or not.
  void SetTopMost(bool top);
  void Minimize();
  bool IsMinimized() const;
  WindowPlacement GetPlacement() const;
  // Moves the window to the normal rectangle and puts it in the placement's state (a minimised
  // window comes back when the placement is not minimised).
  void SetPlacement(const WindowPlacement& placement);
  // The cursor over the window (IDC_ARROW, IDC_HAND, IDC_CROSS...), until the pointer next
  // moves: each WM_SETCURSOR starts again from the arrow (a sizing arrow over an edge).
  void SetCursor(UINT cursor_id);
  // Files dropped on the window reach HandleMessage as WM_DROPFILES.
  void AcceptFiles(bool accept);
  // The client point of the last drop on the window ({-1, -1} before the first).
  POINT GetDropPoint() const { return drop_point_; }
  bool IsActiveWindow() const;
  // Asks the desktop to draw the user's attention to the window's task-bar entry until the
  // window is next activated (the count of flashes is the desktop's own matter here).
  void StartTaskTwinkling(int count);
  // Forgets the request; the desktop itself drops it once the window is active.
  void StopTaskTwinkling();
  bool IsTaskTwinkling() const { return task_twinkling_; }
  // The screen rectangle of the monitor the window is on.
  RECT GetMonitorRect() const;
  POINT ClientToScreen(POINT pt) const;
  POINT ScreenToClient(POINT pt) const;
  // Per-window timers: HandleMessage receives WM_TIMER with the id as wParam, or `proc` runs.
  // A window that was destroyed starts none.
  void SetTimer(UINT id, UINT ms, std::function<void()> proc = nullptr);
  void KillTimer(UINT id);

  // Handlers of (control name, event); an empty name matches every control of the window
  // ("windowinit" comes from the root). Handlers of one pair run in registration order.
  void OnNotify(const std::string& control, const std::string& event, NotifyHandler handler);

  // What derived windows give and override.
  virtual const char* GetWindowClassName() const = 0;
  virtual std::string GetSkinFolder() { return ""; }
  virtual std::string GetSkinFile() = 0;
  // Runs once the layout exists, before "windowinit" reaches the handlers.
  virtual void InitWindow() {}
  // Sees posted and toolkit messages first; set `handled` to stop the default handling.
  virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
  // Every notification of the window's controls; the default runs the registered handlers.
  void Notify(TNotifyUI& msg) override;
  // The chosen item of a menu this window opened, by the item's name.
  virtual void HandleMenu(const char* item) { (void)item; }
  // The window lost the focus to another application window or the desktop.
  virtual void OnKillFocus() {}
  virtual void OnSize(int cx, int cy) { (void)cx, (void)cy; }
  // A key pressed outside an edit, as its virtual-key code (VK_ESCAPE, VK_RETURN...); true
  // when handled. By default Escape closes the window with IDCANCEL: a window that must live on
  // overrides this or Close.
  virtual bool ResponseDefaultKeyEvent(int key);
  // Which zone of the window lies under a point of its client area.
  virtual int OnNcHitTest(POINT pt);
  // The window is destroyed; a window that was created with `new` may delete itself here.
  virtual void OnFinalMessage(HWND hwnd) { (void)hwnd; }
  std::unique_ptr<CControlUI> CreateControl(const char* name) override {
    (void)name;
    return nullptr;
  }

  CPaintManagerUI m_PaintManager;

 protected:
  // Registers the window's own handlers; derived windows call the base's first.
  virtual void RegisterNotify() {}

 private:
  friend class HostWidget;
  void Destroy(bool final_message);
  void Deliver(const PostedMessage& m);
  void Closed();  // the desktop asked the window to close
  void PointerMoved(POINT client);  // sends WM_SETCURSOR, then shows the cursor it chose

  HWND hwnd_ = 0;
  HWND parent_ = 0;
  QPointer<HostWidget> host_;
  QEventLoop* loop_ = nullptr;
  int modal_result_ = IDCANCEL;
  bool closing_ = false;
  unsigned cursor_sets_ = 0;  // SetCursor calls, to tell whether a WM_SETCURSOR handler chose one
  bool task_twinkling_ = false;
  POINT drop_point_{-1, -1};
  std::string build_error_;
  std::map<std::pair<std::string, std::string>, std::vector<NotifyHandler>> handlers_;
};

// The centre rectangle of `width` x `height` over the window `parent` (0: the main frame, or
// the screen when there is none), moved onto the available part of the screen it lies on and
// cut to that part where it is larger.
RECT GetCenterWindowRect(HWND parent, int width, int height);
// The window behind a handle, on the user-interface thread; null when it is gone.
WindowImplBase* FindWindowByHandle(HWND hwnd);

}  // namespace DuiLib
