// The search engine against sites of the test's own that answer as real sites do: a charset
// named only in the response's header, GBK pages, pictures at addresses without a suffix, long
// signed addresses, an IPv6 host and an HTTPS site; through the registry's work order, the
// facade, the search loop, the real jobs, the shipped parser and the generic module.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/inet/http_share.h"
#include "support/http_replies.h"
#include "support/nginx_server.h"
#include "support/picture_maker.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"
#include "webengine/engine_paths.h"
#include "webengine/search_fixture.h"
#include "webengine/webjob_service.h"

namespace {

namespace fs = std::filesystem;
using tess_test::FilesBelow;
using tess_test::InHistory;
using tess_test::PaddedPage;
using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

constexpr char kCertificate[] = "w-FixtureGallery.xml";

struct Reply {
  std::string content_type;
  std::string body;
  std::string location = {};  // not empty: a 302 to there
  std::vector<std::string> encodings = {};  // Content-Encoding values, one header each, applied in order
};

// The suffix of each stored file (its name from the 31st character on), by its bytes.
std::map<std::string, std::string> SuffixesByContent(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& [path, bytes] : FilesBelow(folder)) {
    const std::string name = fs::path(path).filename().string();
    out[bytes] = name.size() > 30 ? name.substr(30) : "<" + name + ">";
  }
  return out;
}

class OwnSite : public tess_test::SearchFixture {
 protected:
  OwnSite() {
    const tess_test::RgbaImage image = tess_test::PatternImage(40, 30);
    jpeg_ = tess_test::MakeJpeg(image);
    png_ = tess_test::MakePng(image);
    tess_test::GifFrame frame{0, 0, 40, 30, {}};
    for (int i = 0; i < 40 * 30; ++i) frame.indices.push_back(static_cast<uint8_t>((i * 7 + i / 40) % 4));
    gif_ = tess_test::MakeGif(40, 30, {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}},
                              {frame});
    jpeg2_ = tess_test::MakeJpeg(tess_test::PatternImage(40, 30, 7));
  }

  // Serves `replies` by request target (anything else is a 404) on 127.0.0.1 or ::1; the
  // server starts with the first call, later calls change its answers.
  void Serve(std::map<std::string, Reply> replies,
             ScriptedHttpServer::Loopback on = ScriptedHttpServer::Loopback::v4) {
    replies_ = std::move(replies);
    if (server_) return;
    server_ = std::make_unique<ScriptedHttpServer>(
        [this](const ReceivedRequest& r, ReplyWriter& w) {
          auto it = replies_.find(r.target);
          if (it == replies_.end()) return w.Respond(404, "not here");
          if (!it->second.location.empty()) return w.Respond(302, "", {"Location: " + it->second.location});
          std::vector<std::string> headers;
          if (!it->second.content_type.empty()) headers.push_back("Content-Type: " + it->second.content_type);
          std::string codings;
          for (const std::string& value : it->second.encodings) {
            headers.push_back("Content-Encoding: " + value);
            codings += value + ",";
          }
          w.Respond(200, tess_test::Encoded(codings, it->second.body), headers);
        },
        on);
    const std::string host = server_->Url("").substr(7);
    InstallCertificate("w-FixtureGallery", "127.0.0.1:8080", host);
  }

  // Runs a task of the gallery's certificate from `start` to its end; the order's label.
  std::string Search(const std::string& start) {
    qorNetEnginerEx* bridge = OpenBridge();
    WorkOrder* order = Order(kCertificate, start, "", "");
    EXPECT_NE(order, nullptr);
    if (order == nullptr) return {};
    const std::string label = order->entry;
    EXPECT_TRUE(bridge->start(order)) << bridge->status();
    EXPECT_TRUE(RunToEnd());
    EXPECT_TRUE(bridge->stop());
    Drain();
    return label;
  }

  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (const ReceivedRequest& r : server_->requests()) out.push_back(r.target);
    return out;
  }

  std::string jpeg_, png_, gif_, jpeg2_;
  std::map<std::string, Reply> replies_;
  std::unique_ptr<ScriptedHttpServer> server_;
};

// "图片" and "风景" in GBK, and as the UTF-8 escapes a browser asks for.
constexpr char kPictureGbk[] = "\xCD\xBC\xC6\xAC";
constexpr char kPictureEscaped[] = "%E5%9B%BE%E7%89%87";
constexpr char kSceneryGbk[] = "\xB7\xE7\xBE\xB0";
constexpr char kSceneryEscaped[] = "%E9%A3%8E%E6%99%AF";

