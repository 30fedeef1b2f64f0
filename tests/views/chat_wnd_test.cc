// The chat room window on the real chat client against the tests' chat server on 127.0.0.1:
// texts both ways, peer texts kept as characters, the private pane's marks, the pool blocks of
// the client's reports given back whether the window shows them or is gone, files dropped on
// the send box, and the flashing that calls the user back when the connection changes.
#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chat/chat_protocol.h"
#include "chat/chat_test_keys.h"
#include "netenginer/buffer_pool.h"
#include "netenginer/ram_alloc.h"
#include "platform/os/app_folders.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/tray_icon.h"
#include "platform/ui/window_post.h"
#include "support/chat_server.h"
#include "support/fake_clock.h"
#include "support/qt/ui_driver.h"
#include "support/temp_dir.h"
#include "views/chat_wnd.h"

using namespace DuiLib;

namespace {

tess_test::Bytes TextPacket(uint32_t sender, uint32_t target, const std::string& text) {
  const ChatTextRecord header{sender, target, ChatFormatWord(true, false, false, false, 12),
                              0x000000FF, static_cast<uint32_t>(text.size() + 1)};
  tess_test::Bytes p(kChatMaxPacket);
  p.resize(WriteTextPacket(header, text.c_str(), chat_test::TestKeys(), p.data(), p.size()));
  return p;
}

tess_test::Bytes FilePacket(uint32_t sender, uint32_t kind, uint32_t total, const std::string& name) {
  const ChatFileNotice f{sender, 0, kind, 0, static_cast<uint32_t>(name.size()), total};
  tess_test::Bytes p(kChatMaxPacket);
  p.resize(WriteFilePacket(f, reinterpret_cast<const uint8_t*>(name.data()), p.data(), p.size()));
  return p;
}

uint32_t LivePoolBlocks() {
  RamStats stats{};
  if (!Ram_GetStats(qorBufferImpl::instance()->heap(), &stats)) return ~0u;
  return stats.live_blocks;
}

// Answers every message box shown while it lives (OK when `ok`, else its close button) and
// keeps what each said.
struct BoxAnswerer {
  BoxAnswerer() {
    QObject::connect(&poll, &QTimer::timeout, [this] {
      QWidget* box = tess_test::FindTopWindow("MsgDlg");
      if (!box || busy) return;
      busy = true;  // the driver's waits inside a click run this poll again
      said.push_back(qobject_cast<QLabel*>(tess_test::FindControlWidget(box, "editSearch"))->text().toStdString());
      if (ok) tess_test::Click(box, "OK");
      else box->close();
      box->hide();
      busy = false;
    });
    poll.start(0);
  }
  std::vector<std::string> said;
  bool ok = false;
  bool busy = false;
  QTimer poll;
};

class ChatWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.str().c_str(), 1);
    ASSERT_TRUE(InitAppFolders());
    std::filesystem::create_directories(HistoryFolder());  // as start-up does
    const ChatKeyPair& k = chat_test::TestKeys();
    const auto ini = home_.Write(
        "Documents/Tessaryn/chat.ini",
        "[server]\nhost = 127.0.0.1\nport = " + std::to_string(server_.port()) +
            "\n[keys]\npublic = " + chat_test::KeyHex(k.public_key.data(), 40) +
            "\nprivate = " + chat_test::KeyHex(k.private_key.data(), 20) + "\n");
    chmod(ini.c_str(), 0600);
    wnd_ = new CVekWnd(0, {100, 100, 603, 546});
    ASSERT_TRUE(wnd_->Create());
    hwnd_ = wnd_->GetHWND();
    wnd_->ShowChatWindow();
    window_ = tess_test::FindTopWindow("ChatDlg");
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(server_.WaitForConnections(1));
    ASSERT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit2").find("Your id is 1.") != std::string::npos; }))
        << Pane("recvedit2");
  }
  void TearDown() override {
    // The window deletes itself once destroyed, and the client goes with it.
    if (FindWindowByHandle(hwnd_)) wnd_->Close(-1);
    EXPECT_TRUE(tess_test::RunUntil([&] { return FindWindowByHandle(hwnd_) == nullptr; }));
  }

  std::string Pane(const char* name) {
    auto* box = qobject_cast<QTextBrowser*>(tess_test::FindControlWidget(window_, name));
    return box ? box->toPlainText().toStdString() : "";
  }
  bool Shown(const char* name) {
    QWidget* w = tess_test::FindControlWidget(window_, name);
    return w && w->isVisible();
  }
  std::string Edit(const char* name) {
    auto* box = qobject_cast<QTextBrowser*>(tess_test::FindControlWidget(window_, name));
    return box ? box->toPlainText().toStdString() : "?";
  }
  // Clicks "sendchat"; the record and text of the packet the server then receives (a zero
  // record and no text when it does not decipher).
  std::pair<ChatTextRecord, std::string> ClickSend() {
    const size_t before = server_.Packets(0).size();
    tess_test::Click(window_, "sendchat");
    EXPECT_TRUE(server_.WaitForPackets(0, before + 1));
    const tess_test::Bytes sent = server_.Packets(0).back();
    uint32_t size = 0;
    void* block = DecodeTextPacket(sent.data(), static_cast<uint32_t>(sent.size()),
                                   chat_test::TestKeys(), &size);
    ChatTextRecord record{};
    if (!block) return {record, ""};
    std::memcpy(&record, block, sizeof record);
    std::string text = ChatBlockText(block, size);
    qorBufferImpl::instance()->free(block);
    return {record, text};
  }
  // Where a control lies in the window.
  QRect Geometry(const char* name) {
    QWidget* w = tess_test::FindControlWidget(window_, name);
    return w ? QRect(w->mapTo(window_, QPoint(0, 0)), w->size()) : QRect();
  }
  // Drags `path` over the window from the desktop and drops it at `at`, through the events the
  // desktop sends; true when the window took the drop.
  bool DropAt(const std::string& path, QPoint at) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QWindow* w = window_->windowHandle();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &drop);
    return drop.isAccepted();
  }

  tess_test::TempDir home_;
  tess_test::TestChatServer server_;
  CVekWnd* wnd_ = nullptr;
  HWND hwnd_ = 0;
  QWidget* window_ = nullptr;
};

