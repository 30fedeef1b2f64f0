#include "webengine/fileget_job.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <atomic>

#include "job_fixture.h"
#include "store/io_controller.h"
#include "support/picture_maker.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace {

using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
  return s;
}

std::string Head(long long stated) {
  std::string h = "HTTP/1.0 200 OK\r\n";
  if (stated >= 0) h += "Content-Length: " + std::to_string(stated) + "\r\n";
  return h + "\r\n";
}

class FileGetJobTest : public tess_test::JobTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qorIOController::instance()->setup(&sink_));
    ASSERT_TRUE(qorIOController::instance()->filler()->capacity(download_.str().c_str(), 100, true));
  }
  void TearDown() override { qorIOController::instance()->release(); }

  std::shared_ptr<FileGetJobService> Job(const std::string& url) {
    return std::make_shared<FileGetJobService>(&messenger_, url.c_str(), kNoLogin, kNoLogin,
                                               _JOB_DOWNLOAD | 1, "http://site.example/page.html");
  }
  tess_test::JobReport End() { return messenger_.of(_DOWNLOAD_END).at(0); }
  // The files stored in the download folder, by their contents.
  std::vector<std::string> Stored() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(download_.path()))
      if (e.is_regular_file()) out.push_back(tess_test::TempDir::Read(e.path()));
    return out;
  }

  tess_test::TempDir download_;
  tess_test::RecordingMessenger sink_;
};

TEST_F(FileGetJobTest, StatedLengthsAndLimitsDecideWhatIsStored) {
  struct Case {
    const char* name;
    long long stated;  // -1: none
    std::size_t body;
    DownloadLimits limits;
    std::size_t requests;
    std::uint32_t ok, size;
    const char* text;  // expected text line, or null
    bool stored;
  } cases[] = {
      {"error page", 1500, 1500, {}, 1, 1, 0, "URL已经失效: ", false},
      {"a stated 1023 is no error page", 1023, 1023, {}, 1, 1, 1023, nullptr, true},
      {"a stated 1024 is an error page", 1024, 1024, {}, 1, 1, 0, "URL已经失效: ", false},
      {"a stated 2048 is an error page", 2048, 2048, {}, 1, 1, 0, "URL已经失效: ", false},
      {"a stated 2049 is no error page", 2049, 2049, {}, 1, 1, 2049, nullptr, true},
      {"a stated 10 skips the checks", 10, 10, {1, 0x7FFFFFFF, 10}, 1, 1, 10, nullptr, true},
      {"a stated 11 is checked", 11, 11, {1, 0x7FFFFFFF, 11}, 1, 1, 0, "URL失效转向: ", false},
      {"the minimum as stated", 3000, 3000, {3000, 0x7FFFFFFF, -1}, 1, 1, 3000, nullptr, true},
      {"one under the minimum as stated", 2999, 2999, {3000, 0x7FFFFFFF, -1}, 1, 1, 0, nullptr, false},
      {"the maximum as stated", 40000, 40000, {1, 40000, -1}, 1, 1, 40000, nullptr, true},
      {"one over the maximum as stated", 40001, 40001, {1, 40000, -1}, 1, 1, 0, nullptr, false},
      {"redirect page of the site", 4321, 4321, {1, 0x7FFFFFFF, 4321}, 1, 1, 0, "URL失效转向: ", false},
      {"a length of 4 GiB reads as below the minimum", 4294967296LL, 3000, {}, 1, 1, 0, nullptr, false},
      {"over the maximum as stated", 50000, 50000, {1, 40000, -1}, 1, 1, 0, nullptr, false},
      {"tiny stated lengths skip the checks", 8, 8, {}, 1, 1, 8, nullptr, true},
      {"no stated length", -1, 30000, {}, 1, 1, 30000, nullptr, true},
      {"near miss below the minimum", 50000, 49500, {25600, 0x7FFFFFFF, -1}, 1, 0, 49500, "Delete File: Data ", false},
      {"no stated length and over the maximum", -1, 30000, {1, 20000, -1}, 1, 0, 19456, "Delete File: Data ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_.clear();
    SetDownloadLimits(c.limits);
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      w.Send(Head(c.stated) + Bytes(c.body));
    });
    std::size_t before = Stored().size();
    RunOnThread(Job(server.Url("/pics/a.jpg")));
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(End().record.ok, c.ok);
    EXPECT_EQ(End().record.size, c.size);
    std::vector<std::string> texts = messenger_.texts();
    if (c.text) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], c.text + server.Url("/pics/a.jpg"));
    } else {
      EXPECT_TRUE(texts.empty());
    }
    std::vector<std::string> stored = Stored();
    EXPECT_EQ(stored.size(), before + (c.stored ? 1 : 0));
    if (c.stored) {
      EXPECT_EQ(std::count(stored.begin(), stored.end(), Bytes(c.body)), 1);
    }
    EXPECT_EQ(server.requests().at(0).header("referer"), "http://site.example/page.html");
  }
}

