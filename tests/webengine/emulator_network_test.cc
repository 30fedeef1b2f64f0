#include "webengine/emulator_network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "netenginer/wide_text.h"
#include "platform/os/app_folders.h"
#include "webengine/engine_folders.h"
#include "webengine/utf16_text.h"
#include "webengine/page_parser_binding.h"

namespace {

namespace fs = std::filesystem;

using tess_test::WriteUtf16;

// The emulator reads "emulator.xml" from the current folder: each test runs in its own.
class EmulatedNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(TESS_TEST_PARSER, fs::path(ProgramFolder()) / kParserLibrary);
    qorParser::create()->unload();
    ASSERT_TRUE(qorParser::instance()->load(kParserLibrary));
    work_ = folders_.dir().path() / "work";
    fs::create_directories(work_);
    previous_ = fs::current_path();
    fs::current_path(work_);
    RegisterEmulatorNetwork();
  }
  void TearDown() override {
    emulatorImpl::instance()->clear();
    fs::current_path(previous_);
    qorParser::instance()->unload();
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(work_ / name, std::ios::binary) << bytes;
  }
  void WriteTable(const std::string& items) {
    WriteUtf16(work_ / "emulator.xml",
               "<Cert><Emulator><WebDirection>" + items + "</WebDirection></Emulator></Cert>");
  }

  tess_test::EngineFolders folders_;
  fs::path work_, previous_;
};

TEST_F(EmulatedNetwork, JobsOfModeOneReadTheFileOfTheFirstMatchingPattern) {
  std::string page(3000, 'p');
  Write("page.html", page);
  Write("empty.bin", "");
  WriteTable("<Item Uri=\"http://h.test/*.html\" Path=\"page.html\"/>"
             "<Item Uri=\"http://h.test/empty\" Path=\"empty.bin\"/>"
             "<Item Uri=\"http://h.test/*\" Path=\"page.html\"/>"
             "<Item Uri=\"http://h.test/gone\" Path=\"missing.bin\"/>");
  SetNetMode(NETMODE_EMULATOR, 0);
  EXPECT_EQ(emulatorImpl::instance()->size(), 3u) << "an unreadable file adds no entry";

  std::unique_ptr<WebjobServiceImpl> client = MakeTransport();
  ASSERT_NE(dynamic_cast<emulatorclient*>(client.get()), nullptr);
  ASSERT_TRUE(client->Connect("http://h.test/a/b.html", nullptr, nullptr, nullptr));
  EXPECT_FALSE(client->Request("http://h.test/other.html", 0, nullptr));
  EXPECT_TRUE(client->Request("http://h.test/a/b.html", 0, nullptr));
  EXPECT_EQ(client->ContentLength(), 3000u);
  char headers[64] = {};
  EXPECT_EQ(client->RawHeaders(headers, sizeof headers), 27u) << "the emulator's fixed answer";
  EXPECT_STREQ(headers, "<Emulator Data IoCarrier>");
  std::string body;
  char block[1024];
  while (uint32_t n = client->Read(block, sizeof block)) body.append(block, n);
  EXPECT_EQ(body, page);
  EXPECT_EQ(client->Read(block, sizeof block), 0u) << "reads past the end give nothing";

  ASSERT_TRUE(client->Connect("http://h.test/empty", nullptr, nullptr, nullptr));
  EXPECT_EQ(client->ContentLength(), 0x20000000u) << "the length the jobs take for an empty answer";
  EXPECT_EQ(client->Read(block, sizeof block), 0u);
  EXPECT_FALSE(client->Connect("http://other.test/x.html", nullptr, nullptr, nullptr));
  EXPECT_EQ(client->ContentLength(), 1024u);
  EXPECT_EQ(client->RawHeaders(headers, sizeof headers), 0u) << "no entry, no headers";
  client->Close();
  EXPECT_EQ(client->RequestPath(), "");
}

TEST_F(EmulatedNetwork, TheTableHoldsAtMost64ItemsAndIsReloadedNotPiledUp) {
  Write("f.bin", "x");
  std::string items;
  for (int i = 0; i < 70; ++i) items += "<Item Uri=\"http://h.test/" + std::to_string(i) + "\" Path=\"f.bin\"/>";
  WriteTable(items);
  SetNetMode(NETMODE_EMULATOR, 0);
  SetNetMode(NETMODE_EMULATOR, 0);
  EXPECT_EQ(emulatorImpl::instance()->size(), 64u);

  fs::remove(work_ / "emulator.xml");
  SetNetMode(NETMODE_EMULATOR, 0);
  EXPECT_EQ(emulatorImpl::instance()->size(), 0u) << "without the file every connect fails";
  emulatorclient client;
  EXPECT_FALSE(client.Connect("http://h.test/1", nullptr, nullptr, nullptr));
}

// A Uri keeps its first 255 bytes and a Path its first 259: a longer one is cut, so its pattern no
// longer matches the whole URL and its file is not the one named.
TEST_F(EmulatedNetwork, UrisAreCutAfter255BytesAndPathsAfter259) {
  const std::string base = "http://h.test/";
  const std::string uri_kept = base + std::string(255 - base.size(), 'a');
  const std::string uri_cut = base + std::string(256 - base.size(), 'b');
  // Paths of 259 and 260 bytes under one folder; nothing exists at the 260-byte path's cut form.
  const std::string folder = std::string(200, 'd') + "/";
  const std::string path_kept = folder + std::string(259 - folder.size(), 'k');
  const std::string path_cut = folder + std::string(260 - folder.size(), 'c');
  fs::create_directories(work_ / folder);
  Write(path_kept, "kept");
  Write(path_cut, "cut!!");
  Write("one.bin", "1");
  Write("two.bin", "22");
  WriteTable("<Item Uri=\"" + uri_kept + "\" Path=\"one.bin\"/>"
             "<Item Uri=\"" + uri_cut + "\" Path=\"two.bin\"/>"
             "<Item Uri=\"http://h.test/p1\" Path=\"" + path_kept + "\"/>"
             "<Item Uri=\"http://h.test/p2\" Path=\"" + path_cut + "\"/>");
  SetNetMode(NETMODE_EMULATOR, 0);
  EXPECT_EQ(emulatorImpl::instance()->size(), 3u) << "the cut path names no file";

  emulatorclient client;
  EXPECT_TRUE(client.Connect(uri_kept.c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(client.ContentLength(), 1u);
  EXPECT_FALSE(client.Connect(uri_cut.c_str(), nullptr, nullptr, nullptr));
  EXPECT_TRUE(client.Connect(uri_cut.substr(0, 255).c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(client.ContentLength(), 2u);
  EXPECT_TRUE(client.Connect("http://h.test/p1", nullptr, nullptr, nullptr));
  EXPECT_EQ(client.ContentLength(), 4u);
  EXPECT_FALSE(client.Connect("http://h.test/p2", nullptr, nullptr, nullptr));
}


}  // namespace
