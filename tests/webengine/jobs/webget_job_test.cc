/*
 * Drives WebGetJobService against scripted local HTTP servers, a closed port, a temp folder and
 * malformed addresses, running each job to its end on a thread. Each test then judges the job by
 * what it left behind: the requests the server saw, the waits the skipping clock recorded, and the
 * text lines and records sent through the recording messenger. Those lines include the Beg and End
 * lines, the Waitting countdown and the fault lines. Cases are looped under SCOPED_TRACE and the
 * messenger is cleared between them, because End() reads only the first end record.
 */
#include "webengine/webget_job.h"


#include <atomic>

#include "job_fixture.h"
#include "support/http_replies.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace {

using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

class WebGetJobTest : public tess_test::JobTest {
 protected:
  std::shared_ptr<WebGetJobService> Job(const std::string& url) {
    return std::make_shared<WebGetJobService>(&messenger_, url.c_str(), kNoLogin, kNoLogin,
                                              _JOB_INDEXPAGE | 3, "");
  }
  // at(0) makes a job that sent no end record fail the test; with reports left from an earlier run
  // it would read that run's record instead.
  tess_test::JobReport End() { return messenger_.of(_SEARCHING_END).at(0); }
};

// A body of n bytes cycling A to Z, so a truncated page is a prefix of the whole one; for example
// Page(28) ends in "AB".
std::string Page(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
  return s;
}

// A negative length omits Content-Length, so the body runs until the server closes; Head(-1) is
// just the status line and a blank line.
std::string Head(long stated) {
  std::string h = "HTTP/1.0 200 OK\r\n";
  if (stated >= 0) h += "Content-Length: " + std::to_string(stated) + "\r\n";
  return h + "\r\n";
}

// The expected request count shows the path taken: one request for a page accepted or given up at
// once, eight for a retried one. A whole page passes at any size from 1 byte up. 9500 of 10000
// stated bytes fails without a second request, while 5000 of 10000 or an empty body is fetched
// eight times.
TEST_F(WebGetJobTest, EachResponseIsJudgedByItsLength) {
  struct Case {
    const char* name;
    long stated;  // -1: no Content-Length
    std::size_t body;
    std::size_t requests;
    std::uint32_t ok;
    bool fault_text;
  } cases[] = {
      {"a whole page of 200 bytes: fetched once", 200, 200, 1, 1, false},
      {"a whole page of one byte: fetched once", 1, 1, 1, 1, false},
      {"a whole page of 2047 bytes: fetched once", 2047, 2047, 1, 1, false},
      {"a whole page of 2048 bytes: fetched once", 2048, 2048, 1, 1, false},
      {"a short page without a stated length: fetched once", -1, 200, 1, 1, false},
      {"no stated length, long enough", -1, 3000, 1, 1, false},
      {"near miss is not fetched again", 10000, 9500, 1, 0, true},
      {"far miss is retried", 10000, 5000, 8, 0, true},
      {"empty answer is retried", -1, 0, 8, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_.clear();
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      w.Send(Head(c.stated) + Page(c.body));
    });
    auto job = Job(server.Url("/list.html"));
    RunOnThread(job);
    EXPECT_EQ(server.requests().size(), c.requests);
    tess_test::JobReport end = End();
    EXPECT_EQ(end.record.ok, c.ok);
    EXPECT_EQ(end.record.size, c.body);
    EXPECT_EQ(end.data, Page(c.body));
    EXPECT_EQ(end.headers.rfind("HTTP/1.0 200", 0), 0u);
    std::vector<std::string> texts = messenger_.texts();
    EXPECT_EQ(texts.front(), "Beg Html : " + server.Url("/list.html"));
    // The End line carries the byte count received even for a failed fetch, for example "End Html
    // : 9500 " and the address.
    EXPECT_EQ(texts.back(), "End Html : " + std::to_string(c.body) + " " + server.Url("/list.html"));
    // The fault line is logged once per attempt, so eight times for a retried case.
    EXPECT_EQ(Count(texts, "FaultGet File: Data "), c.fault_text ? static_cast<int>(c.requests) : 0);
    EXPECT_EQ(Count(texts, "Retry Success: Data "), 0);
    // Eight requests pair with eight Waitting lines, one after each attempt.
    EXPECT_EQ(Count(texts, "Waitting["), c.requests == 8 ? 8 : 0);
    EXPECT_EQ(messenger_.reports().front().code, _SEARCHING_BEG);
    // The begin and end records of one job carry the same serial.
    EXPECT_EQ(messenger_.of(_SEARCHING_BEG).at(0).record.serial, end.record.serial);
  }
}

