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

// Each cut is taken twice: from the whole text, and from only its first `max` bytes in a block
// of exactly that size, as a caller whose formatted line filled its buffer has it (the address
// sanitizer stops a read past them).
TEST(WideText, CutsOnCharacterBoundaries) {
  // a | é (2 bytes) | € (3) | 😀 (4) | b
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";
  struct Case {
    std::string text;
    size_t max;
    size_t expected;
  };
  const Case cases[] = {
      {mixed, 0, 0},
      {mixed, 1, 1},     // before é
      {mixed, 2, 1},     // inside é
      {mixed, 3, 3},     // after é, before €
      {mixed, 4, 3},     // € after its lead
      {mixed, 5, 3},     // € one byte short
      {mixed, 6, 6},     // after €
      {mixed, 7, 6},     // 😀 after its lead
      {mixed, 8, 6},
      {mixed, 9, 6},     // 😀 one byte short: two continuation bytes back to the lead
      {mixed, 10, 10},   // after 😀
      {mixed, 11, 11},   // the whole text
      {mixed, 12, 11},   // more room than text
      {"", 0, 0},
      {"\xFF\xFE" "ab", 1, 1},             // 0xFF and 0xFE start nothing: bytes of their own
      {"\xF8\x80\x80\x80\x80" "b", 3, 3},  // nor does 0xF8: there are no five-byte characters
      {"\x80\x80" "a", 1, 1},              // stray continuation bytes at the start
      {"a\x80\x80" "b", 2, 2},             // ... and after a plain byte
      {"\xC3\xA9\x80" "b", 3, 3},          // ... and after a whole character
      {"\xE2\x82" "b", 2, 0},              // an unfinished lead goes with the cut
      {"a\xE2\x82", 3, 3},                 // a text that fits is kept whole as it is
      {"a\xE2\x82", 4, 3},
      {"\xC0\x80" "b", 1, 1},              // 0xC0 and 0xC1 start only overlong forms: no lead
      {"\xF5\x80\x80\x80", 2, 2},          // nor do 0xF5 to 0xF7, beyond U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8CutLength(c.text.data(), c.text.size(), c.max), c.expected)
        << "whole text, max " << c.max << " of " << c.text.size();
    if (c.max >= c.text.size()) continue;
    const std::vector<char> blind(c.text.data(), c.text.data() + c.max);
    EXPECT_EQ(Utf8CutLength(blind.data(), c.text.size(), c.max), c.expected)
        << "blind cut, max " << c.max << " of " << c.text.size();
  }
}

// The one decoder every reader of UTF-8 uses: each character on both sides of the edges of its
// form, and the malformed sequences, which give up their first byte alone.
TEST(WideText, DecodesEachFormAndRefusesOverlongAndOutOfRangeOnes) {
  struct Case {
    std::string bytes;
    bool ok;
    char32_t code;  // when ok
    size_t taken;   // bytes moved past
  } cases[] = {
      {"A", true, 0x41, 1},
      {"\x7F", true, 0x7F, 1},
      {"\xC2\x80", true, 0x80, 2},            // the first of two bytes
      {"\xC1\xBF", false, 0, 1},              // 0x7F in two: overlong
      {"\xC0\xAF", false, 0, 1},              // '/' in two
      {"\xDF\xBF", true, 0x7FF, 2},
      {"\xE0\xA0\x80", true, 0x800, 3},        // the first of three
      {"\xE0\x9F\xBF", false, 0, 1},          // 0x7FF in three: overlong
      {"\xED\x9F\xBF", true, 0xD7FF, 3},
      {"\xED\xA0\x80", false, 0, 1},          // a surrogate
      {"\xEF\xBF\xBF", true, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", true, 0x10000, 4},  // the first of four
      {"\xF0\x8F\xBF\xBF", false, 0, 1},      // 0xFFFF in four: overlong
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
      {"\xF4\x90\x80\x80", false, 0, 1},      // past U+10FFFF
      {"\xF5\x80\x80\x80", false, 0, 1},
      {"\x80", false, 0, 1},                    // a stray continuation
      {"\xE2\x82", false, 0, 1},               // cut short
      {"\xE2\x28\xA1", false, 0, 1},           // a bad continuation
  };
  const std::pair<unsigned char, size_t> leads[] = {{0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC1, 1}, {0xC2, 2},
                                                    {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4},
                                                    {0xF5, 1}, {0xFF, 1}};
  for (const auto& [lead, length] : leads) EXPECT_EQ(Utf8LeadLength(lead), length) << int{lead};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    size_t at = 0;
    char32_t code = 0xDEAD;
    EXPECT_EQ(DecodeUtf8(c.bytes.data(), c.bytes.size(), &at, &code), c.ok);
    EXPECT_EQ(at, c.taken);
    if (c.ok) {
      EXPECT_EQ(code, c.code);
    }
  }
}

}  // namespace