// The index names its charset only in the response's header, the album only in its <meta>;
// both link pictures by GBK names, which the server knows by their UTF-8 escapes.
TEST_F(OwnSite, AGbkSiteWhoseCharsetIsOnlyInTheHeaderHasItsPicturesStored) {
  Serve({
      {"/index.html", {"text/html; charset=GBK",
                       PaddedPage(std::string("<img src=\"pictures/") + kPictureGbk +
                                      ".jpg\"><a href=\"album-1.html\">album</a>")}},
      {"/album-1.html", {"text/html",
                         PaddedPage(std::string("<img src=\"pictures/") + kSceneryGbk + ".jpg\">",
                                    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">")}},
      {std::string("/pictures/") + kPictureEscaped + ".jpg", {"image/jpeg", jpeg_}},
      {std::string("/pictures/") + kSceneryEscaped + ".jpg", {"image/jpeg", jpeg2_}},
  });
  Search(server_->Url("/index.html"));
  const std::map<std::string, std::string> stored = SuffixesByContent(downloads_);
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.count(jpeg_), 1u) << "the picture of the page with the header's charset";
  EXPECT_EQ(stored.count(jpeg2_), 1u) << "the picture of the page with the <meta> charset";
  for (const std::string& target : Targets()) EXPECT_EQ(replies_.count(target), 1u) << "garbled: " << target;
}

