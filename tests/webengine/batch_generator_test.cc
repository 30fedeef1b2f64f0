/*
 * Tests ExpandBatch, which gives a UrlRule's addresses one per call to a consumer callback. A
 * pattern rule fills its (n*) placeholders from number ranges. A list rule reads
 * whitespace-separated words from a file, through windows that BatchWindowCount counts. The rule
 * carries its own walk state, so a copy of it resumes where the original stopped. A call returns 0
 * once the consumer takes an address, -1 when the walk is exhausted, and kBatchGoOn when a run of
 * refusals hits the per-call bound.
 */
#include "webengine/batch_generator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using tess_test::TempDir;

// Seen holds the taken addresses in order; refuse holds the ones the consumer turns down.
struct Collector {
  std::vector<std::string> seen;
  std::vector<std::string> refuse;  // addresses the consumer says it knows
};

// Returning 0 refuses an address, which is then not recorded. Returning 1 takes it, and that ends
// the current ExpandBatch call.
int Collect(void* context, const char* address) {
  auto* c = static_cast<Collector*>(context);
  for (const std::string& r : c->refuse)
    if (r == address) return 0;
  c->seen.push_back(address);
  return 1;
}

// One range per placeholder. A start above the end walks downward.
struct Range {
  uint32_t width;
  int32_t start, end;
};

UrlRule Pattern(const char* pattern, std::vector<Range> ranges) {
  UrlRule rule{};
  rule.count = static_cast<uint32_t>(ranges.size());
  for (size_t k = 0; k < ranges.size(); ++k) {
    rule.width[k] = ranges[k].width;
    rule.start[k] = ranges[k].start;
    rule.end[k] = ranges[k].end;
  }
  std::strcpy(rule.pattern, pattern);
  // Prepares the walk state. The rule is returned by value with that state inside it.
  ResetBatchRule(&rule);
  return rule;
}

// Every address of a rule, one call each; the call after the last returns -1.
std::vector<std::string> Drain(UrlRule* rule, Collector* c, int limit = 1000) {
  // Each call that returns 0 adds one address, since the collector refuses none. The limit stops
  // an endless walk.
  for (int i = 0; i < limit && ExpandBatch(rule, c, Collect) == 0; ++i) {
  }
  return c->seen;
}