TEST_F(ChatWndTest, TextsGoBothWaysAndAPeersMarkupStaysText) {
  const std::string markup = "<b>not bold</b> &amp; <a href=\"x\">no link</a>";
  tess_test::SetWallSeconds([]() -> std::int64_t { return 1717243383; });  // 2024-06-01 12:03:03 UTC
  ASSERT_TRUE(server_.SendRaw(0, TextPacket(7, kChatPublicRoom, markup)));
  ASSERT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit2").find(markup) != std::string::npos; }))
      << Pane("recvedit2");
  // Stamped with the process clock's time in the server's zone, eight hours east.
  EXPECT_NE(Pane("recvedit2").find("2024-06-01 20:03:03"), std::string::npos) << Pane("recvedit2");
  EXPECT_NE(tess_test::TempDir::Read(HistoryFolder() + "/pubic.txt").find(markup + "\r\n\r\n"),
            std::string::npos);

  QWidget* send = tess_test::FindControlWidget(window_, "sendedit");
  ASSERT_NE(send, nullptr);
  QTest::keyClicks(send, "hello server");
  const auto [record, text] = ClickSend();
  EXPECT_EQ(text, "hello server");
  EXPECT_EQ(record.sender, 1u);
  EXPECT_EQ(record.target, kChatPublicRoom);
  EXPECT_EQ((record.format >> 16) & 0xFF, 12u);  // the preset size
  EXPECT_NE(Pane("recvedit2").find("hello server"), std::string::npos);
}

// Typing past 312 characters adds nothing more to the send box, and the text leaves whole.
TEST_F(ChatWndTest, TheSendBoxTakes312Characters) {
  QWidget* send = tess_test::FindControlWidget(window_, "sendedit");
  ASSERT_NE(send, nullptr);
  QTest::keyClicks(send, QString(313, 'k'));
  EXPECT_EQ(Edit("sendedit"), std::string(312, 'k'));
  EXPECT_EQ(ClickSend().second, std::string(312, 'k'));
}

