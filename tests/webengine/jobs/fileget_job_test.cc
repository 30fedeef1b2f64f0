#include "webengine/fileget_job.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <atomic>

#include "job_fixture.h"
#include "store/io_controller.h"
#include "store/priority_pool_executor.h"
#include "platform/inet/http_share.h"
#include "support/file_size_cap.h"
#include "support/http_replies.h"
#include "support/nginx_server.h"
#include "support/picture_maker.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
  return s;
}

std::string Be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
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
  DownloadFailure EndFailure() { return static_cast<DownloadFailure>(End().record.failure); }
  // The files stored in the download folder, by their contents, once the writer has named
  // every file handed to it (the loop's flush).
  std::vector<std::string> Stored() {
    qorIOController::instance()->flush();
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(download_.path()))
      if (e.is_regular_file()) out.push_back(tess_test::TempDir::Read(e.path()));
    return out;
  }

  tess_test::TempDir download_;
  tess_test::RecordingMessenger sink_;
};

TEST_F(FileGetJobTest, StatedLengthsAndLimitsDecideWhatIsStored) {
  using enum DownloadFailure;
  struct Case {
    const char* name;
    long long stated;  // -1: none
    std::size_t body;
    DownloadLimits limits;
    std::size_t requests;
    std::uint32_t ok, size;
    const char* text;  // expected text line, or null
    bool stored;
    DownloadFailure failure;  // why the end record says nothing was stored
    const char* cut = nullptr;  // the reason a line before it gives for a cut transfer
  } cases[] = {
      {"error page", 1500, 1500, {}, 1, 1, 0, "URL已经失效: ", false, kUnreachable},
      {"a stated 1023 is no error page", 1023, 1023, {}, 1, 1, 1023, nullptr, true, kNone},
      {"a stated 1024 is an error page", 1024, 1024, {}, 1, 1, 0, "URL已经失效: ", false, kUnreachable},
      {"a stated 2048 is an error page", 2048, 2048, {}, 1, 1, 0, "URL已经失效: ", false, kUnreachable},
      {"a stated 2049 is no error page", 2049, 2049, {}, 1, 1, 2049, nullptr, true, kNone},
      {"a stated 10 skips the checks", 10, 10, {1, 0x7FFFFFFF, 10}, 1, 1, 10, nullptr, true, kNone},
      {"a stated 11 is checked", 11, 11, {1, 0x7FFFFFFF, 11}, 1, 1, 0, "URL失效转向: ", false, kUnreachable},
      {"the minimum as stated", 3000, 3000, {3000, 0x7FFFFFFF, -1}, 1, 1, 3000, nullptr, true, kNone},
      {"one under the minimum as stated", 2999, 2999, {3000, 0x7FFFFFFF, -1}, 1, 1, 0,
       "Too small (2999 bytes stated, the least kept is 3000): Data ", false, kTooSmall},
      {"the maximum as stated", 40000, 40000, {1, 40000, -1}, 1, 1, 40000, nullptr, true, kNone},
      {"one over the maximum as stated", 40001, 40001, {1, 40000, -1}, 1, 1, 0,
       "Too large (40001 bytes stated, the most kept is 40000): Data ", false, kTooLarge},
      {"redirect page of the site", 4321, 4321, {1, 0x7FFFFFFF, 4321}, 1, 1, 0, "URL失效转向: ", false, kUnreachable},
      {"a length of 4 GiB reads as below the minimum", 4294967296LL, 3000, {}, 1, 1, 0,
       "Too small (4294967295 bytes stated, the least kept is 1): Data ", false, kTooSmall},
      {"over the maximum as stated", 50000, 50000, {1, 40000, -1}, 1, 1, 0,
       "Too large (50000 bytes stated, the most kept is 40000): Data ", false, kTooLarge},
      {"tiny stated lengths skip the checks", 8, 8, {}, 1, 1, 8, nullptr, true, kNone},
      {"no stated length", -1, 30000, {}, 1, 1, 30000, nullptr, true, kNone},
      {"near miss below the minimum", 50000, 49500, {25600, 0x7FFFFFFF, -1}, 1, 0, 49500, "Delete File: Data ",
       false, kIncomplete, "Transfer cut (transfer closed with 500 bytes remaining to read): Data "},
      {"no stated length and over the maximum", -1, 30000, {1, 20000, -1}, 1, 0, 19456, "Delete File: Data ",
       false, kTooLarge, "Too large (over the most kept, 20000 bytes): Data "},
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
    EXPECT_EQ(EndFailure(), c.failure);
    std::vector<std::string> texts = messenger_.texts();
    if (c.text) {
      ASSERT_EQ(texts.size(), c.cut ? 2u : 1u);
      if (c.cut) {
        EXPECT_EQ(texts[0], c.cut + server.Url("/pics/a.jpg"));
      }
      EXPECT_EQ(texts.back(), c.text + server.Url("/pics/a.jpg"));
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
  qorIOController::instance()->flush();
  EXPECT_EQ(tess_test::TempDir::Read(path), Bytes(120000));
  std::vector<tess_test::JobReport> dumps = sink_.of(_DUMP_FILE);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].text, path);
  EXPECT_EQ(dumps[0].p2, 120000u);
}

