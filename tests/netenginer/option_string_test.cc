/*
 * Tests the option-string reader and writer, where items have the form name=(value) and sit end to
 * end. GetOption finds the first occurrence of a name, requires =( right after it and a closing
 * parenthesis, and can split the value at commas into at most a given number of parts. Its result
 * stays valid for the calling thread. AppendOption adds items in the same form and refuses names
 * or values that would change how the text reads back, leaving the text untouched.
 */
#include "netenginer/option_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(GetOption, ReadsTheFirstOccurrenceOfTheName) {
  const struct {
    const char* text;
    const char* name;
    const char* want;  // null: not found
  } cases[] = {
      {"size=(10,20)tag=(*.jpg)", "size", "10,20"},
      {"size=(10,20)tag=(*.jpg)", "tag", "*.jpg"},
      {"size=()", "size", ""},
      {"size=(10", "size", nullptr},              // no closing parenthesis
      {"filesize=(1)size=(2)", "size", "1"},      // first occurrence is inside filesize
      {"sizes=(1)size=(2)", "size", nullptr},     // first occurrence is not followed by =(
      {"recursive=(1)", "dir", nullptr},
      {"dir=[x]", "dir", nullptr},
      {"dir(x)", "dir", nullptr},
      {"tag=(a)dir", "dir", nullptr},             // name at the very end: nothing read beyond
      {"tag=(a)dir=", "dir", nullptr},
      {"", "dir", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.name);
    // Copies without slack, so reading past the end trips the address sanitizer.
    std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
    // Passing null for the values and the count asks only for the whole value text.
    const char* got = GetOption(text.data(), c.name, nullptr, nullptr);
    if (!c.want)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_STREQ(got, c.want);
  }
  // A null text or a null name gives no result.
  EXPECT_EQ(GetOption(nullptr, "size", nullptr, nullptr), nullptr);
  EXPECT_EQ(GetOption("size=(1)", nullptr, nullptr, nullptr), nullptr);
}

TEST(GetOption, SplitsValuesUpToTheCount) {
  const struct {
    const char* text;
    int count_in;
    int count_out;
    std::vector<std::string> values;
  } cases[] = {
      {"size=(10,20)tag=(*.jpg)", 2, 2, {"10", "20"}},
      {"size=(10,20)tag=(*.jpg)", 1, 1, {"10"}},
      {"size=(10,20)tag=(*.jpg)", 5, 2, {"10", "20"}},
      {"size=(10,,30)", 3, 3, {"10", "", "30"}},
      {"size=()", 3, 1, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " count " + std::to_string(c.count_in));
    // Five slots cover the largest count asked for.
    const char* values[5] = {};
    int count = c.count_in;
    const char* got = GetOption(c.text, "size", values, &count);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(count, c.count_out);
    // When splitting is asked for, the returned text is the first value alone.
    EXPECT_STREQ(got, c.values[0].c_str());
    for (int k = 0; k < count; ++k) EXPECT_EQ(values[k], c.values[k]);
  }
  // A count of 0 leaves the value text whole.
  const char* values[1] = {};
  int count = 0;
  EXPECT_STREQ(GetOption("size=(1,2)", "size", values, &count), "1,2");
  EXPECT_EQ(count, 0);
}

TEST(GetOption, LongValuesAreReadWhole) {
  std::string value(2000, 'v');
  std::string text = "dir=(" + value + ")x=(1)";
  // A 2000-byte value comes back whole, without the item that follows it.
  EXPECT_EQ(GetOption(text.c_str(), "dir", nullptr, nullptr), value);
}

// Two threads read different values over and over and yield between the call and the check, so a
// result shared across threads would show up as a wrong count.
TEST(GetOption, EachThreadKeepsItsOwnResult) {
  auto run = [](const char* text, const char* want, int* wrong) {
    for (int k = 0; k < 5000; ++k) {
      const char* got = GetOption(text, "v", nullptr, nullptr);
      std::this_thread::yield();
      if (!got || std::strcmp(got, want) != 0) ++*wrong;
    }
  };
  int wrong_a = 0, wrong_b = 0;
  std::thread a(run, "v=(alpha)", "alpha", &wrong_a);
  std::thread b(run, "v=(a much longer value for the other thread)",
                "a much longer value for the other thread", &wrong_b);
  a.join();
  b.join();
  EXPECT_EQ(wrong_a, 0);
  EXPECT_EQ(wrong_b, 0);
}

TEST(AppendOption, WritesItemsThatReadBack) {
  std::string text;
  // A list of values is joined with commas inside one pair of parentheses.
  ASSERT_TRUE(AppendOption(&text, "size", {"10", "20"}));
  ASSERT_TRUE(AppendOption(&text, "tag", "*.jpg"));
  ASSERT_TRUE(AppendOption(&text, "dir", ""));
  EXPECT_EQ(text, "size=(10,20)tag=(*.jpg)dir=()");
  const char* values[2];
  int count = 2;
  // Reading back splits the joined list into its two values again.
  GetOption(text.c_str(), "size", values, &count);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(values[1], "20");
  EXPECT_STREQ(GetOption(text.c_str(), "tag", nullptr, nullptr), "*.jpg");
}

TEST(AppendOption, RefusesValuesThatWouldChangeTheReading) {
  // A user text such as a folder pattern must not end the item early, add a value or plant
  // an item of its own.
  for (const char* bad : {"a)b", "a(b", "x,y", "dir=(/etc)", "="}) {
    std::string text = "usr=(u)";
    EXPECT_FALSE(AppendOption(&text, "pwd", bad)) << bad;
    // A list is refused if any one value is bad, and nothing of it is written.
    EXPECT_FALSE(AppendOption(&text, "pwd", {"ok", bad})) << bad;
    EXPECT_EQ(text, "usr=(u)");
  }
  std::string text;
  // An empty name, or a name holding =(, is refused as well.
  EXPECT_FALSE(AppendOption(&text, "", "1"));
  EXPECT_FALSE(AppendOption(&text, "a=(", "1"));
  EXPECT_TRUE(text.empty());
  // Spaces, slashes, a colon and dots are accepted in a value; a parenthesis is not.
  EXPECT_TRUE(OptionValueIsSafe("C:/photos/2024 summer.jpg"));
  EXPECT_FALSE(OptionValueIsSafe("f(1).jpg"));
}

}  // namespace
