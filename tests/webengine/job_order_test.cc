// The order in which the search runs its queued jobs: on one worker, the jobs found on the
// start page run download first, then the new content page, then the new index page,
// whatever the order of their links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scripted_http_server.h"
#include "webengine/search_fixture.h"

namespace {

namespace fs = std::filesystem;
using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

using tess_test::PaddedPage;

class JobOrder : public tess_test::SearchFixture {};

TEST_F(JobOrder, QueuedJobsRunDownloadsThenNewContentPagesThenNewIndexPages) {
  ScriptedHttpServer server([](const ReceivedRequest& r, ReplyWriter& w) {
    if (r.target == "/index.html")
      w.Respond(200, PaddedPage("<a href=\"list-1.html\">list</a><a href=\"album-1.html\">album</a>"
                          "<img src=\"pictures/a.jpg\">"));
    else if (r.target == "/pictures/a.jpg")
      w.Respond(200, std::string(4000, 'j'), {"Content-Type: image/jpeg"});
    else
      w.Respond(200, PaddedPage(""));
  });
  std::string site = server.Url("/");
  site.pop_back();
  const std::string rules = "<Index Pattern=\"*/list-*.html\"/><Content Pattern=\"*/album-*.html\"/>"
                            "<Picture Pattern=\"*/pictures/*\"/>";
  tess_test::WriteUtf16(fs::path(ModuleFolder()) / "w-Order.xml", tess_test::SiteCertificate("Order", site, rules));
  fs::copy_file(TESS_TEST_GENERIC_MODULE, fs::path(ModuleFolder()) / "w-Order.so");
  // One worker: the start page's end is handled while its worker waits, so every job it
  // finds is queued before the worker takes the next.
  settings_.ThreadCount = 1;
  qorNetEnginerEx* bridge = OpenBridge();
  ASSERT_TRUE(bridge->start(Order("w-Order.xml", server.Url("/index.html"), "", "")));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(bridge->stop());
  Drain();

  std::vector<std::string> targets;
  for (const ReceivedRequest& r : server.requests()) targets.push_back(r.target);
  const std::vector<std::string> expected = {"/index.html", "/pictures/a.jpg", "/album-1.html",
                                             "/list-1.html"};
  EXPECT_EQ(targets, expected);
}

}  // namespace
