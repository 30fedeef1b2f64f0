/*
 * Implements the chat room window: the chat client's reports arrive through Notify as posted
 * window messages, HandleMessage hands them to OnChatEvent on the user-interface thread, and each
 * becomes an entry in one of the two panes. An entry is built as Header, then Append, then
 * BlankLines. Append both shows formatted runs and gathers the entry's log text in log_entries_,
 * and BlankLines writes that gathered text to the pane's log in one piece. Message blocks that
 * come with chat text and file notices belong to the buffer pool and are freed once read. Send
 * echoes the typed text as an entry, then hands the client two pooled blocks.
 */
#include "views/chat_wnd.h"

#include <QDesktopServices>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "chat/chat_protocol.h"
#include "netenginer/buffer_pool.h"
#include "netenginer/dbg_log.h"
#include "netenginer/zt/clock.h"
#include "platform/os/app_folders.h"
#include "platform/os/atomic_file.h"
#include "platform/os/shell_utils.h"
#include "platform/os/text_file.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/form_controls.h"
#include "platform/ui/tray_icon.h"
#include "views/msg_box.h"

using namespace DuiLib;

namespace {

constexpr const char* kPaneNames[2] = {"recvedit2", "recvedit"};
constexpr const char* kMarkNames[2] = {"publicmsg", "privatemsg"};
constexpr const char* kLogNames[2] = {"pubic.txt", "private.txt"};
constexpr int kSendLimit = 312;
constexpr off_t kLargestFile = 0x400000;  // 4 MiB
constexpr int kPresetSizeItem = 4;
constexpr uint32_t kBlankColour = 0x00FF0000;
constexpr uint8_t kFlashTaskBar = 0x01;
constexpr uint8_t kFlashTray = 0x10;
constexpr int kTaskBarFlashes = 50;
// The chat server's time stamps follow its own zone, eight hours ahead of UTC.
constexpr std::time_t kServerZone = 8 * 3600;

const char* Text(const char* key) { return CPacketUI::GetString(key); }

uint32_t Colour(const char* key) { return static_cast<uint32_t>(CPacketUI::GetDigital(key)); }

// COLORREF 0x00BBGGRR and the runs' 0xRRGGBB are each other's byte swap.
uint32_t SwapRedBlue(uint32_t c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// This is the release callback that goes with a posted message and the direct free after a block
// is read; a zero lParam is ignored, so either pointer of a failed pair may be passed.
void FreeBlockParam(WPARAM, LPARAM lParam) {
  if (lParam) qorBufferImpl::instance()->free(reinterpret_cast<void*>(lParam));
}

// The panes break lines with CR LF; the logs hold one CR LF per break, as text files do.
std::string LogText(const std::string& text) {
  // Only a CR directly followed by LF is dropped, so "a\r\nb" becomes "a\nb" before encoding,
  // while a lone CR is kept.
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return TextModeEncode(lines);
}

bool CarriesBlock(uint32_t message) {
  // These are the messages whose lParam owns a pooled block, so Notify attaches FreeBlockParam
  // only to them.
  return message == WM_IM_CHAT_TEXT || (message >= WM_IM_SENDFILE_BEG && message <= WM_IM_RECVFILE_DROP);
}

// The private pane's text for a file notice; a lost file's tells why it was lost.
const char* FileNoticeKey(uint32_t msg, WPARAM wParam) {
  // Indexing by msg - WM_IM_SENDFILE_BEG assumes the four messages before RECVFILE_DROP follow
  // SENDFILE_BEG in this order.
  static constexpr const char* kKeys[] = {"Chat\\NoticeSendFile", "Chat\\NoticeSendFileDone",
                                          "Chat\\NoticeRecvFile", "Chat\\NoticeRecvFileDone"};
  if (msg != WM_IM_RECVFILE_DROP) return kKeys[msg - WM_IM_SENDFILE_BEG];
  switch (static_cast<FileLoss>(wParam)) {
    case FileLoss::kTooLarge:
      return "Chat\\NoticeRecvFileLarge";
    case FileLoss::kNotWritten:
      return "Chat\\NoticeRecvFileUnwritten";
    default:
      return "Chat\\NoticeRecvFileDrop";
  }
}

// The logs hold the deciphered talk: each is its owner's plain file alone, whatever it was
// before, and a link in its place is never followed. The descriptor, or -1 (nothing is logged)
// when it cannot be made so.
int OpenLog(const std::string& path) {
  // O_NOFOLLOW fails with ELOOP on a link, and O_NONBLOCK keeps the open from waiting on a FIFO
  // that the fstat check then rejects.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        tess::kPrivateFileMode);
  if (fd < 0) {
    DbgLog(0, "[C][LOG] %s: %s", path.c_str(), errno == ELOOP ? "is a link" : strerror(errno));
    return -1;
  }
  struct stat st {};
  const char* why = nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    why = "not a plain file";
  else if (::fchmod(fd, tess::kPrivateFileMode) != 0)
    why = strerror(errno);
  if (!why) return fd;
  DbgLog(0, "[C][LOG] %s: %s", path.c_str(), why);
  ::close(fd);
  return -1;
}

}  // namespace

std::string ChatOfflineText(const qorIMAgentImpl* agent) {
  // An agent with its settings has no offline reason to show, so the result is empty.
  if (agent->HasSettings()) return "";
  return FormatText(Text("Chat\\OffLineWhy"), agent->OfflineReason().c_str());
}

std::string ChatBlockText(const void* block, size_t block_size) {
  if (!block || block_size < sizeof(ChatTextRecord)) return "";
  ChatTextRecord record;
  // Copying the record out avoids reading its fields through a possibly misaligned pointer into
  // the block.
  std::memcpy(&record, block, sizeof record);
  const char* text = static_cast<const char*>(block) + sizeof record;
  // The declared length is clamped to the bytes actually present: with 5 bytes after the record
  // and record.length 100, room is 5.
  const size_t room = std::min<size_t>(record.length, block_size - sizeof record);
  return std::string(text, strnlen(text, room));
}

CVekWnd::CVekWnd(HWND owner, const RECT& rc) : CPopDlg(owner, rc) {
  RegisterNotify();
  // Without the application folders there is nowhere to log (the logs stay closed).
  for (int i = 0; i < 2 && !HistoryFolder().empty(); ++i)
    logs_[i] = OpenLog(PathJoin(HistoryFolder().c_str(), kLogNames[i]));
}

CVekWnd::~CVekWnd() {
  for (int log : logs_)
    if (log >= 0) ::close(log);
  // Clears the client's sink first, so nothing more is posted here, then ends the client.
  ReleaseIMAgent();
}

const char* CVekWnd::GetDlgResource(const char* what) {
  if (SameNameNoCase(what, "WindowName") || SameNameNoCase(what, "ClassName")) return "ChatDlg";
  if (SameNameNoCase(what, "Caption")) return "layout\\chatcaption.xml";
  if (SameNameNoCase(what, "MainDlg")) return "layout\\chatroom.xml";
  if (SameNameNoCase(what, "SkinFile")) return "layout\\dlgbody.xml";
  return nullptr;
}

void CVekWnd::RegisterNotify() {
  CPopDlg::RegisterNotify();
  OnNotify("", "windowinit", [this](TNotifyUI&) { OnWindowInit(); });
  OnNotify("sendchat", "click", [this](TNotifyUI&) { Send(); });
  OnNotify("sendedit", "return", [this](TNotifyUI&) { Send(); });
  OnNotify("colorpick", "colorchanged", [this](TNotifyUI& n) {
    // The picker reports 0xRRGGBB, and send_colour_ is kept as a COLORREF like Format::colour.
    send_colour_ = SwapRedBlue(static_cast<uint32_t>(n.wParam));
    ApplySendFormat();
  });
  const char* effects[] = {"bold", "italic", "underline", "link"};
  // The index i matches the order of toggles_, which is bold, italic, underline and link.
  for (int i = 0; i < 4; ++i) OnNotify(effects[i], "click", [this, i](TNotifyUI&) { Toggle(i); });
  OnNotify("fontsizepick", "itemselect", [this](TNotifyUI& n) {
    // Item indexes map to points from 8 up, so item 4 gives 12 points.
    send_points_ = 8 + static_cast<int>(n.wParam);
    ApplySendFormat();
  });
  OnNotify("publicsrv", "selectchanged", [this](TNotifyUI&) { ShowPane(0); });
  OnNotify("privatesrv", "selectchanged", [this](TNotifyUI&) { ShowPane(1); });
  for (const char* user : {"iuser1", "iuser2", "iuser3"}) {
    OnNotify(user, "click", [this](TNotifyUI&) {
      // A user icon stands for the public room, so its tab is selected before the pane is shown;
      // iserver below does the same for the private pane.
      if (CControlUI* o = m_PaintManager.FindControl("publicsrv")) o->Activate();
      ShowPane(0);
    });
  }
  OnNotify("iserver", "click", [this](TNotifyUI&) {
    if (CControlUI* o = m_PaintManager.FindControl("privatesrv")) o->Activate();
    ShowPane(1);
  });
  // The pane's log opens in the desktop's program for text files (no shell in between).
  OnNotify("logchat", "click", [this](TNotifyUI&) {
    if (HistoryFolder().empty()) return;
    const std::string log = PathJoin(HistoryFolder().c_str(), kLogNames[pane_]);
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(log)));
  });
}

