#include "netenginer/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WideText, ConvertsBothWaysWithCjkAndSurrogatePairs) {
  const std::u16string wide = u"相册 photo \U0001F600.jpg";
  const std::string narrow = "相册 photo \U0001F600.jpg";
  int len = static_cast<int>(wide.size());
  ASSERT_EQ(WideToAnsi(wide.data(), len, nullptr, 0), static_cast<int>(narrow.size()));
  std::string out(narrow.size(), '\0');
  EXPECT_EQ(WideToAnsi(wide.data(), len, out.data(), static_cast<int>(out.size())),
            static_cast<int>(narrow.size()));
  EXPECT_EQ(out, narrow);

  int nlen = static_cast<int>(narrow.size());
  ASSERT_EQ(AnsiToWide(narrow.data(), nlen, nullptr, 0), len);
  std::u16string back(wide.size(), u'\0');
  EXPECT_EQ(AnsiToWide(narrow.data(), nlen, back.data(), len), len);
  EXPECT_EQ(back, wide);
}

TEST(WideText, CountsLikeThePlatformCalls) {
  // -1 converts the terminator too and counts it.
  EXPECT_EQ(WideToAnsi(u"ab", -1, nullptr, 0), 3);
  char out[3] = {'x', 'x', 'x'};
  EXPECT_EQ(WideToAnsi(u"ab", -1, out, 3), 3);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(WideToAnsi(u"ab", -1, out, 2), 0);  // too small
  EXPECT_EQ(WideToAnsi(u"ab", 0, out, 3), 0);
  EXPECT_EQ(WideToAnsi(nullptr, 2, out, 3), 0);
  char16_t wout[4];
  EXPECT_EQ(AnsiToWide("é", -1, wout, 4), 2);
  EXPECT_EQ(wout[0], u'é');
  EXPECT_EQ(wout[1], u'\0');
  EXPECT_EQ(AnsiToWide("abc", 3, wout, 2), 0);
}

TEST(WideText, MalformedInputBecomesReplacementCharacters) {
  const struct {
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xE4\xB8", u"a\uFFFD\uFFFD"},          // cut sequence at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE4x", u"\uFFFDx"},
  };
  for (const auto& c : cases) {
    std::u16string out(8, u'\0');
    int n = AnsiToWide(c.narrow.data(), static_cast<int>(c.narrow.size()), out.data(), 8);
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, c.wide) << c.narrow.size();
  }
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  char out[8];
  int n = WideToAnsi(lone, 3, out, 8);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "a\xEF\xBF\xBD" "b");
}

TEST(WideText, LengthCompareAndCopyWorkOnSixteenBitUnits) {
  EXPECT_EQ(WideLength(u""), 0);
  EXPECT_EQ(WideLength(u"相册\U0001F600"), 4);
  EXPECT_EQ(WideCompareN(u"abc", u"abd", 2), 0);
  EXPECT_LT(WideCompareN(u"abc", u"abd", 3), 0);
  EXPECT_GT(WideCompareN(u"\uFFFF", u"a", 1), 0);  // unsigned units
  EXPECT_EQ(WideCompareN(u"ab", u"ab", 10), 0);     // stops at the terminator
  char16_t out[5] = {u'x', u'x', u'x', u'x', u'x'};
  EXPECT_EQ(WideCopyN(out, u"ab", 4), out);
  EXPECT_EQ(std::u16string(out, 5), (std::u16string{u'a', u'b', 0, 0, u'x'}));
  WideCopyN(out, u"wxyz", 2);  // no room for the terminator: none is written
  EXPECT_EQ(std::u16string(out, 3), (std::u16string{u'w', u'x', 0}));
}

}  // namespace