// A free loopback port refuses every connect. The job still makes its eight attempts, each
// followed by a wait that the skipping clock records instead of sleeping.
TEST_F(WebGetJobTest, EveryFailedConnectIsFollowedByAWaitThatCountsDown) {
  auto job = Job("http://127.0.0.1:" + std::to_string(tess_test::FreeLoopbackPort()) + "/");
  RunOnThread(job);
  std::vector<std::string> texts = messenger_.texts();
  ASSERT_EQ(Count(texts, "Waitting["), 8);
  // Why is said once, in the job's first failure; the attempts go on.
  EXPECT_EQ(texts[1], "Cannot connect (connection refused): " + job->url());
  EXPECT_EQ(Count(texts, "Cannot connect"), 1);
  std::vector<std::uint64_t> waits = clock_.waits();
  ASSERT_EQ(waits.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    // The retry number counts down from 7 to 0, so the i-th wait is the job's wait(7 - i). It lies
    // in 1250..3249 ms, and the clock must have been asked for exactly that value.
    std::uint32_t w = job->wait(7 - i);
    EXPECT_GE(w, 1250u);
    EXPECT_LE(w, 3249u);
    EXPECT_EQ(waits[i], w);
    // texts[0] is the Beg line and texts[1] the single Cannot connect line, so the wait lines
    // start at index 2.
    EXPECT_EQ(texts[2 + i], "Waitting[" + std::to_string(w) + "]...for retry[" +
                                std::to_string(7 - i) + "] Html " + job->url());
  }
  // Nothing arrived, so the end record shows neither success nor bytes.
  EXPECT_EQ(End().record.ok, 0u);
  EXPECT_EQ(End().record.size, 0u);
}

// An address the web client can never fetch is said once with its reason and not tried: no
// request, no wait.
TEST_F(WebGetJobTest, AnAddressThatCannotBeFetchedIsSaidOnceAndNotTried) {
  // The server answers anything, so reaching it would show up as a request; the checks after the
  // loop expect none.
  ScriptedHttpServer server([](const ReceivedRequest&, ReplyWriter& w) { w.Respond(200, "never"); });
  const std::string port = std::to_string(server.port());
  const struct Case {
    std::string url;
    const char* why;
  } cases[] = {
      {"htp://127.0.0.1:" + port + "/index.html", "only http and https are fetched"},
      {"ftp://127.0.0.1:" + port + "/index.html", "only http and https are fetched"},
      {"http://127.0.0.1:99999/index.html", "the port is not a number from 1 to 65535"},
      {"http://127.0.0.1 :" + port + "/index.html", "no host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    messenger_.clear();
    RunOnThread(Job(c.url));
    EXPECT_EQ(messenger_.texts(), (std::vector<std::string>{"Beg Html : " + c.url,
                                                            "Cannot fetch (" + std::string(c.why) + "): " + c.url,
                                                            "End Html : 0 " + c.url}));
    EXPECT_EQ(End().record.ok, 0u);
  }
  // Checked over all cases at once: a refused address neither reaches the server nor waits.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(clock_.waits().empty());
}

// The first answer is a far miss (5000 of 10000 bytes), which starts retries; every later
// connection is reset, so all eight attempts fail. The end record still holds the 5000 bytes of
// that first answer.
TEST_F(WebGetJobTest, AFailedSendAfterAPartialPageLeavesTheJobFailed) {
  std::atomic<int> answered{0};
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    if (answered++ == 0) w.Send(Head(10000) + Page(5000));
    else w.Reset();
  });
  RunOnThread(Job(server.Url("/p.html")));
  EXPECT_EQ(server.requests().size(), 8u);
  EXPECT_EQ(End().record.ok, 0u);
  EXPECT_EQ(End().record.size, 5000u);
}

// The stated 6 MiB does not size the buffer. It starts at 76800 bytes and grows by 51200 bytes.
// For 200000 bytes received, 76800 + 2*51200 = 179200 is too small and 76800 + 3*51200 = 230400
// holds them, the one value the three checks accept.
TEST_F(WebGetJobTest, ABufferForAnUntrustedLengthStartsSmallAndGrowsInSteps) {
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    w.Send(Head(6 * 1024 * 1024) + Page(200000));
  });
  auto job = Job(server.Url("/big.html"));
  // Starts from no cut, so the whole read can run.
  JobCutFlag = 0;
  RunOnThread(job);
  std::uint32_t cap = job->capacity();
  EXPECT_EQ((cap - 76800) % 51200, 0u);
  EXPECT_GT(cap, 200000u);
  EXPECT_LE(cap, 200000u + 51200u);
  EXPECT_EQ(End().data, Page(200000));
}