TEST_F(FileGetJobTest, AStoredFileIsNamedReportedAndAnnounced) {
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    w.Send(Head(120000) + Bytes(120000));
  });
  auto job = Job(server.Url("/pics/photo.jpg?size=big"));
  RunOnThread(job);
  tess_test::JobReport end = End();
  EXPECT_EQ(end.record.ok, 1u);
  EXPECT_EQ(end.record.size, 120000u);
  std::vector<tess_test::JobReport> progress = messenger_.of(_WEBJOB_STATUS);
  ASSERT_FALSE(progress.empty());
  const JobStatusRecord& first = progress[0].status;
  EXPECT_EQ(progress[0].p2, 0u);
  EXPECT_EQ(first.state, 0u);
  EXPECT_EQ(first.serial, end.record.serial);
  EXPECT_EQ(first.stated, 120000u);
  EXPECT_EQ(first.received, 1024u);
  EXPECT_DOUBLE_EQ(first.speed, 1024.0);  // the first report counts one millisecond
  EXPECT_EQ(first.percent, 0u);
  std::string name = first.name;
  EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
  std::string path = std::string(first.folder) + "/" + name;
  EXPECT_EQ(tess_test::TempDir::Read(path), Bytes(120000));
  std::vector<tess_test::JobReport> dumps = sink_.of(_DUMP_FILE);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].text, path);
  EXPECT_EQ(dumps[0].p2, 120000u);
}

// A stored file's suffix comes from the URL's path, never its host and port (the server's
// "127.0.0.1:port" has dots of its own); where the path names no picture type, the picture's
// own bytes do, so the file opens and the download snap lists it.
TEST_F(FileGetJobTest, AFileIsNamedByItsPathOrElseByWhatItsBytesAre) {
  const tess_test::RgbaImage image = tess_test::PatternImage(8, 6);
  const std::string jpeg = tess_test::MakeJpeg(image);
  const std::string png = tess_test::MakePng(image);
  const std::string gif = tess_test::MakeGif(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}},
                                             {tess_test::GifFrame{0, 0, 2, 1, {0, 1}}});
  const std::string bmp = tess_test::MakeBmp(image, 24);
  const std::string text = "<html>not a picture</html>" + std::string(200, ' ');
  struct Case {
    const char* path;
    const std::string& body;
    const char* suffix;  // null: nothing stored
  } const cases[] = {
      {"/media/98431", jpeg, ".jpg"},
      {"/view.php?id=7&size=full", png, ".png"},
      {"/show?x=a.jpg", gif, ".gif"},
      {"/img/7.", bmp, ".bmp"},
      {"/pics/photo.jpeg", png, ".jpeg"},  // a picture suffix of the path stands
      {"/pics/photo.GIF", jpeg, ".GIF"},
      {"/download.php?f=1", text, ".php"},
      {"/media/98431", text, nullptr},
      {"/a.b/98431", text, nullptr},       // a "." in an earlier segment names nothing
      {"/media/tiny", jpeg.substr(0, 3), ".jpg"},  // shorter than the bytes that name it
  };
  SetDownloadLimits(DownloadLimits{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    messenger_.clear();
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      w.Send(Head(static_cast<long long>(c.body.size())) + c.body);
    });
    std::size_t before = Stored().size();
    RunOnThread(Job(server.Url(c.path)));
    std::vector<std::string> stored = Stored();
    if (!c.suffix) {
      EXPECT_EQ(stored.size(), before);
      EXPECT_EQ(End().record.ok, 0u);
      EXPECT_EQ(server.requests().size(), 1u);  // a file that cannot be named is not fetched again
      continue;
    }
    ASSERT_EQ(stored.size(), before + 1);
    EXPECT_EQ(End().record.ok, 1u);
    std::vector<tess_test::JobReport> progress = messenger_.of(_WEBJOB_STATUS);
    ASSERT_FALSE(progress.empty());
    const std::string name = progress[0].status.name;
    ASSERT_EQ(name.size(), 30 + std::strlen(c.suffix)) << name;
    EXPECT_EQ(name.substr(30), c.suffix);
    EXPECT_EQ(tess_test::TempDir::Read(std::string(progress[0].status.folder) + "/" + name), c.body);
  }
}

TEST_F(FileGetJobTest, AnEarlyStopAfterAPartialAttemptReportsNothingStored) {
  std::atomic<int> answered{0};
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    if (answered++ == 0) w.Send(Head(60000) + Bytes(30000));
    else w.Send(Head(1500) + Bytes(1500));
  });
  RunOnThread(Job(server.Url("/pics/b.jpg")));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(End().record.ok, 1u);
  EXPECT_EQ(End().record.size, 0u);
  EXPECT_TRUE(Stored().empty());
}

