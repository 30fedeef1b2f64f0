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
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "support/file_size_cap.h"
#include "support/io_shim/io_shim.h"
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

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

tess_test::Bytes DataPacket(uint32_t sender, uint32_t offset, uint32_t total, const std::string& bytes) {
  const ChatFileNotice f{sender, 0, IMPK_FILE_DATA, offset, static_cast<uint32_t>(bytes.size()), total};
  tess_test::Bytes p(kChatMaxPacket);
  p.resize(WriteFilePacket(f, reinterpret_cast<const uint8_t*>(bytes.data()), p.data(), p.size()));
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

// The link button shows its effect in the send box, and the text sent with it is a link in the
// pane; a second click takes it off again.
TEST_F(ChatWndTest, TheLinkButtonShowsItsEffect) {
  auto* send = qobject_cast<QTextBrowser*>(tess_test::FindControlWidget(window_, "sendedit"));
  auto* pane = qobject_cast<QTextBrowser*>(tess_test::FindControlWidget(window_, "recvedit2"));
  ASSERT_NE(send, nullptr);
  ASSERT_NE(pane, nullptr);
  EXPECT_FALSE(send->currentCharFormat().fontUnderline());
  tess_test::Click(window_, "link");
  EXPECT_TRUE(send->currentCharFormat().fontUnderline());
  QTest::keyClicks(send, "see this");
  const auto [record, text] = ClickSend();
  EXPECT_EQ(text, "see this");
  EXPECT_NE(record.format & kChatLink, 0u);
  QTextCursor at = pane->document()->find("see this");
  ASSERT_FALSE(at.isNull());
  EXPECT_TRUE(at.charFormat().isAnchor());
  tess_test::Click(window_, "link");
  EXPECT_FALSE(send->currentCharFormat().fontUnderline());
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

// On line every label and button shows its whole text: the id in the caption, the count and
// the buttons. The texts are in the desktop's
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

// The user and server buttons show the skin's pictures: as many users on line as the server
// counts (three at most), the server on line while connected, everything off line after.
TEST_F(ChatWndTest, TheUserAndServerPicturesFollowTheRoom) {
  constexpr QRgb kUserOn = 0x2E9E4F, kUserOff = 0x9A9A9A, kServerOn = 0x2F6FCF, kServerOff = 0x9A9A9A;
  const auto draws = [&](const char* name, QRgb colour) {
    QWidget* w = tess_test::FindControlWidget(window_, name);
    const QImage face = w ? w->grab().toImage() : QImage();
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x)
        if ((face.pixel(x, y) & 0xFFFFFF) == colour) return true;
    return false;
  };
  const auto picture = [&](const char* name) {
    CControlUI* c = wnd_->m_PaintManager.FindControl(name);
    return c ? c->GetBkImage() : std::string("?");
  };
  const auto join = [&](uint32_t user, uint32_t users) {
    uint8_t packet[64];
    const uint32_t n = WriteShortPacket(IMPK_JOIN, user, users, packet, sizeof packet);
    return server_.SendRaw(0, tess_test::Bytes(packet, packet + n));
  };
  const struct {
    const char* step;
    std::function<void()> act;
    int users_on;  // of the three user buttons
    bool server_on;
  } steps[] = {
      {"one user joined", [&] { ASSERT_TRUE(join(7, 1)); }, 1, true},
      {"five users", [&] { ASSERT_TRUE(join(8, 5)); }, 3, true},
      {"the server gone", [&] { server_.StopListening(); server_.DropAll(); }, 0, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    std::vector<std::pair<std::string, std::string>> expected;  // button, skin picture
    for (int i = 0; i < 3; ++i)
      expected.emplace_back("iuser" + std::to_string(i + 1),
                            CPacketUI::GetString(("Chat\\User" + std::to_string(i + 1) +
                                                  (i < s.users_on ? "ICON" : "ICON2")).c_str()));
    expected.emplace_back("iserver", CPacketUI::GetString(s.server_on ? "Chat\\ServICON" : "Chat\\ServICON2"));
    s.act();
    const auto all_shown = [&] {
      for (const auto& [button, entry] : expected)
        if (picture(button.c_str()) != entry) return false;
      return true;
    };
    ASSERT_TRUE(tess_test::RunUntil(all_shown)) << picture("iuser1") << " " << picture("iuser3") << " "
                                                 << picture("iserver");
    for (int i = 0; i < 3; ++i) {
      const std::string name = "iuser" + std::to_string(i + 1);
      const bool on = i < s.users_on;
      EXPECT_TRUE(draws(name.c_str(), on ? kUserOn : kUserOff)) << name;
      EXPECT_FALSE(draws(name.c_str(), on ? kUserOff : kUserOn)) << name;
    }
    EXPECT_TRUE(draws("iserver", s.server_on ? kServerOn : kServerOff));
    EXPECT_FALSE(draws("iserver", s.server_on ? kServerOff : kServerOn));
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

// Nine senders at once, a file above the limit and a file the download folder does not take:
// the private pane names each file once, as received only when it is on disk.
TEST_F(ChatWndTest, ThePrivatePaneSaysWhichFilesCameAndWhichWereLost) {
  const std::filesystem::path downloads = home_.path() / "downloads";
  std::filesystem::create_directories(downloads);
  GetIMAgent()->SetDownloadFolder(downloads.string());
  const auto text = [](const char* key, const std::string& name) {
    return FormatText(CPacketUI::GetString(key), name.c_str());
  };
  const auto name = [](uint32_t id) { return "f" + std::to_string(id) + ".bin"; };
  constexpr uint32_t kSenders = 9;
  tess_test::Bytes stream;
  const auto add = [&](const tess_test::Bytes& p) { stream.insert(stream.end(), p.begin(), p.end()); };
  for (uint32_t id = 1; id <= kSenders; ++id) add(FilePacket(id, IMPK_FILE_BEG, 3, name(id)));
  for (uint32_t id = 1; id <= kSenders; ++id) add(DataPacket(id, 0, 3, "abc"));
  for (uint32_t id = 1; id <= kSenders; ++id) add(FilePacket(id, IMPK_FILE_END, 3, name(id)));
  add(FilePacket(20, IMPK_FILE_BEG, kChatMaxReceivedFile + 1, "big.iso"));
  ASSERT_TRUE(server_.SendRaw(0, stream));
  const std::string large = text("Chat\\NoticeRecvFileLarge", "big.iso");
  ASSERT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit").find(large) != std::string::npos; })) << Pane("recvedit");

  GetIMAgent()->SetDownloadFolder((home_.path() / "gone").string());
  stream.clear();
  add(FilePacket(30, IMPK_FILE_BEG, 3, "u.txt"));
  add(DataPacket(30, 0, 3, "abc"));
  add(FilePacket(30, IMPK_FILE_END, 3, "u.txt"));
  ASSERT_TRUE(server_.SendRaw(0, stream));
  const std::string unwritten = text("Chat\\NoticeRecvFileUnwritten", "u.txt");
  ASSERT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit").find(unwritten) != std::string::npos; })) << Pane("recvedit");

  const std::string pane = Pane("recvedit");
  EXPECT_EQ(Occurrences(pane, text("Chat\\NoticeRecvFileDrop", name(1))), 1u) << pane;
  EXPECT_EQ(Occurrences(pane, text("Chat\\NoticeRecvFileDone", name(1))), 0u) << pane;
  for (uint32_t id = 2; id <= kSenders; ++id)
    EXPECT_EQ(Occurrences(pane, text("Chat\\NoticeRecvFileDone", name(id))), 1u) << name(id);
  EXPECT_EQ(Occurrences(pane, large), 1u);
  EXPECT_EQ(Occurrences(pane, unwritten), 1u);
  EXPECT_EQ(Occurrences(pane, text("Chat\\NoticeRecvFileDone", "u.txt")), 0u);
  EXPECT_EQ(Occurrences(pane, "was not received"), 3u) << pane;
  EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(downloads),
                                              std::filesystem::directory_iterator())),
            kSenders - 1);
}

// An entry (its header, its text and its blank lines) reaches the log in one write, so a kill
// never leaves half of one for the next entry to be appended to.
TEST_F(ChatWndTest, EachLogEntryIsWrittenInOneWrite) {
  const std::string log = HistoryFolder() + "/pubic.txt";
  const size_t before = tess_test::TempDir::Read(log).size();
  tess_test::io_shim::Watch watch(HistoryFolder());
  for (const char* text : {"first words", "second words"}) {
    ASSERT_TRUE(server_.SendRaw(0, TextPacket(7, kChatPublicRoom, text)));
    ASSERT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit2").find(text) != std::string::npos; }));
  }
  std::vector<size_t> writes;
  for (const auto& call : watch.calls())
    if (call.op == "write" && call.path == log) writes.push_back(call.bytes);
  const std::string added = tess_test::TempDir::Read(log).substr(before);
  ASSERT_EQ(writes.size(), 2u) << added;
  const std::string first = added.substr(0, writes[0]);
  EXPECT_NE(first.find("first words\r\n\r\n"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with("\r\n\r\n"));
  EXPECT_EQ(writes[0] + writes[1], added.size());
  EXPECT_TRUE(added.ends_with("second words\r\n\r\n"));

  // A disk that takes part of an entry: the part is taken back, so the log ends whole.
  const std::string whole = tess_test::TempDir::Read(log);
  {
    tess_test::FileSizeCap full(whole.size() + 10);
    ASSERT_TRUE(server_.SendRaw(0, TextPacket(7, kChatPublicRoom, "third words")));
    ASSERT_TRUE(tess_test::RunUntil([&] { return Pane("recvedit2").find("third words") != std::string::npos; }));
  }
  EXPECT_EQ(tess_test::TempDir::Read(log), whole);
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

// The logs hold the deciphered talk: whatever lies at their names, a log is made its owner's
// alone and written, or left as it is and not written; a link is never followed.
TEST_F(ChatWndOffLineTest, TheLogsAreTheOwnersAloneAndNoLinkIsFollowed) {
  namespace fs = std::filesystem;
  const fs::path history = HistoryFolder();
  const fs::path outside = home_.path() / "outside";
  const auto plain = [&](const char* log, mode_t mode) {
    chmod(home_.Write((history / log).string().substr(home_.str().size() + 1), "old talk\r\n").c_str(), mode);
  };
  const auto link = [&](const char* log, const char* target, bool exists) {
    if (exists) chmod(home_.Write("outside/" + std::string(target), "elsewhere\n").c_str(), 0644);
    fs::create_symlink(outside / target, history / log);
  };
  enum Kind { kNew, kKept, kLink, kDangling, kFifo };
  int reader = -1;
  struct Case {
    const char* what;
    std::function<void()> make;
    Kind pubic, priv;
  } cases[] = {
      {"none yet", [] {}, kNew, kNew},
      {"both 0644", [&] { plain("pubic.txt", 0644); plain("private.txt", 0644); }, kKept, kKept},
      {"0640 and 0604", [&] { plain("pubic.txt", 0640); plain("private.txt", 0604); }, kKept, kKept},
      {"0600 and 0666", [&] { plain("pubic.txt", 0600); plain("private.txt", 0666); }, kKept, kKept},
      {"private.txt a link", [&] { plain("pubic.txt", 0644); link("private.txt", "target.txt", true); }, kKept, kLink},
      {"both links", [&] { link("pubic.txt", "a.txt", true); link("private.txt", "b.txt", true); }, kLink, kLink},
      {"a link to nothing", [&] { link("private.txt", "missing.txt", false); }, kNew, kDangling},
      // Someone reads the FIFO: the talk would go to them.
      {"a FIFO with a reader", [&] {
         mkfifo((history / "private.txt").c_str(), 0600);
         reader = ::open((history / "private.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       }, kNew, kFifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(history);
    fs::remove_all(outside);
    fs::create_directories(history);
    fs::create_directories(outside);
    c.make();
    const std::string pane = OpenRoom();
    EXPECT_NE(pane.find(CPacketUI::GetString("Chat\\NotifyPublicFirst")), std::string::npos) << "the room works";
    tess_test::Click(tess_test::FindTopWindow("ChatDlg"), "privatesrv");  // a line for the private log
    wnd_->Close(-1);
    ASSERT_TRUE(tess_test::RunUntil([&] { return FindWindowByHandle(hwnd_) == nullptr; }));
    const struct {
      const char* log;
      Kind kind;
      const char* line;  // the text of a notice its pane showed
    } logs[] = {{"pubic.txt", c.pubic, "Chat\\NotifyPublicFirst"},
                {"private.txt", c.priv, "Chat\\NotifyPrivateFirst"}};
    for (const auto& [log, kind, line] : logs) {
      SCOPED_TRACE(log);
      const fs::path path = history / log;
      const fs::file_status st = fs::symlink_status(path);
      // Reading a FIFO would wait for a writer.
      const std::string written = kind == kFifo ? "" : tess_test::TempDir::Read(path);
      switch (kind) {
        case kNew:
        case kKept:
          ASSERT_EQ(st.type(), fs::file_type::regular);
          EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
          EXPECT_EQ(written.rfind("old talk\r\n", 0) == 0, kind == kKept) << written;
          EXPECT_NE(written.find(CPacketUI::GetString(line)), std::string::npos) << written;
          break;
        case kLink:
          EXPECT_EQ(st.type(), fs::file_type::symlink);
          EXPECT_EQ(written, "elsewhere\n") << "the link's target is not written";
          EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
              << "nor made another mode";
          break;
        case kDangling:
          EXPECT_EQ(st.type(), fs::file_type::symlink);
          EXPECT_FALSE(fs::exists(outside / "missing.txt")) << "nothing is made where the link points";
          break;
        case kFifo: {
          EXPECT_EQ(st.type(), fs::file_type::fifo);
          char byte = 0;
          EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into it";
          ::close(reader);
          break;
        }
      }
    }
  }
}

}  // namespace