// A page is held up to a limit of its own, whatever the user chose as the largest picture
// (the panel's smallest choice is 150 KB): one byte beyond the page limit is not kept.
TEST_F(WebGetJobTest, APageHasALimitOfItsOwnAndNotTheLargestDownload) {
  // The page limit is the job's own constant. The download limits set below run from the panel's
  // 150 KB to the largest int32, and neither moves that limit.
  constexpr std::uint32_t kLimit = WebGetJobService::kMaxPageBytes;
  struct Case {
    std::int32_t max_size;
    std::uint32_t page;
    bool kept;
  } const cases[] = {
      {150 * 1024, 300000, true},
      {150 * 1024, kLimit, true},
      {0x7FFFFFFF, kLimit + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    messenger_.clear();
    DownloadLimits limits;
    limits.max_size = c.max_size;
    SetDownloadLimits(limits);
    // No Content-Length, so the job reads until close and meets the limit only by counting bytes.
    const std::string reply = Head(-1) + Page(c.page);
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) { w.Send(reply); });
    RunOnThread(Job(server.Url("/endless.html")));
    // An over-limit page is not retried: every case makes one request, and the end record shows
    // fewer bytes than were sent.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(End().record.ok, c.kept ? 1u : 0u);
    if (c.kept) EXPECT_EQ(End().record.size, c.page);
    else EXPECT_LT(End().record.size, c.page);
  }
}

// An empty address sends no Beg line and no begin record. Only the end record goes out, zero in
// ok, size and serial, followed by the End text with nothing after its byte count.
TEST_F(WebGetJobTest, AnEmptyUrlSendsOnlyTheEnd) {
  RunOnThread(Job(""));
  std::vector<tess_test::JobReport> all = messenger_.reports();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].code, _SEARCHING_END);
  EXPECT_EQ(all[0].record.ok, 0u);
  EXPECT_EQ(all[0].record.size, 0u);
  EXPECT_EQ(all[0].record.serial, 0u);
  EXPECT_EQ(all[1].text, "End Html : 0 ");
}

TEST_F(WebGetJobTest, ACutDuringTheReadEndsTheJobAndAsksToBeQueuedAgain) {
  // 600 ms pass at each look at the clock, so the second block read reports progress; the cut
  // comes with that report.
  clock_.StepOnEveryReading(600);
  // The server sends 3000 of 100000 stated bytes and then holds the connection open, so the read
  // cannot finish on its own.
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    w.Send(Head(100000) + Page(3000));
    w.StallUntilReleased();
  });
  // The hook runs as each report is recorded. Raising the cut flag on the progress report lets the
  // job see the cut on its next check.
  messenger_.on_report = [](const tess_test::JobReport& r) {
    if (r.code == _WEBJOB_STATUS_PAGE) JobCutFlag = 1;
  };
  auto job = Job(server.Url("/slow.html"));
  std::uint8_t options[kJobOptionBytes];
  // Option bytes 0, 1, 2 and so on make any reordering or truncation visible in the abort and end
  // records.
  for (std::size_t i = 0; i < sizeof options; ++i) options[i] = static_cast<std::uint8_t>(i);
  job->SetOptions(options);
  RunOnThread(job);
  // The server is released only after the job has ended, so the job finished while the connection
  // was still held open.
  server.Release();
  std::vector<tess_test::JobReport> all = messenger_.reports();
  std::vector<std::uint32_t> codes;
  for (const auto& r : all) codes.push_back(r.code);
  // The order is: begin, Beg text, one progress report, the FaultGet and Cut lines, the abort
  // report that asks for requeueing, the end record and last the End text.
  std::vector<std::uint32_t> expected = {_SEARCHING_BEG,  _SEARCHING_TEXT, _WEBJOB_STATUS_PAGE,
                                         _SEARCHING_TEXT, _SEARCHING_TEXT, _WEBJOB_ABORT_PAGE,
                                         _SEARCHING_END,  _SEARCHING_TEXT};
  ASSERT_EQ(codes, expected);
  EXPECT_EQ(all[2].p2, 0u);
  EXPECT_EQ(all[2].status.state, 0u);
  EXPECT_EQ(all[2].status.stated, 100000u);
  EXPECT_EQ(all[2].status.serial, all[0].record.serial);
  EXPECT_EQ(all[3].text, "FaultGet File: Data " + job->url());
  EXPECT_EQ(all[4].text, "Cut Html : " + job->url());
  EXPECT_EQ(all[5].abort.url, job->url());
  EXPECT_EQ(all[5].abort.kind, job->kind());
  EXPECT_EQ(all[5].abort_options, std::vector<std::uint8_t>(options, options + sizeof options));
  EXPECT_EQ(all[6].record.ok, 0u);
  EXPECT_EQ(all[2].status.received, 2048u);
  // The end record keeps the 2048 bytes counted at the progress report, not the 3000 the server
  // sent.
  EXPECT_EQ(all[6].record.size, 2048u);
  EXPECT_EQ(std::vector<std::uint8_t>(all[6].record.options, all[6].record.options + 32),
            std::vector<std::uint8_t>(options, options + sizeof options));
  // A cut ends the job without any retry wait.
  EXPECT_TRUE(clock_.waits().empty());
}

