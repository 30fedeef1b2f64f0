/*
 * Checks what WebjobService gives every job, using WebGetJobService as the concrete job. Covered
 * are consecutive serials, retry waits seeded from the wall-clock second, the URL limits, and how
 * long URLs are cut in text lines and records. A job also ends at once in a network mode that has
 * no client. Separately, the WebjobSpeedDetecter singleton's sampling is traced on a fake clock.
 */
#include "webengine/webjob_service.h"

#include "job_fixture.h"
#include "support/fake_clock.h"
#include "webengine/webget_job.h"
#include "webengine/webjob_speed.h"

namespace {

class WebjobServiceTest : public tess_test::JobTest {};

// The waits are drawn from a generator seeded with the time in seconds as each job is made.
TEST_F(WebjobServiceTest, JobsBuiltInTheSameSecondOnOneThreadDrawTheSameWaits) {
  // Jobs a and b are made in the same fixed second, c one second later.
  clock_.FixWallSeconds(1704067200);
  WebGetJobService a(&messenger_, "http://h/a", kNoLogin, kNoLogin, _JOB_INDEXPAGE, "");
  WebGetJobService b(&messenger_, "http://h/b", kNoLogin, kNoLogin, _JOB_INDEXPAGE, "");
  clock_.FixWallSeconds(1704067201);
  WebGetJobService c(&messenger_, "http://h/c", kNoLogin, kNoLogin, _JOB_INDEXPAGE, "");
  EXPECT_EQ(b.serial(), a.serial() + 1);
  EXPECT_EQ(c.serial(), b.serial() + 1);
  bool all_same_as_next_second = true;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(a.wait(i), b.wait(i)) << i;
    all_same_as_next_second = all_same_as_next_second && a.wait(i) == c.wait(i);
    EXPECT_GE(a.wait(i), 1250u);
    EXPECT_LE(a.wait(i), 3249u);
  }
  // Only a difference somewhere in the ten waits is required, since single draws from two seeds
  // may match.
  EXPECT_FALSE(all_same_as_next_second) << "the next second seeds other waits";
}

TEST_F(WebjobServiceTest, AModeWithoutAClientEndsTheJobWithoutWaiting) {
  // With this mode the job has no client to fetch with, so it ends with ok 0 and no waits.
  SetNetMode(77, 0);
  auto job = std::make_shared<WebGetJobService>(&messenger_, "http://h/a", kNoLogin, kNoLogin,
                                                _JOB_INDEXPAGE, "");
  RunOnThread(job);
  EXPECT_TRUE(clock_.waits().empty());
  EXPECT_EQ(messenger_.of(_SEARCHING_END).at(0).record.ok, 0u);
}

// A job takes every URL the web client can send; the records keep a cut copy beside the
// whole URL.
TEST_F(WebjobServiceTest, TextLinesAndRecordsCutLongUrlsOnCharacterBoundaries) {
  std::string url = "http://h/";
  while (url.size() < 400) url += "图";
  EXPECT_TRUE(JobUrlAcceptable(url));
  EXPECT_FALSE(JobUrlAcceptable(""));
  EXPECT_TRUE(JobUrlAcceptable(std::string(kJobUrlLongest, 'u')));
  EXPECT_FALSE(JobUrlAcceptable(std::string(kJobUrlLongest + 1, 'u')));
  SetNetMode(77, 0);
  RunOnThread(std::make_shared<WebGetJobService>(&messenger_, url.c_str(), kNoLogin, kNoLogin,
                                                 _JOB_INDEXPAGE, ""));
  auto valid_prefix = [&](const std::string& text, const std::string& whole) {
    EXPECT_EQ(whole.compare(0, text.size(), text), 0);
    EXPECT_EQ((text.size() - 9) % 3, 0u) << "cut inside a character";
  };
  std::string shown = messenger_.of(_SEARCHING_END).at(0).record.url;
  EXPECT_LT(shown.size(), kJobUrlBytes);
  valid_prefix(shown, url);
  EXPECT_EQ(messenger_.of(_SEARCHING_END).at(0).whole_url, url);
  std::string beg = messenger_.texts().at(0);
  EXPECT_LT(beg.size(), kReportTextBytes);
  EXPECT_EQ(beg.rfind("Beg Html : http://h/", 0), 0u);
  // The URL part of the Beg line must also end on a whole character.
  EXPECT_EQ((beg.size() - std::string("Beg Html : http://h/").size()) % 3, 0u);
}

// A text line holds 319 bytes and a record's URL 319 characters; longer ones end there.
TEST_F(WebjobServiceTest, LongAsciiUrlsAreCutToThreeHundredNineteenBytes) {
  // 9 + 391 = 400 bytes, so both the Beg line (11 + 400 bytes) and the record URL end at their
  // first 319 bytes.
  const std::string url = "http://h/" + std::string(391, 'a');
  SetNetMode(77, 0);
  RunOnThread(std::make_shared<WebGetJobService>(&messenger_, url.c_str(), kNoLogin, kNoLogin,
                                                 _JOB_INDEXPAGE, ""));
  EXPECT_EQ(messenger_.texts().at(0), ("Beg Html : " + url).substr(0, 319));
  EXPECT_EQ(std::string(messenger_.of(_SEARCHING_END).at(0).record.url), url.substr(0, 319));
}

TEST(WebjobSpeedDetecter, SamplesAtMostEveryHalfSecondOverTheLastFive) {
  tess_test::ScopedFakeClock clock;
  // The meter is one process-wide instance, so it is reset before use and again at the end for
  // later tests.
  WebjobSpeedDetecter* meter = WebjobSpeedDetecter::instance();
  meter->reset();
  meter->add(1000);
  // A negative amount leaves the total at 1000.
  meter->add(-5);
  std::uint64_t total = 0;
  EXPECT_FLOAT_EQ(meter->rate(&total), 1000.0f);  // the first sample is the total itself
  EXPECT_EQ(total, 1000u);
  meter->add(4000);
  clock.Advance(499);
  total = 0;
  EXPECT_FLOAT_EQ(meter->rate(&total), 1000.0f);
  EXPECT_EQ(total, 0u) << "no second sample within 500 ms";
  clock.Advance(1);  // exactly 500 ms after the first sample
  // The rate is bytes per millisecond between the oldest kept sample and the newest: (5000 - 1000)
  // / 500 = 8.
  EXPECT_FLOAT_EQ(meter->rate(&total), 8.0f);
  EXPECT_EQ(total, 5000u);
  for (int i = 0; i < 5; ++i) {
    clock.Advance(1000);
    meter->add(2000);
    meter->rate(nullptr);
  }
  // Five samples kept: the oldest is 4000 ms back and 8000 bytes lower.
  EXPECT_FLOAT_EQ(meter->rate(nullptr), 2.0f);
  meter->reset();
}

}  // namespace