void CVekWnd::OnWindowInit() {
  // Controls are looked up only here, so every later use of send_ and panes_ checks for null.
  send_ = dynamic_cast<CRichEditUI*>(m_PaintManager.FindControl("sendedit"));
  for (int i = 0; i < 2; ++i)
    panes_[i] = dynamic_cast<CRichEditUI*>(m_PaintManager.FindControl(kPaneNames[i]));
  if (send_) send_->SetLimitText(kSendLimit);
  AcceptFiles(true);
  SetTitleText(Text("Chat\\ChatName"));
  qorIMAgentImpl* agent = GetIMAgent();
  // The agent's reports reach this window only after SetSink, which is why the current state is
  // replayed below as events.
  agent->SetSink(this);
  shown_id_ = 0;
  pane_ = 0;
  for (bool& t : toggles_) t = false;
  flash_ = 0;
  if (auto* sizes = dynamic_cast<CComboUI*>(m_PaintManager.FindControl("fontsizepick")))
    sizes->SelectItem(kPresetSizeItem);
  // The default combo item and send_points_ are kept in step by the same 8 + index mapping.
  send_points_ = 8 + kPresetSizeItem;
  ApplySendFormat();
  if (agent->IsStarted()) {
    OnChatEvent(WM_IM_SERVER_ONLINE, 0, 0);
    SetTitleText(FormatText(Text("Chat\\TitleID"), shown_id_));
  } else {
    OnChatEvent(WM_IM_SERVER_NOTLINE, 0, 0);
  }
  if (!agent->HasSettings()) NoticeLine(0, ChatOfflineText(agent));
  NoticeLine(0, FormatText(Text("Chat\\NoticeOSVersion"), 1, 20));
  NoticeLine(0, Text("Chat\\NotifyPublicFirst"));
  // The window is built hidden, and ShowChatWindow is what brings it up.
  ShowWindow(false, false);
}

