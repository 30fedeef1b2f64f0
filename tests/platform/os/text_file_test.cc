/*
 * Checks the text-mode helpers and the file wrappers built on them. Each case is encoded and
 * decoded in memory, then written to disk, read back raw and read back decoded, so the in-memory
 * and on-disk paths must agree byte for byte.
 */
#include "platform/os/text_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;

// Only LF gains a CR in front of it. A lone CR, 0x1A and NUL bytes pass through unchanged, and
// decoding "\r\r\n" drops only the CR right before the LF.
TEST(TextFileTest, LineFeedsAreStoredAsPairsAndComeBack) {
  struct Case {
    std::string text, stored;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"\x1a\n\x1a", "\x1a\r\n\x1a"},     // 0x1A is data, not the end
      {"\r\n", "\r\r\n"},                 // a CR before an LF survives the round trip
      {"x\ry", "x\ry"},
      {"\0\n\0"s, "\0\r\n\0"s},
  };
  tess_test::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(TextModeEncode(c.text), c.stored);
    EXPECT_EQ(TextModeDecode(c.stored), c.text);
    // Every case reuses the same file name, so the raw read matching c.stored shows that each
    // write replaces the previous content.
    const std::string path = (dir.path() / "t").string();
    ASSERT_TRUE(WriteTextModeFile(path, c.text));
    EXPECT_EQ(tess_test::TempDir::Read(path), c.stored);
    std::string back;
    ASSERT_TRUE(ReadTextModeFile(path, 1024, &back));
    EXPECT_EQ(back, c.text);
  }
}

// 100 bytes are stored but only 10 come back under a limit of 10. A failed read leaves the output
// string untouched.
TEST(TextFileTest, ReadIsBoundedAndAMissingFileFails) {
  tess_test::TempDir dir;
  const auto path = dir.Write("long", std::string(100, 'z'));
  std::string back = "old";
  ASSERT_TRUE(ReadTextModeFile(path.string(), 10, &back));
  EXPECT_EQ(back, std::string(10, 'z'));
  back = "old";
  EXPECT_FALSE(ReadTextModeFile((dir.path() / "none").string(), 10, &back));
  EXPECT_EQ(back, "old");
  EXPECT_FALSE(WriteTextModeFile((dir.path() / "no/folder/f").string(), "x"));
}

}  // namespace