TEST_F(ChatWndTest, APrivateTextMarksThePrivatePaneUntilItIsChosen) {
  ASSERT_TRUE(server_.SendRaw(0, TextPacket(0, 0, "a word from the server")));
  ASSERT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit").find("a word from the server") != std::string::npos; }));
  EXPECT_NE(Pane("recvedit").find("[server] "), std::string::npos) << "sender 0 has the server's tag";
  EXPECT_TRUE(Shown("privatemsg"));
  EXPECT_FALSE(Shown("publicmsg"));
  EXPECT_TRUE(Shown("recvedit2"));
  tess_test::Click(window_, "privatesrv");
  EXPECT_EQ(wnd_->CurrentPane(), 1);
  EXPECT_FALSE(Shown("privatemsg"));
  EXPECT_TRUE(Shown("recvedit"));
  EXPECT_FALSE(Shown("recvedit2"));
}

TEST_F(ChatWndTest, ReportBlocksGoBackShownOrDropped) {
  ASSERT_TRUE(tess_test::RunUntil([] { return LivePoolBlocks() == 0; }));
  ASSERT_TRUE(server_.SendRaw(0, TextPacket(7, kChatPublicRoom, "shown and freed")));
  ASSERT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit2").find("shown and freed") != std::string::npos; }));
  EXPECT_TRUE(tess_test::RunUntil([] { return LivePoolBlocks() == 0; }));

  // A report that arrives once the window's mailbox is closed is freed, never shown.
  const ChatTextRecord record{7, kChatPublicRoom, 0, 0, 5};
  void* block = qorBuffer_Alloc(&record, sizeof record);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LivePoolBlocks(), 1u);
  CloseMailbox(hwnd_);
  wnd_->Notify(WM_IM_CHAT_TEXT, sizeof record, reinterpret_cast<MsgParam>(block));
  EXPECT_EQ(LivePoolBlocks(), 0u);
}

TEST_F(ChatWndTest, AFileDroppedOnTheSendBoxOfThePrivatePaneIsOfferedUpToFourMebibytes) {
  const std::string exact = home_.Write("exact.bin", std::string(4194304, 'e')).string();
  const std::string large = home_.Write("large.bin", std::string(4194305, 'l')).string();
  const QRect box = Geometry("sendedit");
  BoxAnswerer boxes;
  EXPECT_TRUE(DropAt(large, box.center()));  // on the public pane: nothing at all
  tess_test::Click(window_, "privatesrv");
  EXPECT_TRUE(DropAt(home_.str(), box.center()));  // a folder is no file to send
  // Beside the send box, even just past its right edge, a drop is taken and ignored.
  EXPECT_TRUE(DropAt(large, Geometry("recvedit").center()));
  EXPECT_TRUE(DropAt(large, QPoint(box.left() + box.width() + 1, box.center().y())));
  EXPECT_EQ(boxes.said, std::vector<std::string>{});
  EXPECT_TRUE(DropAt(large, box.center()));
  EXPECT_EQ(boxes.said, std::vector<std::string>{CPacketUI::GetString("Chat\\NoticeLargeFile")});
  boxes.said.clear();
  boxes.ok = true;
  const size_t before = server_.Packets(0).size();
  // Its far corner, just outside its widget, still counts: the box's edges are included.
  EXPECT_TRUE(DropAt(exact, QPoint(box.left() + box.width(), box.top() + box.height())));
  EXPECT_EQ(boxes.said, std::vector<std::string>{CPacketUI::GetString("Chat\\WantoSendFile")});
  EXPECT_TRUE(server_.WaitForPackets(0, before + 1)) << "the agreed file goes to the server";
  EXPECT_EQ(Edit("sendedit"), "") << "the send box took no text from the drops";
}

TEST_F(ChatWndTest, AFileDroppedWhileOffLineIsRefusedWithTheSkinsText) {
  const std::string file = home_.Write("small.bin", "abc").string();
  tess_test::Click(window_, "privatesrv");
  server_.StopListening();
  server_.DropAll();
  ASSERT_TRUE(tess_test::RunUntil([] { return !GetIMAgent()->IsStarted(); }));
  BoxAnswerer boxes;
  // Off line the refusal comes first, wherever on the window the file lands.
  EXPECT_TRUE(DropAt(file, Geometry("recvedit").center()));
  EXPECT_EQ(boxes.said, std::vector<std::string>{CPacketUI::GetString("Chat\\NotSendFileOffline")});
}