TEST_F(FileGetJobTest, ACutDuringTheReadDropsThePartialFile) {
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    w.Send(Head(-1) + Bytes(3072));
    w.StallUntilReleased();
  });
  // The cut comes while the job reports its first block.
  messenger_.on_report = [](const tess_test::JobReport& r) {
    if (r.code == _WEBJOB_STATUS) JobCutFlag = 1;
  };
  auto job = Job(server.Url("/pics/c.jpg"));
  RunOnThread(job);
  server.Release();
  std::vector<std::string> texts = messenger_.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Delete File: Data " + job->url());
  EXPECT_EQ(texts[1], "Cut Data : 00001024 " + job->url());
  std::vector<tess_test::JobReport> aborts = messenger_.of(_WEBJOB_ABORT);
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].abort.url, job->url());
  EXPECT_EQ(aborts[0].abort.extra, "http://site.example/page.html");
  EXPECT_EQ(messenger_.reports().back().code, _DOWNLOAD_END);
  EXPECT_EQ(End().record.ok, 0u);
  EXPECT_TRUE(Stored().empty());
  EXPECT_TRUE(clock_.waits().empty());
}

// The task's login goes with a picture of a members' area: the challenge comes first, and the
// answer to the credentials is the response whose length decides.
TEST_F(FileGetJobTest, AFileCutAfterAnAnsweredChallengeIsNotKept) {
  ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
    if (r.header("authorization").empty())
      w.Respond(401, "who?", {"WWW-Authenticate: Basic realm=\"members\""});
    else
      w.Send(Head(60000) + Bytes(30000));
  });
  SetJobCredentialHost("127.0.0.1");
  auto job = std::make_shared<FileGetJobService>(&messenger_, server.Url("/members/a.jpg").c_str(),
                                                 "ann", "s3cret", _JOB_DOWNLOAD | 1, "");
  RunOnThread(job);
  EXPECT_EQ(End().record.ok, 0u);
  EXPECT_EQ(End().record.size, 30000u);
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(Count(messenger_.texts(), "Delete File: Data "), 3);
  std::vector<ReceivedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 6u) << "three attempts, each challenged once";
  EXPECT_EQ(seen[1].header("authorization"), "Basic YW5uOnMzY3JldA==");
}

// A picture sent a byte at a time fails each attempt once the slowest rate's window has
// passed; a second of the process clock passes at each look at it, so the 30-second windows
// go by in a moment.
TEST_F(FileGetJobTest, ATricklingServerCannotHoldTheJob) {
  std::atomic<bool> done{false};
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    w.Send(Head(60000));
    for (int i = 0; i < 3000 && !done; ++i) {
      w.Send("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  clock_.StepOnEveryReading(1000);
  RunOnThread(Job(server.Url("/pics/slow.jpg")));
  done = true;
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(End().record.ok, 0u);
  EXPECT_LT(End().record.size, 3000u) << "the last attempt ran until the server gave up";
  EXPECT_EQ(Count(messenger_.texts(), "Delete File: Data "), 3);
  EXPECT_TRUE(Stored().empty());
}

TEST_F(FileGetJobTest, AStopThatComesWhileTheFileIsWrittenLeavesItStoredAndReportedSo) {
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    w.Send(Head(40000) + Bytes(40000));
  });
  // The stop raises the cut flag as the writer puts the finished file on disk.
  sink_.on_report = [](const tess_test::JobReport& r) {
    if (r.code == _DUMP_FILE) JobCutFlag = 1;
  };
  auto job = Job(server.Url("/pics/d.jpg"));
  RunOnThread(job);
  EXPECT_EQ(Stored(), std::vector<std::string>{Bytes(40000)});
  EXPECT_EQ(End().record.ok, 1u);
  EXPECT_EQ(End().record.size, 40000u);
  EXPECT_TRUE(messenger_.of(_WEBJOB_ABORT).empty()) << "a stored file is not fetched again";
  for (const std::string& t : messenger_.texts()) EXPECT_EQ(t.rfind("Cut Data", 0), std::string::npos) << t;
}

TEST_F(FileGetJobTest, ALocalFolderIsNotAFile) {
  tess_test::TempDir dir;
  SetNetMode(NETMODE_LOCAL, 0);
  RunOnThread(Job(dir.str()));
  EXPECT_EQ(messenger_.texts(), std::vector<std::string>{"URL已经失效: " + dir.str()});
  std::string file = dir.Write("pic.png", Bytes(5000)).string();
  messenger_.clear();
  RunOnThread(Job(file));
  EXPECT_EQ(End().record.ok, 1u);
  EXPECT_EQ(Stored(), std::vector<std::string>{Bytes(5000)});
}

}  // namespace
