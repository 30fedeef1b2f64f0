#include "chat/chat_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace {

const std::string kPublic(80, 'a');
const std::string kPrivate = "00112233445566778899AABBCCDDEEFF01234567";

std::string File(const std::string& server, const std::string& keys) {
  return "[server]\n" + server + "[keys]\npublic = " + kPublic + "\n" + keys;
}

TEST(ChatConfig, ReadsTheServerAndTheKeyPair) {
  const std::string text = "; chat settings\r\n[server]\r\nhost = chat.example.org  ; the host\r\n"
                           "port=4000\r\n\r\n[keys]\npublic = " + kPublic +
                           "\nprivate = " + kPrivate + "\n";
  ChatConfig c;
  std::string why;
  ASSERT_TRUE(ParseChatConfig(text, &c, &why)) << why;
  EXPECT_EQ(c.host, "chat.example.org");
  EXPECT_EQ(c.port, 4000);
  EXPECT_EQ(c.keys.public_key[0], 0xAA);
  EXPECT_EQ(c.keys.private_key[0], 0x00);
  EXPECT_EQ(c.keys.private_key[1], 0x11);
  EXPECT_EQ(c.keys.private_key[19], 0x67);

  ChatConfig d;
  ASSERT_TRUE(ParseChatConfig(File("host = 127.0.0.1\n", "private = " + kPrivate), &d, &why));
  EXPECT_EQ(d.port, ChatServerPort);
}

TEST(ChatConfig, AnyUnreadableLineOrMissingValueKeepsTheChatOffLine) {
  const std::string priv = "private = " + kPrivate + "\n";
  struct Case {
    const char* what;
    std::string text;
    const char* why;
  } cases[] = {
      {"no host", File("port = 1\n", priv), "no server host"},
      {"no private key", File("host = h\n", ""), "no key pair"},
      {"a short key", File("host = h\n", "private = 0011\n"), "line 5 cannot be read"},
      {"a key that is not hex", File("host = h\n", "private = " + std::string(40, 'g') + "\n"),
       "line 5 cannot be read"},
      {"port 0", File("host = h\nport = 0\n", priv), "line 3 cannot be read"},
      {"port too large", File("host = h\nport = 65536\n", priv), "line 3 cannot be read"},
      {"an unknown key", File("host = h\nuser = me\n", priv), "line 3 cannot be read"},
      {"a line without =", File("host = h\nhost\n", priv), "line 3 cannot be read"},
      {"an unknown section", "[proxy]\nhost = h\n", "line 1 cannot be read"},
      {"a value before any section", "host = h\n", "line 1 cannot be read"},
      {"a host with blanks", File("host = a b\n", priv), "line 2 cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChatConfig config;
    std::string why;
    EXPECT_FALSE(ParseChatConfig(c.text, &config, &why));
    EXPECT_EQ(why, c.why);
  }
}

TEST(ChatConfig, TheFileMustBeItsOwnersAlone) {
  tess_test::TempDir dir;
  const auto path = dir.Write("chat.ini", File("host = 127.0.0.1\n", "private = " + kPrivate));
  ChatConfig c;
  std::string why;
  chmod(path.c_str(), 0644);
  EXPECT_FALSE(LoadChatConfig(path.string(), &c, &why));
  EXPECT_NE(why.find("0600"), std::string::npos) << why;
  chmod(path.c_str(), 0600);
  EXPECT_TRUE(LoadChatConfig(path.string(), &c, &why)) << why;
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_FALSE(LoadChatConfig((dir.path() / "none.ini").string(), &c, &why));
  EXPECT_NE(why.find("none.ini"), std::string::npos);
}

}  // namespace
