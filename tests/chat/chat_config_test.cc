/*
 * Tests reading the chat settings. ParseChatConfig turns INI text with a [server] section and a
 * [keys] section into a ChatConfig and, on failure, puts a reason in why. LoadChatConfig also
 * checks the file itself before parsing it. The key pair comes from chat_test::TestKeys written as
 * hex, so a valid file can be built and then damaged one field at a time.
 */
#include "chat/chat_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "chat_test_keys.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// 40 bytes of public key and 20 bytes of private key, as hex text.
const std::string kPublic = chat_test::KeyHex(chat_test::TestKeys().public_key.data(), 40);
const std::string kPrivate = chat_test::KeyHex(chat_test::TestKeys().private_key.data(), 20);

std::string File(const std::string& server, const std::string& keys) {
  return "[server]\n" + server + "[keys]\npublic = " + kPublic + "\n" + keys;
}

std::string Good() { return File("host = 127.0.0.1\n", "private = " + kPrivate + "\n"); }

TEST(ChatConfig, ReadsTheServerAndTheKeyPair) {
  // CRLF and LF endings, a comment line, a trailing comment after the value, blanks around '=' or
  // none, and an empty line are all accepted.
  const std::string text = "; chat settings\r\n[server]\r\nhost = chat.example.org  ; the host\r\n"
                           "port=4000\r\n\r\n[keys]\npublic = " + kPublic +
                           "\nprivate = " + kPrivate + "\n";
  ChatConfig c;
  std::string why;
  ASSERT_TRUE(ParseChatConfig(text, &c, &why)) << why;
  EXPECT_EQ(c.host, "chat.example.org");
  EXPECT_EQ(c.port, 4000);
  EXPECT_EQ(c.keys.public_key, chat_test::TestKeys().public_key);
  EXPECT_EQ(c.keys.private_key, chat_test::TestKeys().private_key);

  ChatConfig d;
  ASSERT_TRUE(ParseChatConfig(Good(), &d, &why));
  // Without a port line the port is ChatServerPort.
  EXPECT_EQ(d.port, ChatServerPort);
}

TEST(ChatConfig, AnyUnreadableLineMissingValueOrBadPairKeepsTheChatOffLine) {
  const std::string priv = "private = " + kPrivate + "\n";
  std::string off_curve = kPublic;
  // Changing the last hex digit of a key keeps its length and hex form, so only the curve and pair
  // checks can refuse it.
  off_curve.back() = off_curve.back() == '0' ? '1' : '0';
  std::string other_private = kPrivate;
  other_private.back() = other_private.back() == '0' ? '1' : '0';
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
      {"a public key off the curve",
       "[server]\nhost = h\n[keys]\npublic = " + off_curve + "\n" + priv,
       "the public key is no point of the cipher's curve"},
      {"a private key of another pair", File("host = h\n", "private = " + other_private + "\n"),
       "the public key is not the one of the private key"},
  };
  // Each case must fail with exactly its message; lines count from 1, section headers included,
  // and ports must lie in 1 to 65535.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChatConfig config;
    std::string why;
    EXPECT_FALSE(ParseChatConfig(c.text, &config, &why));
    EXPECT_EQ(why, c.why);
  }
}

// The file holds the key pair: any bit for the group or the others refuses it, whatever the
// owner's own bits.
TEST(ChatConfig, TheFileMustBeItsOwnersAlone) {
  tess_test::TempDir dir;
  const auto path = dir.Write("chat.ini", Good());
  const struct {
    mode_t mode;
    bool read;
  } cases[] = {
      {0600, true},  {0400, true},  {0700, true},  {0640, false}, {0620, false}, {0610, false},
      {0604, false}, {0602, false}, {0601, false}, {0660, false}, {0644, false}, {0666, false},
      {0477, false}, {0777, false},
  };
  // 0600, 0400 and 0700 are read, and every mode with a group or other bit gives the same refusal
  // message.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ChatConfig config;
    std::string why;
    EXPECT_EQ(LoadChatConfig(path.string(), &config, &why), c.read) << why;
    if (c.read) {
      EXPECT_EQ(config.host, "127.0.0.1");
    } else {
      EXPECT_EQ(why, path.string() + ": open to other users (its mode must be 0600)");
    }
  }
  ChatConfig c;
  std::string why;
  // A missing file fails with a message that names it.
  EXPECT_FALSE(LoadChatConfig((dir.path() / "none.ini").string(), &c, &why));
  EXPECT_NE(why.find("none.ini"), std::string::npos);
}

// Each of these would block the start, be read in part or be read through another path.
TEST(ChatConfig, OnlyAPlainFileWithinTheLimitIsRead) {
  tess_test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path plain = dir.Write("plain.ini", Good());
  // The plain file gets 0600, so the only fault left for its link is being a link.
  chmod(plain.c_str(), 0600);
  fs::create_symlink(fifo, dir.path() / "fifo_link.ini");
  fs::create_symlink(plain, dir.path() / "plain_link.ini");
  fs::create_directory(dir.path() / "folder.ini");
  // The folder's 0700 mode passes the owner check, so its refusal comes from its type.
  chmod((dir.path() / "folder.ini").c_str(), 0700);
  // A comment pads the file to the limit; one byte more and it is refused.
  const std::string at_limit = Good() + ";" + std::string(kChatConfigLimit - Good().size() - 2, 'x') + "\n";
  // Good(), ';', the padding and '\n' add up to exactly kChatConfigLimit bytes; over.ini adds two
  // more.
  ASSERT_EQ(at_limit.size(), kChatConfigLimit);
  for (const auto& [name, text] : {std::pair{"limit.ini", at_limit},
                                   std::pair{"over.ini", ";x" + at_limit}}) {
    chmod(dir.Write(name, text).c_str(), 0600);
  }
  struct Case {
    const char* name;
    const char* why;  // empty when the file is read
  } cases[] = {
      {"fifo.ini", "not a plain file"},
      {"fifo_link.ini", "is a link"},
      {"plain_link.ini", "is a link"},
      {"folder.ini", "not a plain file"},
      {"limit.ini", ""},
      {"over.ini", "larger than 65536 bytes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ChatConfig c;
    std::string why;
    const bool read = LoadChatConfig((dir.path() / k.name).string(), &c, &why);
    // An empty reason marks a file that must be read; otherwise the reason must appear within the
    // message.
    EXPECT_EQ(read, *k.why == 0) << why;
    if (*k.why) {
      EXPECT_NE(why.find(k.why), std::string::npos) << why;
    }
  }
}

}  // namespace
