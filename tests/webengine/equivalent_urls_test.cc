// One picture linked under several spellings of its address is fetched and stored once in a
// search, and a later search that links it under yet another spelling leaves it alone; what the
// server is asked for is the page's own spelling. The site is a server of the test's own that
// the engine reaches as its HTTP proxy, so every host and port a page names, port 80 written
// out or left empty too, lands on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/picture_maker.h"
#include "support/scripted_http_server.h"
#include "webengine/search_fixture.h"

namespace {

using tess_test::FilesBelow;
using tess_test::PaddedPage;
using tess_test::ReceivedRequest;
using tess_test::ReplyWriter;
using tess_test::ScriptedHttpServer;

constexpr char kCertificate[] = "w-FixtureGallery.xml";

// The path of a request target, absolute as a proxy receives it or not, with its escapes
// decoded: the server's file.
std::string FileOf(const std::string& target) {
  size_t start = 0;
  if (size_t scheme = target.find("://"); scheme != std::string::npos) start = target.find('/', scheme + 3);
  std::string path = start == std::string::npos ? "/" : target.substr(start);
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  return decoded;
}

// Sets an environment variable for the scope, putting back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class EquivalentUrls : public tess_test::SearchFixture {
 protected:
  EquivalentUrls()
      : server_([this](const ReceivedRequest& r, ReplyWriter& w) {
          auto it = files_.find(FileOf(r.target));
          if (it == files_.end()) return w.Respond(404, "not here");
          w.Respond(200, it->second, {it->first.ends_with(".html") ? "Content-Type: text/html"
                                                                   : "Content-Type: image/jpeg"});
        }) {
    InstallCertificate("w-FixtureGallery", "127.0.0.1:8080", server_.Url("").substr(7));
  }

  void Search(const std::string& start) {
    qorNetEnginerEx* bridge = OpenBridge();
    WorkOrder* order = Order(kCertificate, start, "", "");
    ASSERT_NE(order, nullptr);
    ASSERT_TRUE(bridge->start(order)) << bridge->status();
    EXPECT_TRUE(RunToEnd());
    EXPECT_TRUE(bridge->stop());
    Drain();
  }

  // The request targets that asked for pictures.
  std::vector<std::string> PictureTargets() {
    std::vector<std::string> out;
    for (const ReceivedRequest& r : server_.requests())
      if (!FileOf(r.target).ends_with(".html")) out.push_back(r.target);
    return out;
  }

  std::map<std::string, std::string> files_;  // path -> bytes
  ScriptedHttpServer server_;
  // Every http address goes to the test's server.
  ScopedEnv proxy_{"http_proxy", server_.Url("").c_str()};
  ScopedEnv no_proxy_{"no_proxy", nullptr};
  ScopedEnv no_proxy_upper_{"NO_PROXY", nullptr};
};

TEST_F(EquivalentUrls, OnePictureUnderManySpellingsIsFetchedAndStoredOnce) {
  // Each picture's spellings on the first album, the second album and the later search's page.
  struct Case {
    const char* file;
    std::vector<std::string> spellings;
  } const cases[] = {
      {"/pictures/1.jpg",
       {"http://Pics.Test/pictures/1.jpg", "http://pics.test/pictures/1.jpg", "http://PICS.TEST/pictures/1.jpg"}},
      {"/pictures/2.jpg",
       {"HTTP://pics.test/pictures/2.jpg", "http://pics.test/pictures/2.jpg", "Http://pics.test/pictures/2.jpg"}},
      {"/pictures/3-a.jpg",
       {"http://pics.test/pictures/3%2Da.jpg", "http://pics.test/pictures/%33%2da.jpg", "http://pics.test/pictures/3-a.jpg"}},
      {"/pictures/4.jpg",
       {"http://pics.test:80/pictures/4.jpg", "http://pics.test/pictures/4.jpg", "http://pics.test:080/pictures/4.jpg"}},
      // Only empty ports: a link with one is fetched at all.
      {"/pictures/5.jpg",
       {"http://pics.test:/pictures/5.jpg", "http://Pics.test:/pictures/5.jpg", "http://pics.test:/pictures/./5.jpg"}},
      {"/pictures/6.jpg",
       {"http://pics.test/x/../pictures/6.jpg", "http://pics.test/pictures/6.jpg", "http://pics.test/pictures/y/../6.jpg"}},
  };
  auto album = [&](size_t spelling) {
    std::string body;
    for (const Case& c : cases) body += "<img src=\"" + c.spellings[spelling] + "\">";
    return PaddedPage(body);
  };
  std::map<std::string, std::string> file_of;  // bytes -> the case's file
  int seed = 1;
  for (const Case& c : cases) {
    files_[c.file] = tess_test::MakeJpeg(tess_test::PatternImage(40, 30, seed++));
    file_of[files_[c.file]] = c.file;
  }
  // How many copies of each picture are stored, by its file on the server.
  auto copies = [&] {
    std::map<std::string, int> out;
    for (const auto& [name, bytes] : FilesBelow(downloads_)) out[file_of.count(bytes) ? file_of[bytes] : name]++;
    return out;
  };
  std::map<std::string, int> once;
  for (const Case& c : cases) once[c.file] = 1;
  files_["/index.html"] = PaddedPage("<a href=\"album-1.html\">one</a><a href=\"album-2.html\">two</a>");
  files_["/album-1.html"] = album(0);
  files_["/album-2.html"] = album(1);
  files_["/again.html"] = album(2);

  Search(server_.Url("/index.html"));
  EXPECT_EQ(copies(), once) << "each picture stored once";
  const std::vector<std::string> asked = PictureTargets();
  EXPECT_EQ(asked.size(), std::size(cases)) << "each picture fetched once";
  // The server is asked for the escapes the page wrote, never for their decoded form.
  for (const std::string& target : asked) {
    if (FileOf(target) == "/pictures/3-a.jpg") {
      EXPECT_TRUE(target.ends_with("/pictures/3%2Da.jpg") || target.ends_with("/pictures/%33%2da.jpg")) << target;
    }
  }

  // The history knows each picture under any spelling.
  Search(server_.Url("/again.html"));
  EXPECT_EQ(PictureTargets().size(), std::size(cases)) << "no picture fetched again";
  EXPECT_EQ(copies(), once);
}

}  // namespace