void CVekWnd::ShowChatWindow() {
  GetIMAgent()->PostEvent(IMEV_CONNECT, 0, 0);
  ShowWindow(true, true);
}

void CVekWnd::Close(int code) {
  if (code == -1) {
    // Only -1 destroys the window, which ends in OnFinalMessage deleting the object; every other
    // code merely hides it.
    CPopDlg::Close(IDCANCEL);
    return;
  }
  ShowWindow(false, false);
}

void CVekWnd::Notify(uint32_t message, MsgParam wParam, MsgParam lParam) {
  // PostMessage runs on the caller's thread, and the block's ownership travels with the message
  // until OnChatEvent frees it.
  PostMessage(GetHWND(), message, wParam, lParam, CarriesBlock(message) ? FreeBlockParam : nullptr);
}

// The object owns itself, so nothing may touch it after its window is destroyed.
void CVekWnd::OnFinalMessage(HWND) { delete this; }

LRESULT CVekWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  // The whole range goes to OnChatEvent, whose default case ignores values it does not know.
  if (msg >= 0x550 && msg <= 0x55E) {
    handled = true;
    OnChatEvent(msg, wParam, lParam);
    return 0;
  }
  // Whatever reaches the window once it is active (its activation first) ends the flashing.
  if (flash_ && IsActiveWindow()) StopFlashing();
  if (msg == WM_DROPFILES) {
    handled = true;
    // For a file drop, wParam points at the list of dropped paths; a zero wParam is ignored.
    if (wParam) OnDropFiles(*reinterpret_cast<const std::vector<std::string>*>(wParam));
    return 0;
  }
  if (msg == WM_CLOSE) {
    // The desktop's close request hides the room like its close button.
    handled = true;
    ShowWindow(false, false);
    return 0;
  }
  return CPopDlg::HandleMessage(msg, wParam, lParam, handled);
}

