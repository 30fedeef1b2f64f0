#pragma once
// The chat room window: the public room and the private talk with the server as two panes of
// formatted runs, a send box with its format buttons, the user and server indicators, the count
// of users on line and the own id. It shows what the chat client reports (posted to its own
// window, so that every report runs on the user-interface thread), echoes and sends what the
// user types and appends every pane line to that pane's log in the history folder. Peer texts
// go into the panes as characters, never as markup. Created hidden by the main frame; closing
// it hides it, Close(-1) destroys it, and the object then deletes itself and stops the client.
// User-interface thread only; Notify may be called from the client's threads.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chat/im_agent.h"
#include "platform/ui/pop_dlg.h"
#include "platform/ui/rich_edit.h"

class CVekWnd : public DuiLib::CPopDlg, public IIMNotify {
 public:
  CVekWnd(DuiLib::HWND owner, const DuiLib::RECT& rc);
  ~CVekWnd() override;

  const char* GetDlgResource(const char* what) override;
  // Connects the client when it is off line, centres and shows the window.
  void ShowChatWindow();
  // -1 destroys the window; any other code only hides it (the caption's close button and
  // Escape come here too).
  void Close(int code) override;
  // From the client, on any thread: posted to the window, blocks freed when it is gone.
  void Notify(uint32_t message, MsgParam wParam, MsgParam lParam) override;
  using DuiLib::CPopDlg::Notify;  // the controls' notices still reach the dialog
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                bool& handled) override;
  void OnFinalMessage(DuiLib::HWND hwnd) override;

  int CurrentPane() const { return pane_; }
  // Bit 0: the task-bar entry asks for attention; bit 4: so does the tray icon.
  uint8_t FlashFlags() const { return flash_; }
  uint32_t ShownId() const { return shown_id_; }

 protected:
  void RegisterNotify() override;

 private:
  struct Format {
    int points = 9;
    uint32_t colour = 0;  // COLORREF 0x00BBGGRR
    bool bold = false, italic = false, underline = false, link = false;
  };

  void OnWindowInit();
  // The first dropped file goes to the server, after the user agreed, when it is at most 4 MiB.
  void OnDropFiles(const std::vector<std::string>& paths);
  void OnChatEvent(uint32_t msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void Append(int pane, const std::string& text, const Format& format);
  void Header(int pane, const char* tag_key, const char* id_key);
  // Ends an entry: its blank lines, and the whole entry written to the pane's log at once.
  void BlankLines(int pane);
  void NoticeLine(int pane, const std::string& text);
  void ServerLine(const std::string& text);
  void ChatLine(uint32_t sender, uint32_t format_word, int pane, const char* text, uint32_t colour);
  void NewMessageMark(int pane);
  void ShowPane(int pane);
  void SetIcons(bool on_line, uint32_t users);
  void Send();
  void Toggle(int effect);
  void ApplySendFormat();
  void SetTitleText(const std::string& title);
  void StartFlashing(uint8_t flags);
  void StopFlashing();

  DuiLib::CRichEditUI* send_ = nullptr;
  DuiLib::CRichEditUI* panes_[2] = {nullptr, nullptr};  // 0 public room, 1 private
  int logs_[2] = {-1, -1};  // the logs' descriptors, -1 when a log cannot be kept
  std::string log_entries_[2];  // each pane's entry so far; its blank lines end and write it
  uint32_t shown_id_ = 0;
  int pane_ = 0;
  bool toggles_[4] = {false, false, false, false};  // bold, italic, underline, link
  int send_points_ = 12;
  uint32_t send_colour_ = 0;
  uint8_t flash_ = 0;
  bool private_notice_shown_ = false;
};

// Why the chat stays off line, in the skin's words; empty when the client has its settings.
std::string ChatOfflineText(const qorIMAgentImpl* agent);

// The text of a chat-text block: the record and then up to record.length bytes of text,
// cut at the first NUL; empty when the block is too short for its record.
std::string ChatBlockText(const void* block, size_t block_size);