TEST(BatchGeneratorTest, PatternWalks) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    UrlRule rule;
    V addresses;
  } cases[] = {
      {"three digits", Pattern("(1*).jpg", {{2, 1, 3}}), V{"001.jpg", "002.jpg", "003.jpg"}},
      {"inner fastest, outer down", Pattern("p(1*)-(2*)", {{0, 2, 1}, {0, 1, 2}}),
       V{"p2-1", "p2-2", "p1-1", "p1-2"}},
      {"letters", Pattern("x/(1*)", {{8, 65, 67}}), V{"x/A", "x/B", "x/C"}},
      {"width 7 still prints digits", Pattern("(1*)", {{7, 65, 65}}), V{"00000065"}},
      {"no placeholder", Pattern("same", {{0, 1, 2}}), V{"same", "same"}},
      {"one value", Pattern("(1*)", {{1, 7, 7}}), V{"07"}},
      {"negative", Pattern("(1*)", {{2, -1, 1}}), V{"-01", "000", "001"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Collector collector;
    EXPECT_EQ(Drain(&c.rule, &collector), c.addresses);
    // An exhausted rule keeps returning -1.
    EXPECT_EQ(ExpandBatch(&c.rule, &collector, Collect), -1);  // stays exhausted
  }
}

TEST(BatchGeneratorTest, PatternResumesAfterEachAddressAndRecordsItsValues) {
  UrlRule rule = Pattern("(1*)/(2*)", {{0, 1, 2}, {1, 5, 6}});
  Collector c;
  // The first call gives "1/05", since width 1 pads to two digits; the second gives "1/06".
  ASSERT_EQ(ExpandBatch(&rule, &c, Collect), 0);
  ASSERT_EQ(ExpandBatch(&rule, &c, Collect), 0);
  EXPECT_EQ(c.seen.back(), "1/06");
  // Last records the values of the address most recently given.
  EXPECT_EQ(rule.last[0], 1);
  EXPECT_EQ(rule.last[1], 6);
  UrlRule copy = rule;  // the state travels with the rule
  // The copy goes on to the next value of the first range, with the second range back at 5.
  ASSERT_EQ(ExpandBatch(&copy, &c, Collect), 0);
  EXPECT_EQ(c.seen.back(), "2/05");
}

UrlRule ListRule(const std::string& path) {
  UrlRule rule{};
  rule.mode = kRuleModeList;
  // A list rule is not reset first.
  std::snprintf(rule.pattern, sizeof rule.pattern, "file://%s", path.c_str());
  return rule;
}

// The numbers from 1 to n as words.
std::vector<std::string> Counting(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back(std::to_string(i));
  return v;
}

// A list file's text: the words one a line.
std::string Lines(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  return text;
}

// One call skips the refused 1 and 2 and ends on taking 3. The next call refuses 4, finds nothing
// left and returns -1, and the pattern and list rules behave the same way.
TEST(BatchGeneratorTest, RefusedAddressesAreSkippedWithinOneCall) {
  TempDir dir;
  struct Case {
    const char* what;
    UrlRule rule;
  } cases[] = {
      {"pattern", Pattern("(1*)", {{0, 1, 4}})},
      {"list", ListRule(dir.Write("l", Lines(Counting(4))).string())},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    Collector c;
    c.refuse = {"1", "2"};
    ASSERT_EQ(ExpandBatch(&k.rule, &c, Collect), 0);
    EXPECT_EQ(c.seen, std::vector<std::string>{"3"});
    c.refuse = {"4"};
    EXPECT_EQ(ExpandBatch(&k.rule, &c, Collect), -1);
    EXPECT_EQ(c.seen, std::vector<std::string>{"3"});
  }
}

// Refuses every address and keeps them all, in order.
int RefuseAll(void* context, const char* address) {
  // Records each address and takes none.
  static_cast<std::vector<std::string>*>(context)->push_back(address);
  return 0;
}

// When every address is refused, each call stops after exactly kBatchRefusalsPerCall refusals with
// kBatchGoOn. The next call goes on at the following address, and the last call refuses what is
// left and returns -1.
TEST(BatchGeneratorTest, ALongRunOfRefusalsIsWalkedInBoundedCallsThatGoOnWhereTheLastStopped) {
  TempDir dir;
  struct Case {
    const char* what;
    UrlRule rule;
    std::vector<std::string> (*all)();
  } cases[] = {
      {"one range", Pattern("(1*)", {{0, 1, 3 * kBatchRefusalsPerCall + 5}}),
       [] { return Counting(3 * kBatchRefusalsPerCall + 5); }},
      // The bound falls inside the inner range; the outer one must not move on early.
      {"two ranges", Pattern("(1*)-(2*)", {{0, 3, 1}, {0, 1, kBatchRefusalsPerCall / 2 + 3}}),
       [] {
         std::vector<std::string> v;
         for (int a = 3; a >= 1; --a)
           for (int b = 1; b <= kBatchRefusalsPerCall / 2 + 3; ++b)
             v.push_back(std::to_string(a) + "-" + std::to_string(b));
         return v;
       }},
      {"list", ListRule(dir.Write("l", Lines(Counting(3 * kBatchRefusalsPerCall + 5))).string()),
       [] { return Counting(3 * kBatchRefusalsPerCall + 5); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> all = c.all();
    std::vector<std::string> refused;
    int calls = 0;
    int rc;
    while ((rc = ExpandBatch(&c.rule, &refused, RefuseAll)) == kBatchGoOn) {
      ++calls;
      // Refusals add up across calls with nothing lost or repeated.
      ASSERT_EQ(refused.size(), static_cast<size_t>(calls) * kBatchRefusalsPerCall);
    }
    EXPECT_EQ(rc, -1);
    // Only full runs of refusals end in kBatchGoOn. For 3k + 5 addresses that is three calls, and
    // the fourth call refuses the last 5.
    EXPECT_EQ(calls, static_cast<int>(all.size()) / kBatchRefusalsPerCall);
    EXPECT_EQ(refused, all);
  }
  // An address taken after refusals ends the call as before, and the next one counts afresh.
  UrlRule rule = Pattern("(1*)", {{0, 1, 2 * kBatchRefusalsPerCall - 1}});
  Collector c;
  for (int i = 1; i < kBatchRefusalsPerCall; ++i) c.refuse.push_back(std::to_string(i));
  // With 2k - 1 values, the first call refuses 1 to k - 1 and takes k.
  ASSERT_EQ(ExpandBatch(&rule, &c, Collect), 0);
  EXPECT_EQ(c.seen, std::vector<std::string>{std::to_string(kBatchRefusalsPerCall)});
  std::vector<std::string> refused;
  // The count starts again from zero, so the k - 1 refusals that remain are under the bound and
  // the call returns -1, not kBatchGoOn.
  EXPECT_EQ(ExpandBatch(&rule, &refused, RefuseAll), -1);
  EXPECT_EQ(refused.size(), static_cast<size_t>(kBatchRefusalsPerCall - 1));
}

// The unusable rules are: no ranges, a count of 6 when five ranges are filled, a range reaching
// the largest int32_t, a range starting at the smallest int32_t, and mode 2. Each returns -1 at
// once and never calls the consumer.
TEST(BatchGeneratorTest, UnusableRulesYieldNothing) {
  Collector c;
  UrlRule none = Pattern("(1*)", {});
  UrlRule six = Pattern("(1*)", {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}});
  six.count = 6;
  UrlRule edge = Pattern("(1*)", {{0, 2147483646, 2147483647}});
  UrlRule low = Pattern("(1*)", {{0, -2147483647 - 1, 0}});
  UrlRule mode = Pattern("(1*)", {{0, 1, 2}});
  mode.mode = 2;
  for (UrlRule* rule : {&none, &six, &edge, &low, &mode}) EXPECT_EQ(ExpandBatch(rule, &c, Collect), -1);
  EXPECT_TRUE(c.seen.empty());
}

TEST(BatchGeneratorTest, ListWalkHandsOutWordsAndReleasesItsWindow) {
  TempDir dir;
  // Leading spaces, CRLF, a tab, a trailing space and a blank line all separate words.
  const auto path = dir.Write("list.txt", "  http://a/1.jpg\r\nhttp://a/2.jpg\thttp://a/3.jpg \n\n");
  UrlRule rule = ListRule(path.string());
  const size_t before = BatchWindowCount();
  Collector c;
  ASSERT_EQ(ExpandBatch(&rule, &c, Collect), 0);
  // The first call opens one window. The window is released once the walk ends, and tokens counts
  // the three words.
  EXPECT_EQ(BatchWindowCount(), before + 1);
  EXPECT_EQ(Drain(&rule, &c), (std::vector<std::string>{"http://a/1.jpg", "http://a/2.jpg", "http://a/3.jpg"}));
  EXPECT_EQ(rule.tokens, 3u);
  EXPECT_EQ(BatchWindowCount(), before);
  EXPECT_EQ(ExpandBatch(&rule, &c, Collect), -1);
}

TEST(BatchGeneratorTest, MissingOrEmptyListYieldsNothing) {
  TempDir dir;
  const size_t before = BatchWindowCount();
  for (const std::string& path : {(dir.path() / "none").string(), dir.Write("empty", "").string(),
                                  dir.Write("blank", " \r\n\t\n").string()}) {
    UrlRule rule = ListRule(path);
    Collector c;
    EXPECT_EQ(ExpandBatch(&rule, &c, Collect), -1) << path;
    EXPECT_EQ(ExpandBatch(&rule, &c, Collect), -1) << path;
  }
  EXPECT_EQ(BatchWindowCount(), before);
}

TEST(BatchGeneratorTest, LargeListIsReadInWindowsWithoutSplittingWords) {
  // Words of 9 characters and a newline: the first window's edge falls inside a word.
  std::string text;
  std::vector<std::string> words;
  for (int i = 0; text.size() < kBatchWindowBytes + 5000; ++i) {
    char w[16];
    std::snprintf(w, sizeof w, "w%08d", i);
    words.push_back(w);
    text += w;
    text += '\n';
  }
  // Each word is 9 characters plus a newline, 10 bytes in all. Since the window size is not a
  // multiple of 10, the window edge falls inside a word, yet every word comes out whole and in
  // order.
  ASSERT_NE(kBatchWindowBytes % 10, 0u);
  TempDir dir;
  UrlRule rule = ListRule(dir.Write("big", text).string());
  Collector c;
  EXPECT_EQ(Drain(&rule, &c, 1 << 20), words);
}

TEST(BatchGeneratorTest, InterleavedListWalksKeepTheirOwnWindows) {
  // A preview and a running search walk lists at the same time; neither sees the other's words.
  TempDir dir;
  // The calls alternate a1, b1, a2, b2, then preview's -1, then a3, so each rule keeps its own
  // place.
  UrlRule search = ListRule(dir.Write("a", "a1 a2 a3").string());
  UrlRule preview = ListRule(dir.Write("b", "b1 b2").string());
  Collector s, p;
  ASSERT_EQ(ExpandBatch(&search, &s, Collect), 0);
  ASSERT_EQ(ExpandBatch(&preview, &p, Collect), 0);
  ASSERT_EQ(ExpandBatch(&search, &s, Collect), 0);
  ASSERT_EQ(ExpandBatch(&preview, &p, Collect), 0);
  EXPECT_EQ(ExpandBatch(&preview, &p, Collect), -1);
  ASSERT_EQ(ExpandBatch(&search, &s, Collect), 0);
  EXPECT_EQ(s.seen, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(p.seen, (std::vector<std::string>{"b1", "b2"}));
  // The search walk has not returned -1 yet, so its window is still open.
  ReleaseBatchWindow(&search);
}

// A token holds at most 311 characters. For example, 312 x's give 311 x's and then "x", and 315
// give 311 and "xxxx".
TEST(BatchGeneratorTest, LongWordsContinueInTheNextToken) {
  struct Case {
    size_t length;
    std::vector<std::string> tokens;
  } cases[] = {
      {311, {std::string(311, 'x')}},
      {312, {std::string(311, 'x'), "x"}},
      {315, {std::string(311, 'x'), "xxxx"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    UrlRule rule = ListRule(dir.Write("l", std::string(c.length, 'x')).string());
    Collector seen;
    EXPECT_EQ(Drain(&rule, &seen), c.tokens) << c.length;
  }
}

// A window of 0x7FFFE bytes without a line end goes whole, so a word longer than it is split at
// the window's edge as well as every 311 characters.
TEST(BatchGeneratorTest, AWindowWithoutALineEndEndsAWordAtItsLastByte) {
  TempDir dir;
  UrlRule rule = ListRule(dir.Write("l", std::string(0x7FFFE + 100, 'x')).string());
  Collector c;
  std::vector<size_t> lengths;
  for (const std::string& token : Drain(&rule, &c, 1 << 20)) lengths.push_back(token.size());
  // The first window gives whole 311-character tokens and then its remainder; the last 100 bytes
  // form a token of their own.
  std::vector<size_t> expected(0x7FFFE / 311, 311);
  expected.push_back(0x7FFFE % 311);
  expected.push_back(100);
  EXPECT_EQ(lengths, expected);
}

}  // namespace