// A stored file is named by what its bytes are: every type the program shows, at an address
// with a suffix of another type or none, and the types it does not show under their own
// suffixes; only where the bytes cannot tell do the address's suffix (never its host and
// port, whose "127.0.0.1:port" has dots of its own) and the Content-Type.
TEST_F(FileGetJobTest, AFileIsNamedByWhatItsBytesAre) {
  const tess_test::RgbaImage image = tess_test::PatternImage(8, 6);
  const std::string jpeg = tess_test::MakeJpeg(image);
  const std::string png = tess_test::MakePng(image);
  const std::string gif = tess_test::MakeGif(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}},
                                             {tess_test::GifFrame{0, 0, 2, 1, {0, 1}}});
  const std::string bmp = tess_test::MakeBmp(image, 24);
  const std::string ico = tess_test::MakeIco(image, tess_test::IcoKind::kMask24);
  const std::string tiff = tess_test::MakeTiff({image, image});
  const std::string tga = tess_test::MakeTga(image, 24, true, false);
  // The types the program does not show, as their files open.
  const std::string webp = "RIFF" + tess_test::Le32(30) + "WEBPVP8L" + tess_test::Le32(18) + std::string(18, '\x2f');
  auto iso_media = [](const std::string& brands) {
    return Be32(static_cast<std::uint32_t>(8 + brands.size())) + "ftyp" + brands +
           Be32(8) + "meta" + std::string(64, '\0');
  };
  const std::string avif = iso_media("avif" + Be32(0) + "avifmif1miaf");
  const std::string heic = iso_media("heic" + Be32(0) + "mif1heic");
  const std::string svg = "<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                          "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                          "width=\"8\" height=\"6\"><rect width=\"8\" height=\"6\"/></svg>\n";
  const std::string page = "<html>not a picture</html>" + std::string(200, ' ');
  const std::string data = "\x01\x02 some bytes of no known kind " + std::string(100, 'x');
  struct Case {
    const char* path;
    const char* type;  // the Content-Type sent, empty for none
    const std::string& body;
    const char* suffix;  // null: nothing stored
  } const cases[] = {
      {"/media/98431", "", jpeg, ".jpg"},
      {"/view.php?id=7&size=full", "image/png", png, ".png"},
      {"/show?x=a.jpg", "", gif, ".gif"},
      {"/img/7.", "", bmp, ".bmp"},
      {"/media/icon", "image/x-icon", ico, ".ico"},
      {"/media/scan", "", tiff, ".tif"},
      {"/pics/photo.jpg", "image/jpeg", png, ".png"},  // the bytes decide over the address
      {"/pics/photo.GIF", "image/gif", jpeg, ".jpg"},
      {"/pics/photo.JPEG", "image/jpeg", jpeg, ".JPEG"},  // an address naming the type keeps its spelling
      {"/pics/scan.tiff", "", tiff, ".tiff"},
      {"/pics/a.jpg", "image/webp", webp, ".webp"},
      {"/media/b", "image/webp", webp, ".webp"},
      {"/pics/a.jpg", "image/jpeg", avif, ".avif"},
      {"/media/c", "", avif, ".avif"},
      {"/pics/a.jpg", "image/heic", heic, ".heic"},
      {"/pics/a.jpg", "image/svg+xml", svg, ".svg"},
      {"/media/d", "text/xml", svg, ".svg"},
      {"/pics/a.tga", "", tga, ".tga"},  // a TGA opens with no signature: the address says it
      {"/media/e", "image/x-tga", tga, ".tga"},  // or the Content-Type does
      {"/media/e", "", tga, nullptr},
      {"/download.php?f=1", "application/octet-stream", data, ".php"},
      {"/pics/a.jpg", "", data, ".jpg"},  // what nothing tells is left as the address names it
      {"/download.php?f=1", "", page, nullptr},  // a page, sent as no type
      {"/media/98431", "", data, nullptr},
      {"/a.b/98431", "", data, nullptr},       // a "." in an earlier segment names nothing
      {"/media/tiny", "", jpeg.substr(0, 3), ".jpg"},  // shorter than the bytes that tell
  };
  SetDownloadLimits(DownloadLimits{});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.type);
    messenger_.clear();
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      const std::string type = *c.type ? std::string("Content-Type: ") + c.type + "\r\n" : std::string();
      w.Send("HTTP/1.0 200 OK\r\n" + type + "\r\n" + c.body);
    });
    std::size_t before = Stored().size();
    RunOnThread(Job(server.Url(c.path)));
    std::vector<std::string> stored = Stored();
    EXPECT_EQ(server.requests().size(), 1u);  // a file that cannot be named is not fetched again
    if (!c.suffix) {
      EXPECT_EQ(stored.size(), before);
      EXPECT_EQ(End().record.ok, 0u);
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

// A page sent in a picture's place is never stored, whatever opens it: a login page behind a
// redirect that starts with a comment, an XHTML page with its prolog, a page in UTF-16, a
// comment longer than the bytes judged at once. Nothing is stored or fetched again, and the
// log says why.
TEST_F(FileGetJobTest, APageSentForAPictureIsNeverStored) {
  const std::string filler(3000, 'p');
  auto utf16le = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char ch : ascii) out += std::string{ch, '\0'};
    return out;
  };
  struct Case {
    const char* name;
    const char* path;  // a picture's address, or a script's, whose suffix names no picture
    bool behind_redirect;
    const char* type;
    std::string body;
  } const cases[] = {
      {"a login page behind a 302, a comment first", "/gallery/p.jpg", true, "text/html; charset=utf-8",
       "<!-- login -->\n<html><body><form action=\"/login\">" + filler + "</form></body></html>"},
      {"an XHTML page with its prolog", "/view.php?id=3", false, "application/xhtml+xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">" +
           filler + "</html>"},
      {"an XML answer", "/view.php?id=3", false, "text/xml", "<?xml version=\"1.0\"?><error code=\"403\">" + filler + "</error>"},
      {"a page sent as no type, after a BOM and blanks", "/view.php?id=3", false, "",
       "\xEF\xBB\xBF \r\n<div>denied</div>" + filler},
      {"a page in UTF-16", "/view.php?id=3", true, "text/html", utf16le("<!DOCTYPE html><html>" + filler + "</html>")},
      {"a page under a picture type", "/gallery/p.jpg", false, "image/jpeg", "<!-- hot-link -->" + filler},
      {"a page whose first comment is longer than the head judged at once", "/view.php?id=3", false, "text/html",
       "<!--" + std::string(40000, '-') + "--><html>" + filler + "</html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_.clear();
    ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
      if (c.behind_redirect && r.target == c.path)
        return w.Send("HTTP/1.0 302 Found\r\nLocation: /login?next=/gallery\r\nContent-Length: 0\r\n\r\n");
      const std::string type = *c.type ? std::string("Content-Type: ") + c.type + "\r\n" : std::string();
      w.Send("HTTP/1.0 200 OK\r\n" + type + "\r\n" + c.body);
    });
    const std::string url = server.Url(c.path);
    RunOnThread(Job(url));
    EXPECT_TRUE(Stored().empty());
    EXPECT_EQ(End().record.ok, 0u);
    EXPECT_EQ(EndFailure(), DownloadFailure::kNotPicture);
    EXPECT_EQ(server.requests().size(), c.behind_redirect ? 2u : 1u);
    EXPECT_EQ(messenger_.texts(),
              (std::vector<std::string>{"Not a picture (an HTML page): Data " + url, "Delete File: Data " + url}));
  }
}

