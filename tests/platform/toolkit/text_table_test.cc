/*
 * Checks that a TextTable reads an XML document of named sections holding key and value texts,
 * answers Find and FindNumber for a "Section\Key" path, and turns down a malformed document whole.
 * The failing cases check that the table keeps what it held before the parse.
 */
#include "platform/toolkit/text_table.h"

#include <gtest/gtest.h>

TEST(TextTable, FindsTextsBySectionAndKey) {
  TextTable table;
  std::string error;
  // The whole document goes in as one string. The error text is printed only when Parse fails.
  // Single and double quotes both delimit attributes, and the XML declaration and comments are
  // skipped.
  ASSERT_TRUE(table.Parse(R"(<?xml version="1.0" encoding="utf-8"?>
<TextTable>
  <!-- general texts -->
  <Section name="GPL">
    <Text key="AppName" value="Tessaryn"/>
    <Text key="Multi" value="A\r\nB"/>
  </Section>
  <Section name='SnapTree'>
    <Text key="DeleteFail" value="Could not delete &quot;%d&quot; files &amp; folders &#x4E2D;&#25991;"/>
    <Text key="FrameColor" value="0xFFC0C0C0"/>
  </Section>
</TextTable>)", &error)) << error;
  EXPECT_STREQ(table.Find("GPL\\AppName"), "Tessaryn");
  EXPECT_STREQ(table.Find("GPL\\Multi"), "A\\r\\nB");  // escapes are the caller's business
  EXPECT_STREQ(table.Find("SnapTree\\DeleteFail"),
               "Could not delete \"%d\" files & folders \xE4\xB8\xAD\xE6\x96\x87");
  // FindNumber reads the "0x" text as hex into a 64-bit value.
  EXPECT_EQ(table.FindNumber("SnapTree\\FrameColor"), 0xFFC0C0C0LL);
  EXPECT_EQ(table.Find("GPL\\Missing"), nullptr);
  // A key is found only under its section, so a bare key gives nullptr.
  EXPECT_EQ(table.Find("AppName"), nullptr);
  // A text that is not a number gives nullopt rather than zero.
  EXPECT_EQ(table.FindNumber("GPL\\AppName"), std::nullopt);
}

TEST(TextTable, RefusesMalformedTablesWhole) {
  const char* cases[] = {
      R"(<Section name="A"><Text key="k" value="unterminated/></Section>)",
      R"(<Section name="A"><Text key="k" value="&bogus;"/></Section>)",
      R"(<Section name="A"><Text key="k"/></Section>)",
      R"(<Text key="k" value="outside"/>)",
      R"(<Section name="A"><Text key="k" value="v")",
      R"(<Section><Text key="k" value="v"/></Section>)",
      R"(<!-- never closed <Section name="A">)",
  };
  for (const char* xml : cases) {
    TextTable table;
    // Each case starts from a table that parsed, so the check after the failed parse can see that
    // nothing of the old table was lost or replaced.
    ASSERT_TRUE(table.Parse(R"(<Section name="Old"><Text key="k" value="v"/></Section>)"));
    std::string error;
    EXPECT_FALSE(table.Parse(xml, &error)) << xml;
    EXPECT_FALSE(error.empty()) << xml;
    EXPECT_STREQ(table.Find("Old\\k"), "v") << "a failed parse keeps the table it had";
  }
}
