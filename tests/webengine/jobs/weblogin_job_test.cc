/*
 * Drives WebLoginJobService against scripted servers and a TLS nginx site. Each login posts its
 * form once, keeps the cookies the reply sets and reports the reply body; a later WebGetJobService
 * on the same host sends those cookies. Tests check the posted body and headers, and that texts
 * and records show the address without its query. They also cover results decided by kept cookies,
 * the cookie and body size limits, twenty retries against a down server, and the report order of a
 * cut. Cookies live in a store shared across jobs, so the fixture empties it after each test.
 */
#include "webengine/weblogin_job.h"

#include "job_fixture.h"
#include "platform/inet/http_share.h"
#include "support/nginx_server.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"
#include "webengine/webget_job.h"

namespace {

using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

class WebLoginJobTest : public tess_test::JobTest {
 protected:
  // Emptied after every test so a session cookie from one test cannot reach a later login or page.
  ~WebLoginJobTest() override { HttpClearCookies(); }
  std::shared_ptr<WebLoginJobService> Job(const std::string& url,
                                          const char* form = "user=ann&pass=s3cret") {
    return std::make_shared<WebLoginJobService>(&messenger_, url.c_str(), kNoLogin, kNoLogin,
                                                _JOB_LOGIN | 1, form, kNoLogin);
  }
  tess_test::JobReport End() { return messenger_.of(_LOGINING_END).at(0); }
};

// The form goes out as given, its percent escapes untouched. A form that is only a name gets a
// trailing "=". With no form, the fixed name "<[*]>" is posted with an empty value.
TEST_F(WebLoginJobTest, PostsTheModulesFormOrTheBarePostNameWithoutOne) {
  struct Case {
    const char* form;
    const char* body;
  } cases[] = {
      {"user=ann%20smith&pass=p%26ss%3D1%25", "user=ann%20smith&pass=p%26ss%3D1%25"},
      {"token", "token="},
      {nullptr, "<[*]>="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ScriptedHttpServer server([](const ReceivedRequest&, ReplyWriter& w) {
      w.Respond(200, "welcome", {"Set-Cookie: sid=1; Path=/"});
    });
    RunOnThread(Job(server.Url("/login"), c.form));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, c.body);
  }
}

TEST_F(WebLoginJobTest, PostsTheFormAndShowsTheAddressWithoutItsSecrets) {
  ScriptedHttpServer server([](const ReceivedRequest&, ReplyWriter& w) {
    w.Respond(200, "welcome", {"Set-Cookie: sid=1; Path=/"});
  });
  // The secret sits in the query. It is sent to the server but must appear in no text or record.
  std::string url = server.Url("/login.php?user=ann&pass=s3cret");
  RunOnThread(Job(url));
  ASSERT_EQ(server.requests().size(), 1u);
  ReceivedRequest r = server.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/login.php?user=ann&pass=s3cret");
  // The body is the job's form argument, which here happens to equal the query.
  EXPECT_EQ(r.body, "user=ann&pass=s3cret");
  EXPECT_EQ(r.header("content-type"), "application/x-www-form-urlencoded");
  // The Referer is the address without its query.
  EXPECT_EQ(r.header("referer"), server.Url("/login.php"));
  EXPECT_EQ(End().record.ok, 1u);
  EXPECT_EQ(End().data, "welcome");
  EXPECT_EQ(std::string(End().record.url), server.Url("/login.php"));
  EXPECT_EQ(messenger_.texts(), (std::vector<std::string>{"Beg Login : " + server.Url("/login.php"),
                                                          "End Login : " + server.Url("/login.php")}));
  for (const auto& rep : messenger_.reports())
    EXPECT_EQ(std::string(rep.record.url).find("s3cret"), std::string::npos);
}

// Every reply is a 200; what decides ok is whether it set a cookie the store could keep. sid's 3
// bytes plus 4093 make 4096 and fit, while 4097 is refused and logged with the cookie's name. A
// refused cookie beside a kept one still counts as a login. Each case makes exactly one request.
TEST_F(WebLoginJobTest, TheReplyDecidesTheResultAndASentLoginIsNotRepeated) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    std::uint32_t ok;
    const char* refused = nullptr;  // the cookie named in the log as refused
  } cases[] = {
      {"cookie and body", {"Set-Cookie: sid=2"}, "hello", 1},
      {"cookie without body", {"Set-Cookie: sid=3"}, "", 1},
      {"no cookie", {}, "go away", 0},
      {"a cookie longer than a block", {"Set-Cookie: sid=" + std::string(2000, 'c')}, "ok", 1},
      // the cookie store keeps up to 4096 bytes of name and value
      {"a cookie of 4096 bytes", {"Set-Cookie: sid=" + std::string(4096 - 3, 'c')}, "ok", 1},
      {"a cookie of 4097 bytes", {"Set-Cookie: sid=" + std::string(4097 - 3, 'c')}, "ok", 0, "sid"},
      {"a cookie of 8 KiB", {"Set-Cookie: sid=" + std::string(8192 - 3, 'c')}, "ok", 0, "sid"},
      {"a cookie of 8 KiB beside a short one",
       {"Set-Cookie: big=" + std::string(8192 - 3, 'c'), "Set-Cookie: sid=5"}, "ok", 1, "big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_.clear();
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      w.Respond(200, c.body, c.headers);
    });
    RunOnThread(Job(server.Url("/login")));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(End().record.ok, c.ok);
    // The body's length and bytes are reported even when no cookie made the login succeed.
    EXPECT_EQ(End().record.size, c.body.size());
    EXPECT_EQ(End().data, c.body);
    EXPECT_EQ(Count(messenger_.texts(), "Cookie refused (too long to keep): "), c.refused ? 1 : 0);
    if (c.refused) {
      EXPECT_EQ(Count(messenger_.texts(), std::string("Cookie refused (too long to keep): ") + c.refused + " " +
                                              server.Url("/login")),
                1);
    }
  }
}

