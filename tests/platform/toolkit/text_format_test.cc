#include "platform/toolkit/text_format.h"

#include <gtest/gtest.h>

TEST(TextFormat, FormatsMatchingConversions) {
  EXPECT_EQ(FormatText("%d of %s", 3, "five"), "3 of five");
  EXPECT_EQ(FormatText("%dx%d, %.2f MB: %s", 640, 480u, 1.5, std::string("a.jpg")), "640x480, 1.50 MB: a.jpg");
  EXPECT_EQ(FormatText("100%% done"), "100% done");
  EXPECT_EQ(FormatText("[%5s|%-4s|%.2s]", "ab", "c", "xyz"), "[   ab|c   |xy]");
  EXPECT_EQ(FormatText("%08X %ld %lu", 0xBEEFu, -7L, 9UL), "0000BEEF -7 9");
  EXPECT_EQ(FormatText("%c", 'A'), "A");
}

TEST(TextFormat, LeavesMismatchedTextsUnformatted) {
  struct Case {
    const char* format;
    std::vector<TextArg> args;
  } cases[] = {
      {"%s", {TextArg(42)}},            // a number where a text is expected
      {"%d", {TextArg("text")}},        // a text where a number is expected
      {"%d %d", {TextArg(1)}},          // too few arguments
      {"%d", {TextArg(1), TextArg(2)}}, // too many
      {"%n", {TextArg(1)}},             // writes memory in printf: never
      {"%p", {TextArg(1)}},
      {"%*d", {TextArg(5), TextArg(1)}},
      {"%99999d", {TextArg(1)}},
      {"trailing %", {}},
      {"%f", {TextArg(1)}},
  };
  for (const Case& c : cases) {
    bool ok = true;
    EXPECT_EQ(FormatTextArgs(c.format, c.args, &ok), c.format);
    EXPECT_FALSE(ok) << c.format;
  }
}
