/*
 * Tests loading of the enciphered skin package and the text lookups served from it. A zip is built
 * in memory, enciphered, written to disk and read back through the loader, which must return
 * exactly the original zip bytes. ResourceZip opens that buffer, and CPacketUI is built from its
 * text table entry. CPacketUI holds global state, so TearDown destroys it after each test to stop
 * one test's table from answering in the next.
 */
#include "platform/toolkit/skin_package.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/resource_zip.h"
#include "support/archive_maker.h"
#include "support/built_skin.h"
#include "support/temp_dir.h"

namespace {

using tess_test::MakeZip;

// Keys are looked up as section\key. The raw string keeps the backslash sequences in the values
// exactly as written.
const char kTable[] = R"(<TextTable><Section name="GPL">
  <Text key="AppName" value="Tessaryn"/>
  <Text key="Lines" value="A\r\nB"/>
  <Text key="Slash" value="C:\temp\x"/>
</Section><Section name="ImageThumb"><Text key="FrameColor" value="0x00FF8000"/></Section></TextTable>)";

class SkinPackageTest : public ::testing::Test {
 protected:
  void TearDown() override { CPacketUI::destroy(); }
  tess_test::TempDir dir_;
};

TEST_F(SkinPackageTest, DeciphersThePackageAndServesItsTexts) {
  std::string zip = MakeZip({{"values/layoutex.xml", kTable}, {"layout/Demo.xml", "<Window/>"}});
  std::string enciphered = zip;
  // Enciphering works in place on the copy; the next check shows it changed the bytes.
  CipherSkinPackage(reinterpret_cast<uint8_t*>(enciphered.data()), enciphered.size());
  ASSERT_NE(enciphered, zip);
  auto file = dir_.Write("default.res", enciphered);

  size_t size = 0;
  auto buffer = LoadSkinPackageFrom(file.string(), &size);
  ASSERT_TRUE(buffer);
  ASSERT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), size), zip);

  ResourceZip package;
  ASSERT_TRUE(package.Open(buffer.get(), size));
  // Entries are stored with forward slashes, yet this lookup uses a backslash, so Find must accept
  // either separator.
  ASSERT_NE(package.Find("layout\\Demo.xml"), nullptr);
  EXPECT_EQ(*package.Find("layout/Demo.xml"), "<Window/>");
  ASSERT_TRUE(CPacketUI::instance(kTextTableEntry, package));

  EXPECT_STREQ(CPacketUI::GetString("GPL\\AppName"), "Tessaryn");
  // A missing key gives nullptr from GetString but an empty string from GetGplText, which looks
  // only in the GPL section.
  EXPECT_EQ(CPacketUI::GetString("GPL\\Nothing"), nullptr);
  EXPECT_EQ(CPacketUI::GetDigital("ImageThumb\\FrameColor"), 0x00FF8000);
  EXPECT_STREQ(GetGplText("AppName"), "Tessaryn");
  EXPECT_STREQ(GetGplText("Nothing"), "");
  // In the multiline form, the table's \r\n becomes a real CR and LF, while \t and \x stay as
  // written.
  EXPECT_STREQ(GetGplTextMultiline("Lines"), "A\r\nB");
  EXPECT_STREQ(GetGplTextMultiline("Slash"), "C:\\temp\\x");  // \t and \x are not escapes
  ASSERT_NE(CPacketUI::GetData("layout\\Demo.xml"), nullptr);
}

TEST_F(SkinPackageTest, MissingOrDamagedPackagesAreRefused) {
  // size starts at 7 to show that a failed load resets it to 0.
  size_t size = 7;
  EXPECT_FALSE(LoadSkinPackageFrom((dir_.path() / "none.res").string(), &size));
  EXPECT_EQ(size, 0u);

  ResourceZip package;
  std::string garbage(300, 'x');
  EXPECT_FALSE(package.Open(garbage.data(), garbage.size()));
  std::string zip = MakeZip({{"values/layoutex.xml", kTable}});
  // Half of a valid zip is refused too. A failed Open leaves the package empty, so building
  // CPacketUI from it fails and lookups return nullptr.
  EXPECT_FALSE(package.Open(zip.data(), zip.size() / 2));
  EXPECT_TRUE(package.empty());
  EXPECT_FALSE(CPacketUI::instance(kTextTableEntry, package));
  EXPECT_EQ(CPacketUI::GetString("GPL\\AppName"), nullptr);
}

// The package the build makes from skin/ lies beside the programs and holds the text table.
TEST_F(SkinPackageTest, TheBuiltPackageOpens) {
  size_t size = 0;
  // Reads the package file made by the build. If the file is missing, the failure message names
  // its path.
  auto buffer = tess_test::ReadBuiltSkin(&size);
  ASSERT_TRUE(buffer) << tess_test::BuiltSkinPath() << " is missing";
  ResourceZip package;
  ASSERT_TRUE(package.Open(buffer.get(), size));
  ASSERT_TRUE(CPacketUI::instance(kTextTableEntry, package));
  EXPECT_STREQ(GetGplText("AppName"), "Tessaryn");
}

}  // namespace