// The caption's close button and Escape only hide the room: the window and its connection stay
// for the main frame, which shows the room again and ends it at exit.
TEST_F(ChatWndTest, CloseButtonAndEscapeHideTheRoomAndKeepIt) {
  QPointer<QWidget> room = window_;
  const auto hidden_and_kept = [&] {
    QCoreApplication::processEvents();  // a destroyed window goes on the next turn
    return room && !room->isVisible() && FindWindowByHandle(hwnd_) == wnd_;
  };
  tess_test::Click(window_, "closebtn");
  ASSERT_TRUE(hidden_and_kept()) << "the close button";
  wnd_->ShowChatWindow();
  ASSERT_TRUE(room->isVisible());
  QTest::keyClick(tess_test::FindControlWidget(window_, "logchat"), Qt::Key_Escape);
  ASSERT_TRUE(hidden_and_kept()) << "Escape";
  EXPECT_EQ(server_.OpenConnections(), 1u);
}

// On line every label and button shows its whole text: the id in the caption, the count, the
// user and server indicators with their longer on-line texts. The texts are in the desktop's
// font, whose pixels follow the display's dots per inch: a tenth more than here must fit too.
TEST_F(ChatWndTest, OnLineTextsFitTheirControls) {
  ASSERT_EQ(tess_test::FindControlWidget(window_, "uid")->property("text").toString().toStdString(),
            "Chat room - my id 1");
  window_->layout()->activate();
  for (QWidget* w : window_->findChildren<QWidget*>()) {
    const QString text = w->property("text").toString();
    const bool button = qobject_cast<QAbstractButton*>(w) != nullptr;
    if (!w->isVisible() || text.isEmpty() || (!button && !qobject_cast<QLabel*>(w))) continue;
    // A button's frame and margins take a few pixels on each side.
    const int room = button ? w->width() - 8 : w->contentsRect().width();
    EXPECT_LE(w->fontMetrics().horizontalAdvance(text) * 11 / 10, room)
        << w->objectName().toStdString() << ": " << text.toStdString();
  }
}

TEST_F(ChatWndTest, GoingOnOrOffLineFlashesUntilTheWindowIsActive) {
  CTrayIconUI& tray = CPaintManagerUI::GetTrayObject();
  tray.CreateTrayIcon(0, nullptr, "Tessaryn");
  QWidget elsewhere;
  auto away = [&] {
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  };
  auto settle = [] { QCoreApplication::processEvents(); };
  away();
  wnd_->Notify(WM_IM_SERVER_ONLINE, 0, 0);
  settle();
  EXPECT_EQ(wnd_->FlashFlags(), 0x11);
  EXPECT_TRUE(wnd_->IsTaskTwinkling());
  EXPECT_TRUE(tray.IsTwinkling());
  // Messages go on while the window stays in the background: the flashing goes on too.
  PostMessage(hwnd_, WM_USER + 1, 0, 0);
  settle();
  EXPECT_EQ(wnd_->FlashFlags(), 0x11);

  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  EXPECT_EQ(wnd_->FlashFlags(), 0);
  EXPECT_FALSE(wnd_->IsTaskTwinkling());
  EXPECT_FALSE(tray.IsTwinkling());

  away();
  wnd_->Notify(WM_IM_SERVER_OFFLINE, 0, 0);
  settle();
  EXPECT_EQ(wnd_->FlashFlags(), 0x01) << "going off line flashes the task bar only";
  EXPECT_FALSE(tray.IsTwinkling());
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  EXPECT_EQ(wnd_->FlashFlags(), 0);
  tray.DeleteTrayIcon();
}

// The logs hold the deciphered talk: new ones are made for their owner alone.
TEST_F(ChatWndTest, TheLogsAreTheOwnersAlone) {
  for (const char* log : {"/pubic.txt", "/private.txt"}) {
    struct stat st {};
    ASSERT_EQ(::stat((HistoryFolder() + log).c_str(), &st), 0) << log;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << log;
  }
}

TEST_F(ChatWndTest, AFileCutOffOnTheWayIsNamedInThePrivatePane) {
  ASSERT_TRUE(server_.SendRaw(0, FilePacket(9, IMPK_FILE_BEG, 9000, "cut.bin")));
  ASSERT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit").find("Receiving cut.bin") != std::string::npos; }));
  server_.DropAll();
  ASSERT_TRUE(tess_test::RunUntil([] { return !GetIMAgent()->IsStarted(); }));
  wnd_->ShowChatWindow();  // the user asks for the room again: a new connection
  const std::string said = FormatText(CPacketUI::GetString("Chat\\NoticeRecvFileDrop"), "cut.bin");
  EXPECT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit").find(said) != std::string::npos; })) << Pane("recvedit");
  EXPECT_TRUE(Shown("privatemsg"));
}