// A UTF-8 text as UTF-16 bytes in that order, a byte-order mark first when asked.
std::string Utf16(const std::string& utf8, bool big_endian, bool mark) {
  std::u16string wide(utf8.size() + 1, u'\0');
  wide.resize(static_cast<size_t>(
      AnsiToWide(utf8.data(), static_cast<int>(utf8.size()), wide.data(), static_cast<int>(wide.size()))));
  if (mark) wide.insert(wide.begin(), u'\uFEFF');
  std::string out;
  for (char16_t c : wide) {
    const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

// Pages sent in UTF-16, told by their byte-order mark or by the header's charset alone, give
// their links and pictures as any page does, a picture's name outside ASCII included.
TEST_F(OwnSite, Utf16PagesGiveTheirLinksAndPictures) {
  struct Page {
    const char* path;
    const char* type;
    bool big_endian, mark;
    std::string picture;  // as the page names it, and as the server is asked for it
    std::string asked;
  } const pages[] = {
      {"/list-1.html", "text/html", false, true, "pictures/le-mark.jpg", "/pictures/le-mark.jpg"},
      {"/list-2.html", "text/html", true, true, "pictures/be-mark.jpg", "/pictures/be-mark.jpg"},
      {"/list-3.html", "text/html; charset=UTF-16LE", false, false, std::string("pictures/") + "\xE9\xA3\x8E\xE6\x99\xAF.jpg",
       std::string("/pictures/") + kSceneryEscaped + ".jpg"},
      {"/list-4.html", "text/html; charset=\"utf-16be\"", true, false, "pictures/be-header.jpg",
       "/pictures/be-header.jpg"},
  };
  std::map<std::string, Reply> replies;
  std::string index;
  std::vector<std::string> pictures;
  for (const Page& p : pages) {
    index += std::string("<a href=\"") + (p.path + 1) + "\">list</a>";
    const std::string text = PaddedPage("<p>\xE5\x9B\xBE</p><img src=\"" + p.picture + "\">",
                                        "<meta charset=\"utf-16\">");
    replies[p.path] = {p.type, Utf16(text, p.big_endian, p.mark)};
    pictures.push_back(tess_test::MakeJpeg(tess_test::PatternImage(40, 30, static_cast<int>(pictures.size()) + 2)));
    replies[p.asked] = {"image/jpeg", pictures.back()};
  }
  replies["/index.html"] = {"text/html", PaddedPage(index)};
  Serve(replies);
  Search(server_->Url("/index.html"));
  const std::map<std::string, std::string> stored = SuffixesByContent(downloads_);
  for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(stored.count(pictures[i]), 1u) << pages[i].path;
  EXPECT_EQ(stored.size(), pictures.size());
}

// Pictures behind script addresses and paths without a suffix are stored under the suffix of
// what they are, so the download snap lists them; the server's host and port never give one.
TEST_F(OwnSite, PicturesWhosePathNamesNoTypeAreStoredUnderTheirOwnType) {
  const tess_test::RgbaImage image = tess_test::PatternImage(40, 30, 3);
  const std::string ico = tess_test::MakeIco(image, tess_test::IcoKind::kAlpha32);
  const std::string tiff = tess_test::MakeTiff({image});
  const std::string webp = "RIFF" + tess_test::Le32(212) + "WEBPVP8L" + tess_test::Le32(200) + std::string(200, '\x2f');
  const std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">" +
                          std::string(200, ' ') + "</svg>";
  Serve({
      {"/index.html", {"text/html",
                       PaddedPage("<img src=\"pictures/98431\"><img src=\"pictures/view.php?id=7&amp;size=full\">"
                                  "<a href=\"pictures/anim\">anim</a><img src=\"pictures/kept.jpeg\">"
                                  "<img src=\"pictures/icon\"><img src=\"pictures/scan\">"
                                  "<img src=\"pictures/new.jpg\"><img src=\"pictures/drawn.jpg\">")}},
      {"/pictures/98431", {"", jpeg_}},
      {"/pictures/view.php?id=7&size=full", {"image/png", png_}},
      {"/pictures/anim", {"image/gif", gif_}},
      {"/pictures/kept.jpeg", {"image/jpeg", jpeg2_}},
      {"/pictures/icon", {"image/x-icon", ico}},
      {"/pictures/scan", {"", tiff}},
      {"/pictures/new.jpg", {"image/webp", webp}},
      {"/pictures/drawn.jpg", {"image/svg+xml", svg}},
  });
  ASSERT_GE(gif_.size(), settings_.MinFileSize);
  Search(server_->Url("/index.html"));
  EXPECT_EQ(SuffixesByContent(downloads_),
            (std::map<std::string, std::string>{{jpeg_, ".jpg"}, {png_, ".png"}, {gif_, ".gif"}, {jpeg2_, ".jpeg"},
                                                {ico, ".ico"}, {tiff, ".tif"}, {webp, ".webp"}, {svg, ".svg"}}));
  EXPECT_EQ(Count(UIEV_FILE_STORED), 8);
}

// A page and its pictures sent in the codings servers apply, one over another too, are read
// decoded and stored as their bytes, every candidate of the page's srcsets among them; a
// picture in a coding the program cannot read is asked for once, named with the reason, and
// not stored.
TEST_F(OwnSite, EveryCodingIsReadAndEverySrcsetCandidateFetched) {
  std::vector<std::string> pictures;
  for (int seed = 10; seed < 17; ++seed) pictures.push_back(tess_test::MakeJpeg(tess_test::PatternImage(40, 30, seed)));
  Serve({
      {"/index.html",
       {"text/html",
        PaddedPage("<picture><source srcset=\"pictures/wide.jpg 2x, pictures/narrow.jpg 1x\" type=\"image/jpeg\">"
                   "<img src=\"pictures/fallback.jpg\" srcset=\"pictures/mid.jpg 640w\"></picture>"
                   "<img src=\"pictures/twice.jpg\"><img src=\"pictures/two-headers.jpg\">"
                   "<img src=\"pictures/zstd.jpg\">"),
        "",
        {"br"}}},
      {"/pictures/wide.jpg", {"image/jpeg", pictures[0], "", {"br"}}},
      {"/pictures/narrow.jpg", {"image/jpeg", pictures[1]}},
      {"/pictures/fallback.jpg", {"image/jpeg", pictures[2], "", {"x-gzip"}}},
      {"/pictures/mid.jpg", {"image/jpeg", pictures[3], "", {"deflate, br"}}},
      {"/pictures/twice.jpg", {"image/jpeg", pictures[4], "", {"gzip, gzip"}}},
      {"/pictures/two-headers.jpg", {"image/jpeg", pictures[5], "", {"gzip", "gzip"}}},
      {"/pictures/zstd.jpg", {"image/jpeg", pictures[6], "", {"zstd"}}},
  });
  Search(server_->Url("/index.html"));
  std::map<std::string, std::string> stored;
  for (int i = 0; i < 6; ++i) stored[pictures[i]] = ".jpg";
  EXPECT_EQ(SuffixesByContent(downloads_), stored);
  const std::string refused = server_->Url("/pictures/zstd.jpg");
  EXPECT_EQ(CountText("Cannot decode (unknown content encoding zstd): Data " + refused), 1);
  const std::vector<std::string> targets = Targets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/pictures/zstd.jpg"), 1);
}

// A picture whose site sends its login page instead (behind a redirect, the page opening with
// a comment) is not stored, and stays out of the history, so the next search asks again.
TEST_F(OwnSite, ALoginPageSentForAPictureIsNotStoredNorKeptInTheHistory) {
  const std::string login = "<!-- members only -->\n<html><body><form action=\"/login\">" + std::string(3000, ' ') +
                            "</form></body></html>";
  Serve({
      {"/index.html", {"text/html", PaddedPage("<img src=\"pictures/members.jpg\"><img src=\"pictures/free.jpg\">")}},
      {"/pictures/members.jpg", {"", "", "/login?next=/pictures/members.jpg"}},
      {"/login?next=/pictures/members.jpg", {"text/html; charset=utf-8", login}},
      {"/pictures/free.jpg", {"image/jpeg", jpeg_}},
  });
  Search(server_->Url("/index.html"));
  EXPECT_EQ(SuffixesByContent(downloads_), (std::map<std::string, std::string>{{jpeg_, ".jpg"}}));
  const std::string members = server_->Url("/pictures/members.jpg");
  EXPECT_EQ(CountText("Not a picture (an HTML page): Data " + members), 1);
  EXPECT_FALSE(InHistory("*\\datacache", members));
  EXPECT_TRUE(InHistory("*\\datacache", server_->Url("/pictures/free.jpg")));
}

// A signed address longer than the records is fetched whole, its page's links resolve against
// the whole address and the history holds it; only one longer than a job takes is refused,
// and the search log names it.
TEST_F(OwnSite, LongSignedAddressesAreFetchedWholeAndOnlyTheUnfetchableOneIsNamedAsRefused) {
  Serve({});
  std::string signed_query = "?Expires=1893456000&Key-Pair-Id=APKAJ7EXAMPLE2KEYID&Signature=";
  auto in_page = [](std::string link) {
    for (size_t at = link.find('&'); at != std::string::npos; at = link.find('&', at + 1))
      link.replace(at, 1, "&amp;");
    return link;
  };
  const std::string picture = "/pictures/photo.jpg";
  const size_t fill = 333 - server_->Url(picture + signed_query).size();
  signed_query += std::string(fill, 'S');
  const std::string signed_picture = picture + signed_query;
  const std::string long_dir = "/gallery-" + std::string(330, 'd');
  const std::string too_long = "/pictures/x.jpg?sig=" + std::string(kJobUrlLongest, 'x');
  Serve({
      {"/index.html", {"text/html",
                       PaddedPage("<img src=\"" + in_page(signed_picture) + "\"><a href=\"" + long_dir +
                                      "/album-1.html\">album</a><img src=\"" + too_long + "\">")}},
      {signed_picture, {"image/jpeg", jpeg_}},
      {long_dir + "/album-1.html", {"text/html", PaddedPage("<img src=\"pictures/big.jpg\">")}},
      {long_dir + "/pictures/big.jpg", {"image/jpeg", jpeg2_}},
  });
  ASSERT_EQ(server_->Url(signed_picture).size(), 333u);
  Search(server_->Url("/index.html"));
  const std::map<std::string, std::string> stored = SuffixesByContent(downloads_);
  EXPECT_EQ(stored.count(jpeg_), 1u) << "the signed picture";
  EXPECT_EQ(stored.count(jpeg2_), 1u) << "the picture of the page at a long address";
  EXPECT_TRUE(InHistory("*\\datacache", server_->Url(signed_picture)));
  EXPECT_TRUE(InHistory("*\\hrefcache", server_->Url(long_dir + "/album-1.html")));
  int refused = 0;
  for (const tess_test::SeenEvent& e : events_)
    refused += e.text.rfind("Refused Long URL : " + server_->Url("/pictures/x.jpg?sig=xxx"), 0) == 0;
  EXPECT_EQ(refused, 1);
  for (const std::string& target : Targets()) EXPECT_LE(target.size(), kJobUrlLongest) << target;
}

// The task of an IPv6 address reaches its host and port, and its label and folder name that host.
TEST_F(OwnSite, AnIpv6HostIsFetchedAndNamesItsTaskAndFolder) {
  Serve({{"/index.html", {"text/html", PaddedPage("<img src=\"pictures/a.jpg\">")}},
         {"/pictures/a.jpg", {"image/jpeg", jpeg_}}},
        ScriptedHttpServer::Loopback::v6);
  const std::string port = std::to_string(server_->port());
  EXPECT_EQ(Search("http://[::1]:" + port + "/index.html"), "[[::1]:" + port + "]");
  const std::map<std::string, std::string> files = FilesBelow(downloads_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files.begin()->first).parent_path(), fs::path("[::1]") / "1");
  EXPECT_EQ(files.begin()->second, jpeg_);
}

// A result folder leaves room for its numbered sub-folders and the longest name stored in them:
// a download folder one byte too deep is refused when the task starts, with the reason.
TEST_F(OwnSite, ADownloadFolderTooDeepForItsFilesIsRefusedAtTheStart) {
  Serve({{"/index.html", {"text/html", PaddedPage("<img src=\"pictures/a.jpg\">")}},
         {"/pictures/a.jpg", {"image/jpeg", jpeg_}}});
  const std::string result_folder = "[127.0.0.1]";
  // 255 bytes hold the folder, "/", a sub-folder number of up to ten digits, "/" and a name.
  const size_t deepest = 255 - 11 - 1 - kSaveNameLongest - 1 - result_folder.size();
  auto download_folder = [&](size_t length) {
    fs::path deep = downloads_ / std::to_string(length);
    deep += std::string(length - deep.string().size(), 'd');
    std::snprintf(settings_.DownloadFolder, sizeof settings_.DownloadFolder, "%s", deep.c_str());
    return deep;
  };
  const fs::path too_deep = download_folder(deepest + 1);
  ASSERT_EQ(too_deep.string().size(), deepest + 1);
  qorNetEnginerEx* bridge = OpenBridge();
  EXPECT_FALSE(bridge->start(Order(kCertificate, server_->Url("/index.html"), "", "")));
  EXPECT_EQ(bridge->status(), "创建目录" + (too_deep / result_folder).string() + "失败 !");
  EXPECT_FALSE(fs::exists(too_deep / result_folder));

  bridge->close();
  const fs::path deepest_folder = download_folder(deepest);
  ASSERT_TRUE(bridge->open(settings_));
  ASSERT_TRUE(bridge->start(Order(kCertificate, server_->Url("/index.html"), "", ""))) << bridge->status();
  ASSERT_TRUE(RunToEnd());
  bridge->stop();
  Drain();
  const std::map<std::string, std::string> files = FilesBelow(deepest_folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second, jpeg_);
}

// A home gallery of short pages, its start page linking itself and each album linking back to
// it: every page and every picture is asked for once, and the pictures are stored.
TEST_F(OwnSite, EveryAddressOfATaskIsAskedForOnce) {
  Serve({
      {"/list-1.html", {"text/html", "<a href=\"list-1.html\">home</a><a href=\"album-1.html\">one</a>"
                                     "<a href=\"album-2.html\">two</a>"}},
      {"/album-1.html", {"text/html", "<a href=\"list-1.html\">home</a><img src=\"pictures/a.jpg\">"}},
      {"/album-2.html", {"text/html", "<a href=\"list-1.html\">home</a><img src=\"pictures/b.png\">"
                                      "<img src=\"pictures/a.jpg\">"}},
      {"/pictures/a.jpg", {"image/jpeg", jpeg_}},
      {"/pictures/b.png", {"image/png", png_}},
  });
  for (const auto& [target, reply] : replies_)
    if (target.ends_with(".html")) ASSERT_LT(reply.body.size(), 200u) << target;
  Search(server_->Url("/list-1.html"));
  std::vector<std::string> targets = Targets();
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"/album-1.html", "/album-2.html", "/list-1.html", "/pictures/a.jpg",
                                               "/pictures/b.png"}));
  EXPECT_EQ(FilesBelow(downloads_).size(), 2u);
}