TEST_F(WebGetJobTest, LocalFoldersArePagesAndMissingPathsEndAtOnce) {
  tess_test::TempDir dir;
  // Local mode reads from the file system instead of the network.
  SetNetMode(NETMODE_LOCAL, 0);
  RunOnThread(Job(dir.str()));
  EXPECT_EQ(End().record.ok, 1u);
  EXPECT_EQ(End().record.size, 3072u);
  // The data is compared through c_str(), so only the text up to its first NUL is checked while
  // the record reports 3072 bytes.
  EXPECT_EQ(End().data.c_str(), std::string("<Directory>"));

  messenger_.clear();
  RunOnThread(Job(dir.str() + "/missing"));
  // A missing path is not retried: there is no Waitting line and no wait.
  EXPECT_EQ(Count(messenger_.texts(), "Waitting["), 0);
  EXPECT_EQ(End().record.ok, 0u);
  EXPECT_TRUE(clock_.waits().empty());
}

// The loop resolves a page's links against the record's address: after a redirect that is
// where the page came from, not the address that was asked for.
TEST_F(WebGetJobTest, ARedirectedPageIsReportedAtItsFinalAddress) {
  // The redirect target is on a second server, so the final address differs from the asked one in
  // port and path.
  ScriptedHttpServer other([&](const ReceivedRequest&, ReplyWriter& w) { w.Respond(200, Page(3000)); });
  const std::string there = "http://localhost:" + std::to_string(other.port()) + "/new/album.html";
  ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
    if (r.target == "/old/album.html") w.Respond(302, "", {"Location: " + there});
    else w.Respond(200, Page(3000));
  });
  RunOnThread(Job(server.Url("/old/album.html")));
  EXPECT_EQ(End().record.ok, 1u);
  EXPECT_EQ(std::string(End().record.url), there);
  // The begin record still names the address that was asked for; only the end record moves to the
  // final one.
  EXPECT_EQ(messenger_.of(_SEARCHING_BEG).at(0).record.url, server.Url("/old/album.html"));

  messenger_.clear();
  RunOnThread(Job(server.Url("/plain.html")));
  // Without a redirect, the end record keeps the asked address.
  EXPECT_EQ(std::string(End().record.url), server.Url("/plain.html"));
}

// The server answers 401 with a Basic challenge until a request carries an authorization header.
// Three jobs run: one whose credential host is the server's, one whose credential host differs,
// and one with the login inside its URL. Their requests split 2 + 8 + 2 = 12.
TEST_F(WebGetJobTest, LoginTextsGoOnlyToTheTasksOwnHost) {
  ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
    if (r.header("authorization").empty())
      w.Respond(401, Page(2500), {"WWW-Authenticate: Basic realm=\"t\""});
    else
      w.Respond(200, Page(3000));
  });
  for (const char* host : {"127.0.0.1", "other.example"}) {
    SCOPED_TRACE(host);
    messenger_.clear();
    // The credential host decides whether the job's login texts may answer this server's
    // challenge.
    SetJobCredentialHost(host);
    auto job = std::make_shared<WebGetJobService>(&messenger_, server.Url("/m.html").c_str(),
                                                  "ann", "pw", _JOB_CONTENTPAGE, "");
    RunOnThread(job);
  }
  // A user and password written into the URL go to its host but into no text line.
  messenger_.clear();
  std::string with_login = server.Url("/m.html").insert(7, "ann:pw@");
  RunOnThread(std::make_shared<WebGetJobService>(&messenger_, with_login.c_str(), kNoLogin,
                                                 kNoLogin, _JOB_CONTENTPAGE, ""));
  for (const std::string& t : messenger_.texts()) EXPECT_EQ(t.find("pw@"), std::string::npos) << t;
  // The other host's job never answers the challenge: its 401 fails each of its eight
  // attempts.
  std::vector<ReceivedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen[0].header("authorization"), "");
  // First job: an unauthorized request, then the retry carrying the Basic credentials built from
  // its login texts.
  EXPECT_EQ(seen[1].header("authorization"), "Basic YW5uOnB3");
  // Second job: all eight attempts go out without authorization.
  for (int i = 2; i < 10; ++i) EXPECT_EQ(seen[i].header("authorization"), "") << i;
  // Third job: only its second request, the one answering the challenge, is checked for the URL's
  // login.
  EXPECT_EQ(seen[11].header("authorization"), "Basic YW5uOnB3");
}