// A body of an error page's length (1 to 2 KB) is an error page only when its bytes show no
// picture: icons and small screenshots are that long too. A picture is kept within the size
// rules, and each refusal ends the job under its own reason.
TEST_F(FileGetJobTest, ABodyOfAnErrorPagesLengthIsJudgedByItsBytes) {
  using enum DownloadFailure;
  // The first of a growing picture's files that is as long as an error page.
  auto error_page_long = [](std::string (*make)(const tess_test::RgbaImage&)) {
    for (int side = 8;; side += 2)
      if (std::string file = make(tess_test::PatternImage(side, side)); file.size() >= 1100) return file;
  };
  const std::string png = error_page_long([](const tess_test::RgbaImage& i) { return tess_test::MakePng(i); });
  const std::string jpeg = error_page_long([](const tess_test::RgbaImage& i) { return tess_test::MakeJpeg(i); });
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"6\">" +
                          std::string(1400, ' ') + "<rect width=\"8\" height=\"6\"/></svg>";
  const std::string page = "<html><body>Not Found</body></html>" + std::string(1465, ' ');
  const std::string data = Bytes(1500);
  const DownloadLimits tiny{25, 0x7FFFFFFF, -1};
  struct Case {
    const char* name;
    const std::string& body;
    DownloadLimits limits;
    bool stored;
    DownloadFailure failure;
    const char* text;  // the one text line before the end; null: none
  } const cases[] = {
      {"a PNG icon", png, tiny, true, kNone, nullptr},
      {"a JPEG", jpeg, tiny, true, kNone, nullptr},
      {"an SVG drawing", svg, tiny, true, kNone, nullptr},
      {"a PNG under the smallest size", png, {25600, 0x7FFFFFFF, -1}, false, kTooSmall,
       "Too small ("},
      {"an HTML page", page, tiny, false, kUnreachable, "URL已经失效: "},
      {"bytes that show no picture", data, tiny, false, kUnreachable, "URL已经失效: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.body.size(), 1024u);
    ASSERT_LE(c.body.size(), 2048u);
    messenger_.clear();
    SetDownloadLimits(c.limits);
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      w.Send(Head(static_cast<long long>(c.body.size())) + c.body);
    });
    const std::size_t before = Stored().size();
    const std::string url = server.Url("/icons/a.png");
    RunOnThread(Job(url));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(End().record.ok, 1u);
    EXPECT_EQ(End().record.size, c.stored ? c.body.size() : 0u);
    EXPECT_EQ(EndFailure(), c.failure);
    const std::vector<std::string> stored = Stored();
    ASSERT_EQ(stored.size(), before + (c.stored ? 1 : 0));
    if (c.stored) EXPECT_EQ(std::count(stored.begin(), stored.end(), c.body), 1);
    const std::vector<std::string> texts = messenger_.texts();
    if (!c.text) {
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(c.text, 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find(url), std::string::npos);
  }
}

