// The process-wide chat client as the chat window reaches it, with its log lines read back
// from the recording debug-output plug-in in this program's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "chat/chat_config.h"
#include "chat/chat_test_keys.h"
#include "chat/im_agent.h"
#include "netenginer/dbg_log.h"
#include "netenginer/printer_plugin/recording.h"
#include "platform/os/app_folders.h"
#include "support/chat_server.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;


class ChatLog : public ::testing::Test {
 protected:
  // Every test gets its own home and config folders inside the temp dir, so the client's settings
  // are looked up there and not in the real user's. The app folders must be set up before
  // GetIMAgent is called.
  void SetUp() override {
    ASSERT_TRUE(DbgLog_Ready());
    fs::create_directories(dir_.path() / "home");
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ASSERT_TRUE(InitAppFolders((dir_.path() / "opt/tessaryn").string()));
    // Only calls recorded after this point belong to the test; Lines and Count skip the earlier
    // ones by index.
    before_ = printer_test::Calls().size();
  }
  // Releasing the process-wide agent lets the next test's GetIMAgent build a new one from that
  // test's own settings.
  void TearDown() override { ReleaseIMAgent(); }

  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    const auto calls = printer_test::Calls();
    for (size_t i = before_; i < calls.size(); ++i) lines.push_back(calls[i].text);
    return lines;
  }
  size_t Count(const std::string& line) {
    const auto lines = Lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // The public key is written as 40 bytes and the private key as 20, so as 80 and 40 hex digits.
  // The mode lets a test leave the file readable by others.
  fs::path WriteSettings(uint16_t port, mode_t mode) {
    const ChatKeyPair& k = chat_test::TestKeys();
    const fs::path path = dir_.Write(
        "home/Documents/Tessaryn/chat.ini",
        "[server]\nhost = 127.0.0.1\nport = " + std::to_string(port) + "\n[keys]\npublic = " +
            chat_test::KeyHex(k.public_key.data(), 40) + "\nprivate = " + chat_test::KeyHex(k.private_key.data(), 20) + "\n");
    chmod(path.c_str(), mode);
    return path;
  }

  tess_test::ScopedFakeClock clock_;
  tess_test::TempDir dir_;
  size_t before_ = 0;
};

TEST_F(ChatLog, WithoutUsableSettingsItStaysOffLineAndSaysWhyOnce) {
  const std::string ini = DataFolder() + "/chat.ini";
  qorIMAgentImpl* agent = GetIMAgent();
  EXPECT_FALSE(agent->HasSettings());
  // GetIMAgent hands back the same agent until ReleaseIMAgent is called.
  EXPECT_EQ(GetIMAgent(), agent);
  agent->PostEvent(IMEV_CONNECT, 0, 0);
  // Ten reconnect periods pass, yet the reason is logged once and not once per attempt.
  for (int i = 0; i < 10; ++i) clock_.Advance(qorIMAgentImpl::kReconnectMs);
  EXPECT_EQ(Count("[C][OFFLINE] " + ini + ": No such file or directory"), 1u);
  ReleaseIMAgent();

  WriteSettings(ChatServerPort, 0644);
  // A new agent reads the settings again, and a file open to other users is refused just like a
  // missing one.
  EXPECT_FALSE(GetIMAgent()->HasSettings());
  EXPECT_EQ(Count("[C][OFFLINE] " + ini + ": open to other users (its mode must be 0600)"), 1u);
  // An agent without usable settings never logs a start line.
  for (const std::string& line : Lines()) EXPECT_EQ(line.find("[START]"), std::string::npos);
}

TEST_F(ChatLog, ConnectsFromItsSettingsAndLogsEachStep) {
  tess_test::TestChatServer server;
  WriteSettings(server.port(), 0600);
  qorIMAgentImpl* agent = GetIMAgent();
  ASSERT_TRUE(agent->HasSettings());
  agent->PostEvent(IMEV_CONNECT, 0, 0);
  ASSERT_TRUE(server.WaitForPackets(0, 1));  // the hello
  // The server must see the hello as its first packet.
  EXPECT_EQ(server.Packets(0)[0], tess_test::ChatShortPacket(IMPK_HELLO, 1, 120));
  ReleaseIMAgent();
  EXPECT_TRUE(server.WaitForClose(0));
  // The lines must match exactly and in this order. The start line names the host and port from
  // chat.ini, the two stop lines carry their own newline, and the bracketed lines have none.
  const std::vector<std::string> expected = {
      "[START] 127.0.0.1 " + std::to_string(server.port()),
      "[C][CONNECT]",
      "[STOP]",
      "[C][CLOSE]",
      "IMAgent Stop -b\n",
      "IMAgent Stop -a\n",
  };
  EXPECT_EQ(Lines(), expected);
}

}  // namespace