void CVekWnd::OnChatEvent(uint32_t msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_IM_SERVER_NOTLINE:
    case WM_IM_SERVER_OFFLINE:
      NoticeLine(0, Text(msg == WM_IM_SERVER_NOTLINE ? "Chat\\ServNotline" : "Chat\\ServOffline"));
      SetIcons(false, 0);
      if (msg == WM_IM_SERVER_OFFLINE) StartFlashing(kFlashTaskBar);
      SetTitleText(Text("Chat\\ChatName"));
      break;
    case WM_IM_SERVER_ONLINE:
      NoticeLine(0, Text("Chat\\ServOnline"));
      SetIcons(true, 0);
      StartFlashing(kFlashTaskBar | kFlashTray);
      break;
    case WM_IM_USER_JOIN:
    case WM_IM_USER_LEAVE:
      // For a join or leave, wParam carries the count of users on line and lParam the id shown in
      // the line.
      SetIcons(true, static_cast<uint32_t>(wParam));
      ServerLine(FormatText(Text(msg == WM_IM_USER_JOIN ? "Chat\\AddUser" : "Chat\\DelUser"),
                            static_cast<uint32_t>(lParam)));
      break;
    case WM_IM_MY_ID: {
      SetIcons(true, static_cast<uint32_t>(wParam));
      // shown_id_ is the own id that Header prints and that the title shows.
      shown_id_ = static_cast<uint32_t>(lParam);
      NoticeLine(0, FormatText(Text("Chat\\GetID"), shown_id_));
      const std::string title = FormatText(Text("Chat\\TitleID"), shown_id_);
      if (CControlUI* uid = m_PaintManager.FindControl("uid")) uid->SetText(title);
      SetTitleText(title);
      break;
    }
    case WM_IM_CHAT_TEXT:
      if (lParam) {
        ChatTextRecord record;
        std::memcpy(&record, reinterpret_cast<const void*>(lParam), sizeof record);
        // wParam is the block's size, so ChatBlockText reads no further than the block itself.
        const std::string text = ChatBlockText(reinterpret_cast<const void*>(lParam), wParam);
        // Any target other than the public room goes to the private pane.
        ChatLine(record.sender, record.format, record.target == kChatPublicRoom ? 0 : 1,
                 text.c_str(), record.colour);
        FreeBlockParam(0, lParam);
      }
      break;
    case WM_IM_UPGRADE:
      // The version arrives as one number split in two, so 123 is shown as 1 and 23.
      NoticeLine(0, FormatText(Text("Chat\\NoticeOSUpgrade"), static_cast<uint32_t>(wParam / 100),
                               static_cast<uint32_t>(wParam % 100)));
      break;
    case WM_IM_SENDFILE_BEG:
    case WM_IM_SENDFILE_END:
    case WM_IM_RECVFILE_BEG:
    case WM_IM_RECVFILE_END:
    case WM_IM_RECVFILE_DROP:
      if (lParam) {
        // The file name is the NUL-terminated text that follows the notice header in the block.
        const char* name = reinterpret_cast<const char*>(lParam) + sizeof(ChatFileNotice);
        NoticeLine(1, FormatText(Text(FileNoticeKey(msg, wParam)), name));
        FreeBlockParam(0, lParam);
      }
      break;
    default:
      break;
  }
}

void CVekWnd::OnDropFiles(const std::vector<std::string>& paths) {
  // Files go to the server only: drops on the public room do nothing.
  if (pane_ != 1 || paths.empty()) return;
  qorIMAgentImpl* agent = GetIMAgent();
  if (!agent->IsStarted()) {
    ShowMessageBox(kMsgHint, GetHWND(), Text("Chat\\NotSendFileOffline"));
    return;
  }
  // Only a drop on the send box counts, its edges included.
  if (!send_ || !PtInRect(send_->GetPos(), GetDropPoint())) return;
  struct stat st {};
  // Only the first path is considered, and it must be a readable regular file.
  const std::string& path = paths.front();
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0) return;
  if (st.st_size > kLargestFile) {
    ShowMessageBox(kMsgHint, GetHWND(), Text("Chat\\NoticeLargeFile"));
    return;
  }
  if (ShowMessageBox(kMsgHint, GetHWND(), Text("Chat\\WantoSendFile")) == IDOK)
    PostSendFile(agent, path.c_str());
}

void CVekWnd::StartFlashing(uint8_t flags) {
  if (flags & kFlashTaskBar) StartTaskTwinkling(kTaskBarFlashes);
  if (flags & kFlashTray) CPaintManagerUI::GetTrayObject().StartTwinkling();
  // Flags accumulate, so StopFlashing stops only what was actually started.
  flash_ |= flags;
}

