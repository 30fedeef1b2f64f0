/*
 * Checks the fixed-size task record helpers and the engine code tables. A forum payload is filled
 * whole or not at all, and text fields refuse anything that would be cut. Job kinds map to their
 * pool and priority, and only tabled codes count as reports.
 */
#include "webengine/task_record.h"

#include <gtest/gtest.h>

#include <string>

#include "webengine/engine_codes.h"

namespace {

TEST(TaskRecordTest, ForumPayloadHoldsMarkLengthUrlAndHtml) {
  TaskPayload payload;
  // Filling every byte with 0x55 first makes the later zero checks prove that the fill clears the
  // bytes it does not write.
  std::memset(payload.bytes, 0x55, sizeof payload.bytes);
  ASSERT_TRUE(FillForumPayload(&payload, "http://f.example/t1", "<b>x</b>"));
  EXPECT_EQ(PayloadMark(payload), kForumPayloadMark);
  EXPECT_EQ(payload.rule.magic_length, -1);
  // The text is the URL, a NUL, the "<>" separator, the HTML and a closing NUL, so it takes the
  // two lengths plus 4 bytes.
  const std::string expected = std::string("http://f.example/t1") + '\0' + "<><b>x</b>" + '\0';
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.bytes + 92), expected.size()), expected);
  EXPECT_EQ(payload.bytes[4], 0);  // the rest is cleared
  EXPECT_EQ(payload.bytes[kPayloadBytes - 1], 0);
}

TEST(TaskRecordTest, ForumPayloadThatDoesNotFitLeavesThePayloadAlone) {
  TaskPayload payload{};
  payload.words[1] = 7;
  const std::string url(200, 'u');
  // With 412 bytes of room, 200 + 208 + 4 = 412 fits exactly, and one more HTML byte in the next
  // call goes over by one.
  EXPECT_TRUE(FillForumPayload(&payload, url, std::string(412 - 200 - 4, 'h')));
  // Set again because the successful fill above cleared it.
  payload.words[1] = 7;
  EXPECT_FALSE(FillForumPayload(&payload, url, std::string(412 - 200 - 3, 'h')));
  EXPECT_EQ(payload.words[1], 7u);
}

TEST(TaskRecordTest, TextFieldsTakeOnlyWhatFitsWhole) {
  TaskRecord task{};
  const std::string password(kLoginFieldBytes - 1, 'p');
  EXPECT_TRUE(SetTextField(task.password, password));
  EXPECT_EQ(std::string(task.password), password);
  EXPECT_FALSE(SetTextField(task.password, password + "x"));
  EXPECT_EQ(std::string(task.password), password);  // never cut
  EXPECT_FALSE(SetTextField(task.certificate_copy, std::string(64, 'c')));
  // An embedded NUL would cut the C string short, so the whole value is refused.
  EXPECT_FALSE(SetTextField(task.user, std::string_view("a\0b", 3)));
}

TEST(EngineCodesTest, JobKindsPickTheirPoolAndPriority) {
  struct Case {
    uint32_t kind;
    bool visited;
    JobPool pool;
    int priority;
  } cases[] = {
      {_JOB_STARTPAGE, false, JobPool::search, 5},
      {_JOB_INDEXPAGE, false, JobPool::search, 6},
      {_JOB_INDEXPAGE | 3, true, JobPool::search, 5},
      {_JOB_CONTENTPAGE, false, JobPool::search, 8},
      {_JOB_CONTENTPAGE | 1, false, JobPool::search, 7},
      {_JOB_CONTENTPAGE | 1, true, JobPool::search, 4},
      {_JOB_DOWNLOAD | 1, false, JobPool::search, 9},
      {_JOB_LOGIN, false, JobPool::login, 10},
      {0x18880000, false, JobPool::none, 0},
  };
  // A visited page ranks lower, and the low bits shift the rank: a content page goes from 8 to 7
  // with |1, and to 4 once visited.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(JobPoolOf(c.kind), c.pool);
    EXPECT_EQ(JobPriorityOf(c.kind, c.visited), c.priority);
  }
}

TEST(EngineCodesTest, OnlyTabledCodesAreReports) {
  EXPECT_TRUE(IsReportCode(_DOWNLOAD_TEXT));
  EXPECT_TRUE(IsReportCode(_PAUSED_TEXT));
  EXPECT_FALSE(IsReportCode(0xE2000012));
  EXPECT_TRUE(IsReportCode(_DUMP_FILE));
  EXPECT_FALSE(IsReportCode(0xE2000014));
  EXPECT_TRUE(IsReportCode(_SEARCH_FINISHED));
  EXPECT_FALSE(IsReportCode(0xE3000003));
  EXPECT_FALSE(IsReportCode(addService));
}

}  // namespace