// A download that gets no answer, or only an error status, tells its end as unreachable.
TEST_F(FileGetJobTest, NoAnswerOrAnErrorStatusIsUnreachable) {
  const struct Case {
    const char* name;
    int status;  // 0: nothing listens
    std::size_t requests;
  } cases[] = {{"nothing listens", 0, 0}, {"not found", 404, 1}, {"a server error each time", 503, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_.clear();
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) { w.Respond(c.status, "no"); });
    RunOnThread(Job(c.status ? server.Url("/p.jpg") : "http://127.0.0.1:1/p.jpg"));
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(End().record.ok, 0u);
    EXPECT_EQ(EndFailure(), DownloadFailure::kUnreachable);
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
  EXPECT_EQ(EndFailure(), DownloadFailure::kUnreachable) << "the last answer, the site's page for a file gone, says why";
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
  EXPECT_EQ(EndFailure(), DownloadFailure::kIncomplete);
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
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
    w.Send(Head(60000));
    w.Trickle(std::string(3000, 'x'), std::chrono::milliseconds(10));
  });
  clock_.StepOnEveryReading(1000);
  RunOnThread(Job(server.Url("/pics/slow.jpg")));
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(End().record.ok, 0u);
  EXPECT_LT(End().record.size, 3000u) << "the last attempt ran until the server gave up";
  EXPECT_EQ(EndFailure(), DownloadFailure::kIncomplete);
  EXPECT_EQ(Count(messenger_.texts(), "Delete File: Data "), 3);
  EXPECT_EQ(Count(messenger_.texts(), "Transfer cut (too slow: under 1024 bytes a second for 30 s): Data "), 3);
  EXPECT_TRUE(Stored().empty());
}