void CVekWnd::StopFlashing() {
  if (flash_ & kFlashTaskBar) StopTaskTwinkling();
  if (flash_ & kFlashTray) CPaintManagerUI::GetTrayObject().StopTwinkling();
  flash_ = 0;
}

void CVekWnd::SetTitleText(const std::string& title) {
  SetWindowText(title.c_str());
  if (CControlUI* label = m_PaintManager.FindControl("title")) label->SetText(title);
}

void CVekWnd::Append(int pane, const std::string& text, const Format& f) {
  // The log text is gathered whether or not the pane control exists, and is written only by
  // BlankLines.
  if (logs_[pane] >= 0) log_entries_[pane] += LogText(text);
  CRichEditUI* box = panes_[pane];
  if (!box) return;
  TextRun run;
  run.colour = SwapRedBlue(f.colour);
  // Points are converted to twips at 20 per point, so 9 points is 180 twips.
  run.size_twips = f.points * 20;
  run.bold = f.bold;
  run.italic = f.italic;
  run.underline = f.underline;
  if (f.link) run.link = text;  // shown as a link to itself, never followed
  box->AppendText(text.c_str(), run);
  box->ScrollToEnd();
}

void CVekWnd::Header(int pane, const char* tag_key, const char* id_key) {
  const Format tag{9, Colour("Chat\\TagColor")};
  Format id{9, Colour("Chat\\IDColor")};
  id.underline = true;
  id.link = true;
  Append(pane, Text(tag_key), tag);
  Append(pane, FormatText(Text(id_key), shown_id_), id);
  // Shifting the clock and then reading it as UTC gives the server's wall time, so 00:00 UTC
  // prints as 08:00.
  const std::time_t now = static_cast<std::time_t>(zt::GetClock().WallSeconds()) + kServerZone;
  std::tm t{};
  gmtime_r(&now, &t);
  Append(pane,
         FormatText(Text("Chat\\AddTime"), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                    t.tm_min, t.tm_sec) + "\r\n",
         tag);
}