TEST_F(WebLoginJobTest, TheReplyIsKeptUpToOneMebibyte) {
  // One byte over 1 MiB: the reply is cut to 1048576 bytes and the login still counts as done.
  const std::string body(1048577, 'r');
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    w.Respond(200, body, {"Set-Cookie: sid=4"});
  });
  RunOnThread(Job(server.Url("/login")));
  EXPECT_EQ(End().record.ok, 1u);
  EXPECT_EQ(End().record.size, 1048576u);
  EXPECT_EQ(End().data, body.substr(0, 1048576));
}

// A login gets twenty attempts, each followed by a wait, where a page job gets eight.
TEST_F(WebLoginJobTest, AServerThatIsDownIsTriedTwentyTimes) {
  RunOnThread(Job("http://127.0.0.1:" + std::to_string(tess_test::FreeLoopbackPort()) + "/login"));
  EXPECT_EQ(Count(messenger_.texts(), "Waitting["), 20);
  EXPECT_EQ(clock_.waits().size(), 20u);
  EXPECT_EQ(End().record.ok, 0u);
}

TEST_F(WebLoginJobTest, ACutBeforeTheFirstAttemptReportsInOrder) {
  // With the flag set before the run, the job cuts before its first attempt and never waits.
  JobCutFlag = 1;
  std::string url = "http://127.0.0.1:1/login?pass=s3cret";
  RunOnThread(Job(url));
  std::vector<tess_test::JobReport> all = messenger_.reports();
  std::vector<std::uint32_t> codes;
  for (const auto& r : all) codes.push_back(r.code);
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{_LOGINING_BEG, _LOGINING_TEXT, _LOGINING_TEXT,
                                               _WEBJOB_ABORT_LOGIN, _LOGINING_END, _LOGINING_TEXT}));
  EXPECT_EQ(all[1].text, "Beg Login : http://127.0.0.1:1/login");
  EXPECT_EQ(all[2].text, "Cut Login : http://127.0.0.1:1/login");
  // The text lines drop the query, while the abort report carries the full address and the form in
  // extra.
  EXPECT_EQ(all[3].abort.url, url);  // queued again exactly as it was
  EXPECT_EQ(all[3].abort.extra, "user=ann&pass=s3cret");
  EXPECT_EQ(all[4].record.ok, 0u);
  EXPECT_EQ(all[5].text, "End Login : http://127.0.0.1:1/login");
  EXPECT_TRUE(clock_.waits().empty());
}

// Nginx sets sid=abc on the login and answers 403 under /members/ without that cookie, and the CA
// bundle lets the TLS connection verify the test certificate. The page job then fetches over plain
// http. Receiving the 4000 bytes shows the cookie kept from the https login was sent.
TEST_F(WebLoginJobTest, AnHttpsLoginKeepsItsPortAndItsCookieOpensTheMembersPages) {
  tess_test::TempDir site;
  site.Write("members/index.html", std::string(4000, 'm'));
  tess_test::NginxServer nginx(site.path(),
                               "    location = /login.php {\n"
                               "      add_header Set-Cookie \"sid=abc; Path=/\";\n"
                               "      return 200 \"welcome\";\n    }\n"
                               "    location /members/ {\n"
                               "      if ($cookie_sid != \"abc\") { return 403; }\n    }\n");
  HttpSetCaBundle(nginx.certificate());
  RunOnThread(Job(nginx.TlsUrl("/login.php?user=ann")));
  EXPECT_EQ(End().record.ok, 1u);
  EXPECT_EQ(End().data, "welcome");

  auto page = std::make_shared<WebGetJobService>(&messenger_, nginx.Url("/members/index.html").c_str(),
                                                 kNoLogin, kNoLogin, _JOB_CONTENTPAGE, "");
  RunOnThread(page);
  tess_test::JobReport end = messenger_.of(_SEARCHING_END).at(0);
  EXPECT_EQ(end.record.ok, 1u);
  EXPECT_EQ(end.data, std::string(4000, 'm'));
}

}  // namespace