// A redirect loop, and a chain longer than the limit, say so once and are not asked again; a
// chain of the limit's length leads to the picture.
TEST_F(FileGetJobTest, RedirectsPastTheLimitAreSaidOnce) {
  const std::string picture = tess_test::MakeJpeg(tess_test::PatternImage(16, 12));
  struct Case {
    const char* name;
    int hops;  // redirects before the picture; -1: a loop
    std::size_t requests;
    bool stored;
  } const cases[] = {
      {"a loop", -1, 11, false},
      {"eleven hops", 11, 11, false},
      {"ten hops", 10, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_.clear();
    ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
      const int hop = r.target == "/p.jpg" ? 0 : std::atoi(r.target.c_str() + 5);
      if (c.hops < 0) return w.Send("HTTP/1.0 302 Found\r\nLocation: /p.jpg\r\nContent-Length: 0\r\n\r\n");
      if (hop < c.hops)
        return w.Send("HTTP/1.0 302 Found\r\nLocation: /hop/" + std::to_string(hop + 1) + "\r\nContent-Length: 0\r\n\r\n");
      w.Send("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + picture);
    });
    std::size_t before = Stored().size();
    const std::string url = server.Url("/p.jpg");
    RunOnThread(Job(url));
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(Stored().size(), before + (c.stored ? 1 : 0));
    EXPECT_EQ(EndFailure(), c.stored ? DownloadFailure::kNone : DownloadFailure::kUnreachable);
    if (!c.stored) {
      EXPECT_EQ(messenger_.texts(), std::vector<std::string>{"Too many redirects: " + url});
    }
  }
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

enum class Framing { kLength, kChunked, kClose };

// What a server sends: the status, its Content-Type (empty: none), the body encoded as named
// and framed as named; `cut` stops the body halfway (a reset when nothing frames it). Codings
// after a "/" are faults of the encoded bytes: "stream-cut" ends the stream halfway and states
// the length of what is sent, "corrupt" breaks its data, "raw" sends bare deflate data,
// "members" sends two gzip members.
std::string Reply(int status, const std::string& type, const std::string& coding, Framing framing,
                  bool cut, const std::string& body) {
  const std::string name = coding.substr(0, coding.find('/'));
  const std::string fault = coding.find('/') == std::string::npos ? "" : coding.substr(coding.find('/') + 1);
  std::string sent = name == "gzip" ? tess_test::Gzip(body) : name == "deflate" ? tess_test::Deflate(body) : body;
  if (fault == "stream-cut") sent.resize(sent.size() / 2);
  if (fault == "corrupt") for (std::size_t i = 10; i < 40 && i < sent.size(); ++i) sent[i] = '\xFF';
  if (fault == "raw") sent = sent.substr(2, sent.size() - 6);
  if (fault == "members")
    sent = tess_test::Gzip(body.substr(0, body.size() / 2)) + tess_test::Gzip(body.substr(body.size() / 2));
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  if (!type.empty()) head += "Content-Type: " + type + "\r\n";
  if (!name.empty()) head += "Content-Encoding: " + name + "\r\n";
  if (framing == Framing::kLength) head += "Content-Length: " + std::to_string(sent.size()) + "\r\n";
  if (framing == Framing::kChunked) {
    head += "Transfer-Encoding: chunked\r\n";
    sent = tess_test::Chunked(sent, 4096, !cut);
  }
  if (cut) sent.resize(sent.size() / 2);
  return head + "\r\n" + sent;
}

// The faults of real sites against a picture link: the status, the Content-Type, the
// encoding, the framing and a cut decide whether the picture is stored, how often it is
// asked for, and what the search log says.
TEST_F(FileGetJobTest, TheAnswerDecidesWhetherAPictureIsStored) {
  const std::string picture = tess_test::MakeJpeg(tess_test::PatternImage(160, 120));
  const std::string error_page =
      "<!DOCTYPE html>\n<html><head><title>Not Found</title></head><body>" + std::string(34000, 'e') + "</body></html>";
  const std::string hotlink_page = "\xEF\xBB\xBF\r\n \t<HTML><body>No hot-linking. " + std::string(6000, 'h') + "</body></HTML>";
  const std::string& pic = picture;
  struct Case {
    const char* name;
    int status;
    std::string type, coding;
    Framing framing;
    bool cut;
    const std::string& body;
    bool stored;
    std::size_t requests;
    const char* text;  // the line every attempt logs, or null for none
  } const cases[] = {
      {"a picture", 200, "image/jpeg", "", Framing::kLength, false, pic, true, 1, nullptr},
      {"a 404 error page", 404, "text/html", "", Framing::kLength, false, error_page, false, 1, "Status 404: Data "},
      {"a 410 picture body", 410, "image/jpeg", "", Framing::kLength, false, pic, false, 1, "Status 410: Data "},
      {"a busy server", 503, "text/html", "", Framing::kLength, false, std::string(1500, 'b'), false, 3, "Status 503: Data "},
      {"a 500 with a picture body", 500, "image/jpeg", "", Framing::kLength, false, pic, false, 3, "Status 500: Data "},
      {"too many requests", 429, "", "", Framing::kClose, false, pic, false, 3, "Status 429: Data "},
      {"forbidden", 403, "text/html", "", Framing::kLength, false, error_page, false, 3, "Status 403: Data "},
      {"a 206 is a 2xx", 206, "image/jpeg", "", Framing::kLength, false, pic, true, 1, nullptr},
      {"a 300 without Location", 300, "image/jpeg", "", Framing::kLength, false, pic, false, 3, "Status 300: Data "},
      {"a hot-link page", 200, "text/html; charset=UTF-8", "", Framing::kLength, false, hotlink_page, false, 1,
       "Not a picture (an HTML page): Data "},
      {"a soft 404 sent chunked", 200, "TEXT/HTML", "", Framing::kChunked, false, error_page, false, 1,
       "Not a picture (an HTML page): Data "},
      {"a picture sent as text/html", 200, "text/html", "", Framing::kLength, false, pic, true, 1, nullptr},
      {"a picture without a type", 200, "", "", Framing::kLength, false, pic, true, 1, nullptr},
      {"an HTML body under a picture type", 200, "image/jpeg", "", Framing::kLength, false, hotlink_page, false, 1,
       "Not a picture (an HTML page): Data "},
      {"a text page that is no document", 200, "text/html", "", Framing::kLength, false, std::string(5000, 't'), true, 1,
       nullptr},
      {"a picture sent gzip", 200, "image/jpeg", "gzip", Framing::kLength, false, pic, true, 1, nullptr},
      {"a picture sent deflate, chunked", 200, "image/jpeg", "deflate", Framing::kChunked, false, pic, true, 1, nullptr},
      {"a gzip hot-link page", 200, "text/html", "gzip", Framing::kClose, false, hotlink_page, false, 1,
       "Not a picture (an HTML page): Data "},
      {"chunked, whole", 200, "image/jpeg", "", Framing::kChunked, false, pic, true, 1, nullptr},
      {"chunked, cut by a proxy", 200, "image/jpeg", "", Framing::kChunked, true, pic, false, 3, "Delete File: Data "},
      {"gzip, cut", 200, "image/jpeg", "gzip", Framing::kLength, true, pic, false, 3, "Delete File: Data "},
      {"gzip, its stream cut and its length stated as sent", 200, "image/jpeg", "gzip/stream-cut", Framing::kLength,
       false, pic, false, 3, "Transfer cut (the compressed body ends before its stream does): Data "},
      {"gzip, its stream cut, to the close", 200, "image/jpeg", "gzip/stream-cut", Framing::kClose, false, pic, false,
       3, "Delete File: Data "},
      {"gzip in two members", 200, "image/jpeg", "gzip/members", Framing::kLength, false, pic, true, 1, nullptr},
      {"bare deflate data", 200, "image/jpeg", "deflate/raw", Framing::kChunked, false, pic, true, 1, nullptr},
      {"an unknown encoding", 200, "image/jpeg", "x-foo", Framing::kLength, false, pic, false, 1,
       "Cannot decode (unknown content encoding x-foo): Data "},
      {"corrupt gzip data", 200, "image/jpeg", "gzip/corrupt", Framing::kLength, false, pic, false, 1,
       "Cannot decode (corrupt gzip data: "},
      {"to the close, whole", 200, "image/jpeg", "", Framing::kClose, false, pic, true, 1, nullptr},
      {"to the close, reset", 200, "image/jpeg", "", Framing::kClose, true, pic, false, 3, "Delete File: Data "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_.clear();
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      w.Send(Reply(c.status, c.type, c.coding, c.framing, c.cut, c.body));
      if (c.cut && c.framing == Framing::kClose) w.Reset();
    });
    const std::vector<std::string> before = Stored();
    const std::string url = server.Url("/gallery/p.jpg");
    RunOnThread(Job(url));
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(server.requests().at(0).header("accept-encoding"), "gzip, deflate");
    std::vector<std::string> stored = Stored();
    ASSERT_EQ(stored.size(), before.size() + (c.stored ? 1 : 0));
    if (c.stored) {
      EXPECT_EQ(std::count(stored.begin(), stored.end(), c.body),
                std::count(before.begin(), before.end(), c.body) + 1)
          << "stored as sent, decoded";
      EXPECT_EQ(End().record.ok, 1u);
      EXPECT_EQ(End().record.size, c.body.size());
    } else {
      EXPECT_FALSE(End().record.ok != 0 && End().record.size != 0) << "a failure is not reported as a download";
    }
    if (c.text) {
      int lines = 0;
      for (const std::string& t : messenger_.texts())
        lines += t.rfind(c.text, 0) == 0 && t.size() >= url.size() && t.compare(t.size() - url.size(), url.size(), url) == 0;
      EXPECT_EQ(lines, static_cast<int>(c.requests));
    }
    EXPECT_EQ(Count(messenger_.texts(), "Waitting["), c.requests == 3 ? 3 : 0);
  }
}