void CVekWnd::BlankLines(int pane) {
  Append(pane, "\r\n\r\n", Format{9, kBlankColour});
  // One write per entry: a kill never leaves half of one for the next to be appended to.
  std::string& entry = log_entries_[pane];
  if (const int fd = logs_[pane]; fd >= 0) {
    struct stat st {};
    // The size taken before writing is the point to which a partly written entry is cut back.
    const bool sized = ::fstat(fd, &st) == 0;
    for (size_t done = 0; done < entry.size();) {
      // The loop goes on after short writes and retries on EINTR; a zero or failed write stops it.
      const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A full disk: the part that got in is taken back, and the pane keeps the entry.
        if (sized && ::ftruncate(fd, st.st_size) != 0) DbgLog(0, "[C][LOG] cannot cut back: %s", strerror(errno));
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  // The entry is dropped even after a failed write, so the next entry does not carry it along into
  // the log.
  entry.clear();
}

void CVekWnd::NewMessageMark(int pane) {
  // Only a line for the hidden pane raises its mark, and the shown pane's mark is cleared.
  if (pane == pane_) return;
  if (CControlUI* mark = m_PaintManager.FindControl(kMarkNames[pane])) mark->SetVisible(true);
  if (CControlUI* mark = m_PaintManager.FindControl(kMarkNames[pane_])) mark->SetVisible(false);
}

void CVekWnd::NoticeLine(int pane, const std::string& text) {
  Header(pane, "Chat\\NotifyTag", "Chat\\ServID");
  Append(pane, text, Format{9, Colour("Chat\\IDColor")});
  BlankLines(pane);
  NewMessageMark(pane);
}

void CVekWnd::ServerLine(const std::string& text) {
  Header(0, "Chat\\ServTag", "Chat\\ServID");
  Append(0, text, Format{9, Colour("Chat\\IDColor")});
  BlankLines(0);
}

void CVekWnd::ChatLine(uint32_t sender, uint32_t format_word, int pane, const char* text,
                       uint32_t colour) {
  const uint32_t own = shown_id_;
  // Header prints shown_id_, so the sender's id is lent to it for the one call.
  shown_id_ = sender;
  Header(pane, sender ? "Chat\\UserTag" : "Chat\\ServTag2", "Chat\\UserID");
  shown_id_ = own;  // the header only borrows the sender's id
  Format f;
  // Bits 16 to 23 of the format word hold the size, so 0x000C0000 gives 12 points.
  f.points = static_cast<int>((format_word >> 16) & 0xFF);
  f.colour = colour;
  f.bold = format_word & kChatBold;
  f.italic = format_word & kChatItalic;
  f.underline = format_word & kChatUnderline;
  f.link = format_word & kChatLink;
  Append(pane, text, f);
  BlankLines(pane);
  NewMessageMark(pane);
}

void CVekWnd::ShowPane(int pane) {
  if (panes_[pane]) panes_[pane]->SetVisible(true);
  // The two panes are indexed 0 and 1, so 1 - pane is always the other one.
  if (panes_[1 - pane]) panes_[1 - pane]->SetVisible(false);
  if (pane_ != pane) {
    if (CControlUI* mark = m_PaintManager.FindControl(kMarkNames[pane])) mark->SetVisible(false);
  }
  pane_ = pane;
  // The private pane's first-use notice appears once per window, on the first switch to it.
  if (pane == 1 && !private_notice_shown_) {
    private_notice_shown_ = true;
    NoticeLine(1, Text("Chat\\NotifyPrivateFirst"));
  }
}

void CVekWnd::SetIcons(bool on_line, uint32_t users) {
  static constexpr const char* kUsers[] = {"iuser1", "iuser2", "iuser3"};
  for (int i = 0; i < 3; ++i) {
    // Icon i is lit for i below users, so with 2 users the first two are lit and the third is
    // dimmed, and the count shows 3.
    const bool on = on_line && static_cast<uint32_t>(i) < users;
    const std::string key = "Chat\\User" + std::to_string(i + 1) + (on ? "ICON" : "ICON2");
    if (CControlUI* icon = m_PaintManager.FindControl(kUsers[i])) icon->SetBkImage(Text(key.c_str()));
  }
  if (CControlUI* server = m_PaintManager.FindControl("iserver"))
    server->SetBkImage(Text(on_line ? "Chat\\ServICON" : "Chat\\ServICON2"));
  if (CControlUI* count = m_PaintManager.FindControl("onlines"))
    count->SetText(FormatText(Text("Chat\\TitleOnline"), on_line ? users + 1 : 0u));
}

void CVekWnd::ApplySendFormat() {
  if (!send_) return;
  TextRun run;
  run.colour = SwapRedBlue(send_colour_);
  run.size_twips = send_points_ * 20;
  run.bold = toggles_[0];
  run.italic = toggles_[1];
  // What is typed has no target yet: the link shows by its underline.
  run.underline = toggles_[2] || toggles_[3];
  send_->SetCharFormat(run);
}

void CVekWnd::Toggle(int effect) {
  toggles_[effect] = !toggles_[effect];
  ApplySendFormat();
}

void CVekWnd::Send() {
  if (!send_) return;
  qorIMAgentImpl* agent = GetIMAgent();
  if (!agent->IsStarted()) {
    // Nothing goes out: the text stays in the send box, and the pane says why.
    NoticeLine(pane_, Text("Chat\\NotSendTextOffline"));
    return;
  }
  const std::string text = send_->GetText();
  const uint32_t own = shown_id_;
  Header(pane_, "Chat\\UserTag", "Chat\\UserID");
  Format f{send_points_, send_colour_, toggles_[0], toggles_[1], toggles_[2], toggles_[3]};
  Append(pane_, text, f);
  BlankLines(pane_);
  shown_id_ = own;
  // The length includes the terminating NUL, matching the size of the body block.
  ChatTextRecord record{agent->OwnId(), pane_ == 0 ? kChatPublicRoom : 0u,
                        ChatFormatWord(toggles_[0], toggles_[1], toggles_[2], toggles_[3],
                                       static_cast<uint32_t>(send_points_)),
                        send_colour_, static_cast<uint32_t>(text.size() + 1)};
  void* fields = qorBuffer_Alloc(&record, sizeof record);
  void* body = qorBuffer_Alloc(text.c_str(), text.size() + 1);
  // If either allocation fails, both are released and nothing is posted, though the echo has
  // already been shown.
  if (!fields || !body) {
    FreeBlockParam(0, reinterpret_cast<LPARAM>(fields));
    FreeBlockParam(0, reinterpret_cast<LPARAM>(body));
    return;
  }
  // The record and the text travel as two separate blocks in one client event.
  agent->PostEvent(IMEV_SEND_TEXT, reinterpret_cast<MsgParam>(fields), reinterpret_cast<MsgParam>(body));
}