// A page is judged by its status and by how its transfer ended, and an encoded page is
// handed on decoded.
TEST_F(WebGetJobTest, StatusFramingAndEncodingDecideAPage) {
  // A 404, a 410 and an unknown encoding fail after one request. A 503, a 304, chunked bodies
  // without their end, a reset before close and a gzip stream cut short are retried eight times.
  // Each attempt of those cases logs the case's line.
  const std::string page = Page(30000);
  const std::string gz = tess_test::Gzip(page);
  struct Case {
    const char* name;
    std::string reply;
    bool reset;
    std::size_t requests;
    bool ok;
    const char* text;  // the line every attempt logs, or null
  } const cases[] = {
      {"a page", Head(30000) + page, false, 1, true, nullptr},
      {"a 404 with a long error page", "HTTP/1.0 404 Not Found\r\nContent-Length: 30000\r\n\r\n" + page, false, 1,
       false, "Status 404: Html "},
      {"a 410", "HTTP/1.0 410 Gone\r\n\r\n" + page, false, 1, false, "Status 410: Html "},
      {"a busy server", "HTTP/1.0 503 Busy\r\nContent-Length: 30000\r\n\r\n" + page, false, 8, false,
       "Status 503: Html "},
      {"a 304 with a Location", "HTTP/1.1 304 Not Modified\r\nLocation: /elsewhere.html\r\n\r\n", false, 8, false,
       "Status 304: Html "},
      {"a gzip page", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
                          "\r\n\r\n" + gz,
       false, 1, true, nullptr},
      {"a deflate page, chunked", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                      tess_test::Chunked(tess_test::Deflate(page), 500),
       false, 1, true, nullptr},
      {"chunked, whole", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + tess_test::Chunked(page, 4096),
       false, 1, true, nullptr},
      {"chunked, cut by a proxy",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + tess_test::Chunked(page, 4096, false).substr(0, 20000),
       false, 8, false, "FaultGet File: Data "},
      {"chunked, cut in its first kilobyte",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + tess_test::Chunked(page, 500, false).substr(0, 700),
       false, 8, false, "FaultGet File: Data "},
      {"to the close, reset", Head(-1) + page.substr(0, 20000), true, 8, false, "FaultGet File: Data "},
      {"a gzip stream cut, its length stated as sent",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size() / 2) + "\r\n\r\n" +
           gz.substr(0, gz.size() / 2),
       false, 8, false, "Transfer cut (the compressed body ends before its stream does): Html "},
      {"an unknown encoding", "HTTP/1.1 200 OK\r\nContent-Encoding: x-foo\r\n\r\n" + page, false, 1, false,
       "Cannot decode (unknown content encoding x-foo): Html "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_.clear();
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      w.Send(c.reply);
      if (c.reset) w.Reset();
    });
    const std::string url = server.Url("/list.html");
    RunOnThread(Job(url));
    EXPECT_EQ(server.requests().size(), c.requests);
    // Every attempt asks for the same target; the 304's Location is not followed.
    for (const ReceivedRequest& r : server.requests()) EXPECT_EQ(r.target, "/list.html");
    tess_test::JobReport end = End();
    // Success needs both the ok flag and a nonzero size, so an empty record marked ok does not
    // pass for a page.
    EXPECT_EQ(end.record.ok != 0 && end.record.size != 0, c.ok);
    if (c.ok) {
      // Encoded and chunked cases must hand on the decoded 30000 bytes; on a mismatch only the
      // size is printed, not the page.
      EXPECT_TRUE(end.data == page) << end.data.size();
    }
    if (c.text) {
      EXPECT_EQ(Count(messenger_.texts(), c.text + url), static_cast<int>(c.requests));
    }
    EXPECT_EQ(Count(messenger_.texts(), "Waitting["), c.requests == 8 ? 8 : 0);
  }
}

}  // namespace
