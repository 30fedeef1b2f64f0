// The chat room window on the real chat client against the tests' chat server on 127.0.0.1:
// texts both ways, peer texts kept as characters, the private pane's marks, and the pool
// blocks of the client's reports given back whether the window shows them or is gone.
#include <QLabel>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <string>

#include "chat/chat_protocol.h"
#include "chat/chat_test_keys.h"
#include "netenginer/buffer_pool.h"
#include "netenginer/ram_alloc.h"
#include "platform/os/app_folders.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/ui/window_post.h"
#include "support/chat_server.h"
#include "support/qt/ui_driver.h"
#include "support/temp_dir.h"
#include "views/chat_wnd.h"

using namespace DuiLib;

namespace {

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += "0123456789abcdef"[bytes[i] >> 4];
    s += "0123456789abcdef"[bytes[i] & 15];
  }
  return s;
}

tess_test::Bytes TextPacket(uint32_t sender, uint32_t target, const std::string& text) {
  const ChatTextRecord header{sender, target, ChatFormatWord(true, false, false, false, 12),
                              0x000000FF, static_cast<uint32_t>(text.size() + 1)};
  tess_test::Bytes p(kChatMaxPacket);
  p.resize(WriteTextPacket(header, text.c_str(), chat_test::TestKeys(), p.data(), p.size()));
  return p;
}

uint32_t LivePoolBlocks() {
  RamStats stats{};
  if (!Ram_GetStats(qorBufferImpl::instance()->heap(), &stats)) return ~0u;
  return stats.live_blocks;
}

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
            "\n[keys]\npublic = " + Hex(k.public_key.data(), 40) +
            "\nprivate = " + Hex(k.private_key.data(), 20) + "\n");
    chmod(ini.c_str(), 0600);
    wnd_ = new CVekWnd(0, {100, 100, 603, 546});
    ASSERT_TRUE(wnd_->Create());
    hwnd_ = wnd_->GetHWND();
    wnd_->ShowChatWindow();
    window_ = tess_test::FindTopWindow("ChatDlg");
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(server_.WaitForConnections(1));
    ASSERT_TRUE(WaitFor([&] { return Pane("recvedit2").find("Your id is 1.") != std::string::npos; }))
        << Pane("recvedit2");
  }
  void TearDown() override {
    // The window deletes itself once destroyed, and the client goes with it.
    if (FindWindowByHandle(hwnd_)) wnd_->Close(-1);
    EXPECT_TRUE(WaitFor([&] { return FindWindowByHandle(hwnd_) == nullptr; }));
  }

  std::string Pane(const char* name) {
    auto* box = qobject_cast<QTextBrowser*>(tess_test::FindControlWidget(window_, name));
    return box ? box->toPlainText().toStdString() : "";
  }
  bool Shown(const char* name) {
    QWidget* w = tess_test::FindControlWidget(window_, name);
    return w && w->isVisible();
  }

  tess_test::TempDir home_;
  tess_test::TestChatServer server_;
  CVekWnd* wnd_ = nullptr;
  HWND hwnd_ = 0;
  QWidget* window_ = nullptr;
};

