/*
 * Checks the local-file transport client. A file reads back as its exact bytes in 1024-byte blocks
 * from the start of each connection, and a folder reads as fixed directory text. Missing paths and
 * pipes are refused, and separate clients on separate threads do not mix their data. Connect fixes
 * the path, Request accepts only that same path, and Close clears it.
 */
#include "webengine/transport/ftper_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "support/temp_dir.h"

namespace {

// Builds repeatable, varied content: byte i is (i × 31 + seed) mod 256, so with seed 1, byte 1 is
// 32.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

TEST(FtperClient, AFileReadsAsItsBytesFromOffsetZeroOnEveryConnect) {
  tess_test::TempDir dir;
  std::string content = Bytes(300000, 1);
  std::string path = dir.Write("pics/a.jpg", content).string();
  ftperclient c;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(c.Connect(path.c_str(), nullptr, nullptr, "agent"));
    EXPECT_TRUE(c.Request(c.RequestPath().c_str(), 0, nullptr));
    EXPECT_FALSE(c.Request((path + "x").c_str(), 0, nullptr));
    EXPECT_EQ(c.ContentLength(), 300000u);
    char headers[64] = {};
    EXPECT_EQ(c.RawHeaders(headers, sizeof headers), 20u);
    EXPECT_STREQ(headers, "<FTP Data IoCarrier>");
    std::string got;
    char block[1024];
    while (std::uint32_t n = c.Read(block, sizeof block)) {
      // 300000 bytes give 292 full blocks and a last block of 992 bytes.
      EXPECT_TRUE(n == 1024 || got.size() + n == content.size());
      got.append(block, n);
    }
    EXPECT_EQ(got, content);
    c.Close();
    // Close clears the path, and the second round shows that the next Connect reads from offset
    // zero again.
    EXPECT_EQ(c.RequestPath(), "");
  }
}

TEST(FtperClient, AFolderReadsAsTheDirectoryText) {
  tess_test::TempDir dir;
  ftperclient c;
  ASSERT_TRUE(c.Connect(dir.str().c_str(), nullptr, nullptr, "agent"));
  EXPECT_EQ(c.ContentLength(), 2048u);
  char block[1024];
  for (int i = 0; i < 3; ++i) {
    std::memset(block, 0, sizeof block);
    EXPECT_EQ(c.Read(block, sizeof block), 1024u);
    // Each block begins with the same directory text.
    EXPECT_STREQ(block, "<Directory>");
  }
  EXPECT_EQ(c.Read(block, sizeof block), 0u);
  c.Close();
}

TEST(FtperClient, MissingPathsPipesAndEmptyFiles) {
  tess_test::TempDir dir;
  ftperclient c;
  EXPECT_FALSE(c.Connect((dir.str() + "/none").c_str(), nullptr, nullptr, "agent"));
  std::string fifo = dir.str() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A named pipe is refused like a missing path.
  EXPECT_FALSE(c.Connect(fifo.c_str(), nullptr, nullptr, "agent"));
  std::string empty = dir.Write("empty.jpg", "").string();
  ASSERT_TRUE(c.Connect(empty.c_str(), nullptr, nullptr, "agent"));
  // An empty file reports this length rather than zero, yet the first read returns nothing.
  EXPECT_EQ(c.ContentLength(), 0x20000000u);
  char block[1024];
  EXPECT_EQ(c.Read(block, sizeof block), 0u);
  EXPECT_EQ(c.QuerySetCookie(block, sizeof block, 0), 1024u);
  c.Close();
}

TEST(FtperClient, ClientsOnSeveralThreadsReadTheirOwnFiles) {
  tess_test::TempDir dir;
  constexpr int kThreads = 4;
  std::string paths[kThreads], contents[kThreads], got[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    contents[i] = Bytes(50000 + i * 1000, static_cast<unsigned>(i));
    paths[i] = dir.Write("f" + std::to_string(i), contents[i]).string();
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ftperclient c;
      // A failed connect leaves got[i] empty, which the check after the join reports.
      if (!c.Connect(paths[i].c_str(), nullptr, nullptr, "agent")) return;
      char block[1024];
      while (std::uint32_t n = c.Read(block, sizeof block)) got[i].append(block, n);
      c.Close();
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], contents[i]) << i;
}

}  // namespace