// The decoded bytes are what the size rules judge: a small gzip stream of a large picture is
// no error page by its stated length, and a large picture is still too large.
TEST_F(FileGetJobTest, TheSizeRulesJudgeTheDecodedBytes) {
  const std::string picture = tess_test::MakeBmp(tess_test::GrayImage(200, 150), 24);
  const std::string gz = tess_test::Gzip(picture);
  ASSERT_GE(gz.size(), 1024u);
  ASSERT_LE(gz.size(), 2048u) << "the stated length of an error page";
  struct Case {
    DownloadLimits limits;
    bool stored;
  } const cases[] = {
      {{1, 0x7FFFFFFF, -1}, true},
      {{static_cast<std::int32_t>(picture.size()), 0x7FFFFFFF, -1}, true},
      {{static_cast<std::int32_t>(picture.size() + 1), 0x7FFFFFFF, -1}, false},
      {{1, static_cast<std::int32_t>(picture.size()), static_cast<std::int32_t>(gz.size())}, true},
      {{1, static_cast<std::int32_t>(picture.size() - 1), -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits.min_size);
    SCOPED_TRACE(c.limits.max_size);
    SetDownloadLimits(c.limits);
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      w.Send(Reply(200, "image/bmp", "gzip", Framing::kLength, false, picture));
    });
    std::size_t before = Stored().size();
    RunOnThread(Job(server.Url("/big.bmp")));
    EXPECT_EQ(Stored().size(), before + (c.stored ? 1 : 0));
  }
}