TEST_F(ChatWndTest, ATextTypedOffLineIsNotShownAsSentAndTheRoomSaysWhy) {
  server_.StopListening();
  server_.DropAll();
  ASSERT_TRUE(tess_test::RunUntil([] { return !GetIMAgent()->IsStarted(); }));
  QWidget* send = tess_test::FindControlWidget(window_, "sendedit");
  QTest::keyClicks(send, "lost words");
  tess_test::Click(window_, "sendchat");
  const std::string said = CPacketUI::GetString("Chat\\NotSendTextOffline");
  EXPECT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit2").find(said) != std::string::npos; }));
  EXPECT_EQ(Pane("recvedit2").find("lost words"), std::string::npos);
  EXPECT_EQ(tess_test::TempDir::Read(HistoryFolder() + "/pubic.txt").find("lost words"), std::string::npos);
  EXPECT_EQ(Edit("sendedit"), "lost words") << "the text stays to be sent later";
}

// Without usable settings the room says why it stays off line.
class ChatWndOffLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.str().c_str(), 1);
    ASSERT_TRUE(InitAppFolders());
    std::filesystem::create_directories(HistoryFolder());
    ini_ = DataFolder() + "/chat.ini";
  }
  void TearDown() override {
    if (FindWindowByHandle(hwnd_)) wnd_->Close(-1);
    EXPECT_TRUE(tess_test::RunUntil([&] { return FindWindowByHandle(hwnd_) == nullptr; }));
  }
  // Opens the room; the text of its public pane.
  std::string OpenRoom() {
    wnd_ = new CVekWnd(0, {100, 100, 603, 546});
    EXPECT_TRUE(wnd_->Create());
    hwnd_ = wnd_->GetHWND();
    wnd_->ShowChatWindow();
    QWidget* window = tess_test::FindTopWindow("ChatDlg");
    auto* box = qobject_cast<QTextBrowser*>(tess_test::FindControlWidget(window, "recvedit2"));
    return box ? box->toPlainText().toStdString() : "";
  }

  tess_test::TempDir home_;
  std::string ini_;
  CVekWnd* wnd_ = nullptr;
  HWND hwnd_ = 0;
};

TEST_F(ChatWndOffLineTest, TheRoomSaysWhyItStaysOffLine) {
  const ChatKeyPair& k = chat_test::TestKeys();
  ChatKeyPair wrong = k;
  wrong.private_key[0] ^= 1;
  const auto write = [&](const ChatKeyPair& keys, mode_t mode) {
    home_.Write("Documents/Tessaryn/chat.ini",
                "[server]\nhost = 127.0.0.1\n[keys]\npublic = " + chat_test::KeyHex(keys.public_key.data(), 40) +
                    "\nprivate = " + chat_test::KeyHex(keys.private_key.data(), 20) + "\n");
    chmod(ini_.c_str(), mode);
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string why;
  } cases[] = {
      {"no file", [] {}, ini_ + ": No such file or directory"},
      {"a FIFO", [&] { mkfifo(ini_.c_str(), 0600); }, ini_ + ": not a plain file"},
      {"open to others", [&] { write(k, 0644); }, ini_ + ": open to other users (its mode must be 0600)"},
      {"a bad line", [&] { home_.Write("Documents/Tessaryn/chat.ini", "[server]\nhost\n"); chmod(ini_.c_str(), 0600); },
       ini_ + ": line 2 cannot be read"},
      {"keys of two pairs", [&] { write(wrong, 0600); }, ini_ + ": the public key is not the one of the private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(ini_);
    c.make();
    const std::string pane = OpenRoom();
    EXPECT_NE(pane.find(FormatText(CPacketUI::GetString("Chat\\OffLineWhy"), c.why.c_str())), std::string::npos)
        << pane;
    wnd_->Close(-1);
    ASSERT_TRUE(tess_test::RunUntil([&] { return FindWindowByHandle(hwnd_) == nullptr; }));
  }
}

}  // namespace