TEST_F(ChatWndTest, TextsGoBothWaysAndAPeersMarkupStaysText) {
  const std::string markup = "<b>not bold</b> &amp; <a href=\"x\">no link</a>";
  ASSERT_TRUE(server_.SendRaw(0, TextPacket(7, kChatPublicRoom, markup)));
  ASSERT_TRUE(WaitFor([&] { return Pane("recvedit2").find(markup) != std::string::npos; }))
      << Pane("recvedit2");
  EXPECT_NE(tess_test::TempDir::Read(HistoryFolder() + "/pubic.txt").find(markup + "\r\n\r\n"),
            std::string::npos);

  QWidget* send = tess_test::FindControlWidget(window_, "sendedit");
  ASSERT_NE(send, nullptr);
  QTest::keyClicks(send, "hello server");
  const size_t before = server_.Packets(0).size();
  tess_test::Click(window_, "sendchat");
  ASSERT_TRUE(server_.WaitForPackets(0, before + 1));
  const tess_test::Bytes sent = server_.Packets(0).back();
  uint32_t size = 0;
  void* block = DecodeTextPacket(sent.data(), static_cast<uint32_t>(sent.size()),
                                 chat_test::TestKeys(), &size);
  ASSERT_NE(block, nullptr);
  ChatTextRecord record;
  std::memcpy(&record, block, sizeof record);
  EXPECT_EQ(ChatBlockText(block, size), "hello server");
  EXPECT_EQ(record.sender, 1u);
  EXPECT_EQ(record.target, kChatPublicRoom);
  EXPECT_EQ((record.format >> 16) & 0xFF, 12u);  // the preset size
  qorBufferImpl::instance()->free(block);
  EXPECT_NE(Pane("recvedit2").find("hello server"), std::string::npos);
}

TEST_F(ChatWndTest, APrivateTextMarksThePrivatePaneUntilItIsChosen) {
  ASSERT_TRUE(server_.SendRaw(0, TextPacket(0, 0, "a word from the server")));
  ASSERT_TRUE(WaitFor([&] { return Pane("recvedit").find("a word from the server") != std::string::npos; }));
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
  ASSERT_TRUE(WaitFor([] { return LivePoolBlocks() == 0; }));
  ASSERT_TRUE(server_.SendRaw(0, TextPacket(7, kChatPublicRoom, "shown and freed")));
  ASSERT_TRUE(WaitFor([&] { return Pane("recvedit2").find("shown and freed") != std::string::npos; }));
  EXPECT_TRUE(WaitFor([] { return LivePoolBlocks() == 0; }));

  // A report that arrives once the window's mailbox is closed is freed, never shown.
  const ChatTextRecord record{7, kChatPublicRoom, 0, 0, 5};
  void* block = qorBuffer_Alloc(&record, sizeof record);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LivePoolBlocks(), 1u);
  CloseMailbox(hwnd_);
  wnd_->Notify(WM_IM_CHAT_TEXT, sizeof record, reinterpret_cast<MsgParam>(block));
  EXPECT_EQ(LivePoolBlocks(), 0u);
}

TEST_F(ChatWndTest, AFileDroppedOnThePrivatePaneIsOfferedUpToFourMebibytes) {
  const std::string exact = home_.Write("exact.bin", std::string(4194304, 'e')).string();
  const std::string large = home_.Write("large.bin", std::string(4194305, 'l')).string();
  auto drop = [&](const std::string& path) {
    const std::vector<std::string> paths{path};
    bool handled = false;
    wnd_->HandleMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&paths), 1, handled);
    EXPECT_TRUE(handled);
  };
  std::string said;
  tess_test::WhenShown("MsgDlg", [&](QWidget* box) {
    said = qobject_cast<QLabel*>(tess_test::FindControlWidget(box, "editSearch"))->text().toStdString();
    box->close();
  });
  drop(large);  // on the public pane: nothing at all
  EXPECT_EQ(said, "");
  tess_test::Click(window_, "privatesrv");
  drop(home_.str());  // a folder is no file to send
  EXPECT_EQ(said, "");
  drop(large);
  EXPECT_EQ(said, CPacketUI::GetString("Chat\\NoticeLargeFile"));
  said.clear();
  tess_test::WhenShown("MsgDlg", [&](QWidget* box) {
    said = qobject_cast<QLabel*>(tess_test::FindControlWidget(box, "editSearch"))->text().toStdString();
    tess_test::Click(box, "OK");
  });
  const size_t before = server_.Packets(0).size();
  drop(exact);
  EXPECT_EQ(said, CPacketUI::GetString("Chat\\WantoSendFile"));
  EXPECT_TRUE(server_.WaitForPackets(0, before + 1)) << "the agreed file goes to the server";
}

}  // namespace