// A search's pages have a limit of their own: the smallest largest picture the panel offers
// (150 KB) leaves a 300 KB index page parsed.
TEST_F(OwnSite, APageLargerThanTheLargestPictureIsStillSearched) {
  settings_.MaxFileSize = 150 * 1024;
  std::string filler(300 * 1024, ' ');
  Serve({{"/index.html", {"text/html", PaddedPage(filler + "<img src=\"pictures/a.jpg\">")}},
         {"/pictures/a.jpg", {"image/jpeg", jpeg_}}});
  Search(server_->Url("/index.html"));
  EXPECT_EQ(FilesBelow(downloads_).size(), 1u);
}

// An HTTPS task is labelled and foldered by its host as an HTTP task is.
TEST_F(OwnSite, AnHttpsTaskIsNamedByItsHost) {
  tess_test::TempDir site;
  site.Write("index.html", PaddedPage("<img src=\"pictures/a.jpg\">"));
  site.Write("pictures/a.jpg", jpeg_);
  tess_test::NginxServer nginx(site.path());
  HttpSetCaBundle(nginx.certificate());
  const std::string port = std::to_string(nginx.tls_port());
  InstallCertificate("w-FixtureGallery", "127.0.0.1:8080", "127.0.0.1:" + port);
  EXPECT_EQ(Search(nginx.TlsUrl("/index.html")), "[127.0.0.1:" + port + "]");
  const std::map<std::string, std::string> files = FilesBelow(downloads_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files.begin()->first).parent_path(), fs::path("[127.0.0.1]") / "1");
  EXPECT_EQ(files.begin()->second, jpeg_);
}

}  // namespace