// A whole body that the size rules refuse says why in the search log, as the stated lengths
// of the table above do.
TEST_F(FileGetJobTest, ABodyTooSmallToKeepSaysWhy) {
  const std::string picture = tess_test::MakeBmp(tess_test::GrayImage(40, 30), 24);
  const auto size = static_cast<std::int32_t>(picture.size());
  struct Case {
    std::int32_t min_size;
    std::string body;
    std::string line;  // empty: stored, no such line
    DownloadFailure failure;
  } const cases[] = {
      {size, picture, "", DownloadFailure::kNone},
      {size + 1, picture, "Too small (" + std::to_string(size) + " bytes, the least kept is " + std::to_string(size + 1),
       DownloadFailure::kTooSmall},
      {1, "", "Empty: Data ", DownloadFailure::kEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    messenger_.clear();
    SetDownloadLimits({c.min_size, 0x7FFFFFFF, -1});
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      w.Send(Reply(200, "image/bmp", "", Framing::kClose, false, c.body));
    });
    const std::size_t before = Stored().size();
    RunOnThread(Job(server.Url("/p.bmp")));
    EXPECT_EQ(Stored().size(), before + (c.line.empty() ? 1 : 0));
    EXPECT_EQ(EndFailure(), c.failure);
    EXPECT_EQ(Count(messenger_.texts(), c.line) >= 1, !c.line.empty()) << "the job's lines lack \"" << c.line << "\"";
  }
}

// A busy server's Retry-After lengthens the drawn wait, never beyond the job's longest.
TEST_F(FileGetJobTest, RetryAfterLengthensTheWaitUpToTheJobsLongest) {
  constexpr std::int64_t kNow = 1700000000;
  clock_.FixWallSeconds(kNow);
  enum Expect { kDrawn, kTwoSeconds, kLongest, kNone };
  struct Case {
    int status;
    std::string retry_after;  // empty: none sent
    Expect wait;
  } const cases[] = {
      {503, "", kDrawn},
      {503, "0", kDrawn},
      {503, "2", kTwoSeconds},
      {503, "100", kLongest},
      {500, "100", kLongest},
      {599, "100", kLongest},
      {499, "100", kDrawn},
      {429, "100", kLongest},
      {503, tess_test::HttpDate(kNow + 100), kLongest},
      {503, tess_test::HttpDate(kNow - 100), kDrawn},
      {404, "100", kNone},
      {403, "100", kDrawn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.retry_after);
    ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) {
      std::vector<std::string> extra;
      if (!c.retry_after.empty()) extra.push_back("Retry-After: " + c.retry_after);
      w.Respond(c.status, "busy", extra);
    });
    std::size_t before = clock_.waits().size();
    auto job = Job(server.Url("/p.jpg"));
    RunOnThread(job);
    std::vector<std::uint64_t> waits = clock_.waits();
    waits.erase(waits.begin(), waits.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.wait == kNone) {
      EXPECT_TRUE(waits.empty());
      continue;
    }
    std::uint64_t longest = 0;
    for (int i = 0; i < 10; ++i) longest = std::max<std::uint64_t>(longest, job->wait(i));
    ASSERT_EQ(waits.size(), 3u);
    for (int a = 0; a < 3; ++a) {
      std::uint64_t drawn = job->wait(2 - a);
      std::uint64_t want = c.wait == kDrawn     ? drawn
                           : c.wait == kLongest ? longest
                                                : std::max<std::uint64_t>(drawn, std::min<std::uint64_t>(2000, longest));
      EXPECT_EQ(waits[a], want) << "attempt " << a;
    }
  }
}

