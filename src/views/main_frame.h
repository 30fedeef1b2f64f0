#pragma once
// The program's main window: caption with the chat indicator, the tool bar, and the main view
// that hosts the picture views, with the status labels. It turns its buttons into global
// signals, takes dropped folders and files, hides its panels when it moves or hides, switches
// to full screen and ends the program in order: the chat window first, then itself. Without a
// tray the hide button minimises and a close request from the desktop runs the same exit.
// User-interface thread only; the chat client reaches it only by posts to its handle.
#include <sigc++/connection.h>
#include <sigc++/trackable.h>

#include <memory>
#include <string>
#include <vector>

#include "views/xml_wnd.h"

class CBottomWnd;
class CLeftWnd;
class CThumbMenuWnd;
class CVekWnd;

class CQORDemoFrame : public CXMLWnd, public sigc::trackable {
 public:
  CQORDemoFrame();
  ~CQORDemoFrame() override;

  void InitWindow() override;
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                bool& handled) override;
  bool ResponseDefaultKeyEvent(int key) override;
  int OnNcHitTest(DuiLib::POINT pt) override;
  std::unique_ptr<DuiLib::CControlUI> CreateControl(const char* name) override;

  // The exit: what waits in a modal run over the frame returns as cancelled first; then the
  // two panels go, the chat window after them and the frame last, whose own modal run returns.
  void ExitApplication();
  // The thumbnail menu at the notification's point (the last one when there is none), and
  // its chosen command.
  void OnThumbMenu(const DuiLib::TNotifyUI* notification);
  void HandleMenu(const char* item) override;
  // Brings the frame back and to the front (a second start of the program asks for it).
  void ShowFront();
  // The first of the dropped local paths becomes a snap: a folder itself, a file its folder.
  void OnDropFiles(const std::vector<std::string>& paths);

  bool IsFullScreenMode() const { return full_screen_; }
  CVekWnd* GetChatWindow() const { return chat_; }
  CBottomWnd* GetBottomPanel() const { return bottom_; }
  CLeftWnd* GetLeftPanel() const { return left_; }

 protected:
  void RegisterNotify() override;

 private:
  void OnWindowInit();
  // The exit's closing, once no dialog is open any more.
  void CloseWindows();
  void OnFullScreen();
  void OnRestore();
  void OnHide();
  // Both panels hide at once, as when they lose the focus.
  void HidePanels();
  void OnChatButton();
  // Builds the hidden chat window into chat_; false (chat_ stays null) when it cannot be built.
  bool CreateChatWindow(const DuiLib::RECT& rc);
  // Shows the left panel (the snap tree) over the main view's left part: sliding in for 153,
  // else at once.
  void ShowLeftPanel(int code);
  // Shows the bottom panel along the frame's lower edge: sliding in for 153, else at once.
  void ShowBottomPanel(int code);
  // The pointer over the frame: resting at the main view's left or bottom edge slides that
  // edge's panel out.
  void OnEdgeHover();
  void OnEdgeTimer(DuiLib::UINT id);
  static constexpr DuiLib::UINT kEdgeTimer = 36, kEdgeMs = 500;  // resting at an edge
  static constexpr DuiLib::UINT kEdgeHoldTimer = 292, kEdgeHoldMs = 2000;  // no new rest before it ends
  void TrayMenu();
  bool OnTrayMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  bool OnChatMessage(DuiLib::UINT msg);
  void SetLabel(const char* control, const char* text);
  void ShowControl(const char* control, bool show);

  bool full_screen_ = false;
  bool initialised_ = false;
  bool exiting_ = false;
  bool edge_hover_ = false;  // an edge timer is armed
  DuiLib::WindowPlacement placement_{};
  CLeftWnd* left_ = nullptr;      // owned by its window, like the panel and the chat window
  CBottomWnd* bottom_ = nullptr;
  CVekWnd* chat_ = nullptr;  // owned by its window: deletes itself when destroyed
  DuiLib::CControlUI* main_view_ = nullptr;
  DuiLib::POINT menu_point_{0, 0};
  std::unique_ptr<CThumbMenuWnd> menu_;
  std::vector<sigc::connection> connections_;
};

// The folder that a dropped path stands for: the path itself when it is a folder, otherwise
// the part before its last '/'; empty when there is none.
std::string DroppedFolder(const std::string& path);