// A site whose certificate is refused gets one line with the reason, and no retries.
TEST_F(FileGetJobTest, ARefusedCertificateIsSaidOnceWithItsReason) {
  tess_test::TempDir site;
  site.Write("p.jpg", tess_test::MakeJpeg(tess_test::PatternImage(64, 48)));
  tess_test::NginxServer nginx(site.path());
  const std::string url = nginx.TlsUrl("/p.jpg");
  RunOnThread(Job(url));
  std::vector<std::string> texts = messenger_.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Certificate refused: " + url + " (", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find("self-signed certificate"), std::string::npos) << texts[0];
  EXPECT_TRUE(clock_.waits().empty());
  EXPECT_EQ(End().record.ok, 0u);
  EXPECT_EQ(EndFailure(), DownloadFailure::kUnreachable);
  EXPECT_TRUE(Stored().empty());

  HttpSetCaBundle(nginx.certificate());
  messenger_.clear();
  RunOnThread(Job(url));
  EXPECT_TRUE(messenger_.texts().empty());
  EXPECT_EQ(Stored().size(), 1u);
}

// A file the disk refuses (full, or a file where its folder should be) is said once with the
// reason and not fetched again, for another attempt would meet the same disk; a folder removed
// while the task runs is made again for the next file.
TEST_F(FileGetJobTest, AFileTheDiskRefusesIsSaidWithItsReasonAndNotFetchedAgain) {
  ScriptedHttpServer server([&](const ReceivedRequest&, ReplyWriter& w) { w.Send(Head(50000) + Bytes(50000)); });
  const std::filesystem::path sub = download_.path() / "1";
  struct Case {
    const char* what;
    std::function<void()> spoil;
    rlim_t cap;  // the largest file this process may write; 0: none
    int error;
  } cases[] = {
      {"full disk", [] {}, 20000, EFBIG},
      {"a file in the folder's place", [&] { std::filesystem::remove_all(sub); download_.Write("1", "x"); }, 0, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messenger_.clear();
    c.spoil();
    const size_t asked = server.requests().size();
    auto job = Job(server.Url("/a.jpg"));
    {
      std::optional<tess_test::FileSizeCap> cap;
      if (c.cap) cap.emplace(c.cap);
      RunOnThread(job);
    }
    EXPECT_EQ(server.requests().size(), asked + 1);
    EXPECT_EQ(messenger_.texts(),
              std::vector<std::string>{"Cannot store (" + std::string(std::strerror(c.error)) + "): Data " + job->url()});
    EXPECT_TRUE(clock_.waits().empty());
    EXPECT_EQ(End().record.ok, 0u);
    EXPECT_EQ(EndFailure(), DownloadFailure::kNotStored);
    EXPECT_TRUE(Stored().size() <= 1 && (Stored().empty() || Stored()[0] == "x"));
  }

  std::filesystem::remove_all(sub);
  messenger_.clear();
  RunOnThread(Job(server.Url("/b.jpg")));
  EXPECT_EQ(End().record.ok, 1u);
  EXPECT_EQ(Stored(), std::vector<std::string>{Bytes(50000)});
}

}  // namespace

// Downloads that one pool thread runs one after another go over the connection the server
// keeps, a new one where it closes, and lose no file where it drops a kept one unanswered.
TEST_F(FileGetJobTest, DownloadsOnAPoolThreadGoOverTheConnectionTheServerKeeps) {
  struct Case {
    const char* name;
    bool keeps;
    bool drops_the_second;  // the kept connection closes at the second request, unanswered
    int connections;        // for five downloads
    std::size_t requests;
  } cases[] = {
      {"kept", true, false, 1, 5},
      {"closed after each answer", false, false, 5, 5},
      {"kept, then dropped unanswered", true, true, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messenger_.clear();
    const std::size_t before = Stored().size();
    std::atomic<int> on_first{0};
    ScriptedHttpServer server([&](const ReceivedRequest& r, ReplyWriter& w) {
      if (r.connection == 1 && ++on_first == 2 && c.drops_the_second) return;
      const std::string body = Bytes(20000) + c.name + r.target;
      w.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
             (c.keeps ? "\r\nConnection: keep-alive" : "") + "\r\n\r\n" + body);
      if (c.keeps) w.KeepOpen();
    });
    {
      PriorityPoolExecutor pool(1);
      for (int i = 0; i < 5; ++i) pool.execute(Job(server.Url("/pics/" + std::to_string(i) + ".jpg")), 9);
      tess_test::WaitUntil([&] { return messenger_.of(_DOWNLOAD_END).size() == 5; });
      pool.cancel();
    }
    std::vector<ReceivedRequest> seen = server.requests();
    EXPECT_EQ(seen.size(), c.requests);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().connection, c.connections);
    std::vector<std::string> stored = Stored();
    EXPECT_EQ(stored.size(), before + 5);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(std::count(stored.begin(), stored.end(),
                           Bytes(20000) + c.name + "/pics/" + std::to_string(i) + ".jpg"), 1) << i;
    for (const tess_test::JobReport& end : messenger_.of(_DOWNLOAD_END)) EXPECT_EQ(end.record.ok, 1u);
  }
}
