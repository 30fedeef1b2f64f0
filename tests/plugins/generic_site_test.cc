#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "plugins/plugin_host.h"
#include "support/temp_dir.h"

namespace {

using tess_test::TestStrList;

// What the module told the host through its callbacks.
struct HostRecord {
  std::vector<std::pair<void*, uint32_t>> links;
  std::vector<std::vector<void*>> swaps;
};
HostRecord* host_record = nullptr;

void RecordLink(void* context, uint32_t kind, void*) { host_record->links.push_back({context, kind}); }
int RecordSwap(void* a, void* b, void* c, void* d) {
  host_record->swaps.push_back({a, b, c, d});
  return 1;
}

const TessHostTable kTable = {nullptr, nullptr, nullptr, tess_test::HostListFolder, nullptr};

// The shipped local-folder certificate and the test gallery's, each with its copy of the module.
constexpr char kLocalFolder[] = TESS_TEST_MODULE_DIR "/f-LocalFolder";
constexpr char kGallery[] = TESS_TEST_CERTIFICATES "/w-FixtureGallery";

// One certificate (its path without the extension) with its own copy of the generic module,
// bound to the test host.
class SiteModule : public ::testing::Test {
 protected:
  void Load(const std::string& certificate) {
    module_ = std::make_unique<tess_test::LoadedPlugin>(certificate + ".so");
    ASSERT_TRUE(module_->loaded());
    auto entry = reinterpret_cast<TessSiteEntry>(module_->Symbol(TESS_SITE_ENTRY));
    ASSERT_NE(entry, nullptr);
    ops_ = entry(TESS_PLUGIN_ABI);
    ASSERT_NE(ops_, nullptr);
    host_record = &record_;
    ops_->init((certificate + ".xml").c_str());
    ops_->set_host(tess_test::HostPicker, nullptr, RecordSwap, RecordSwap, RecordLink, nullptr,
                   &kTable);
  }

  struct Parsed {
    TestStrList list1, list2, list3, downloads;
    uint32_t kind1 = 0, kind2 = 0, kind3 = 7;
  };

  void Parse(const char* url, const std::string& text, Parsed& p, uint32_t filter) {
    ops_->parse_page(url, text.c_str(), TESS_JOB_STARTPAGE + 1, 1, &p.list1.view, &p.kind1,
                     &p.list2.view, &p.kind2, &p.list3.view, &p.kind3, &p.downloads.view, filter,
                     nullptr);
  }

  ~SiteModule() override { host_record = nullptr; }

  HostRecord record_;
  std::unique_ptr<tess_test::LoadedPlugin> module_;
  const TessSiteOps* ops_ = nullptr;
};

const char kGalleryPage[] =
    "<html><body><a href='list-2.html'>next</a><a href='album-1.html'>one</a>"
    "<a href='album-2.html'>two</a><a href='about.html'>about</a>"
    "<a href='pictures/big.jpg'><img src='pictures/small.png'></a>"
    "<img src='/theme/logo.jpg'><a href='pictures/clip.gif'>gif</a>"
    "<a href='pictures/show.php?id=1001&amp;size=full'>script</a>"
    "<img src='pictures/view?id=7'></body></html>";

TEST_F(SiteModule, GalleryPagesSplitIntoIndexContentAndPictures) {
  Load(kGallery);
  struct Case {
    uint32_t filter;
    std::vector<std::string> downloads;
  } const cases[] = {
      {TESS_PICTURES_ALL,
       {"http://h.test/g/pictures/big.jpg", "http://h.test/g/pictures/clip.gif",
        "http://h.test/g/pictures/show.php?id=1001&size=full",
        "http://h.test/g/pictures/small.png", "http://h.test/g/pictures/view?id=7"}},
      // A script address tells no type: the Picture rule makes it a picture whatever the
      // user's choice of types.
      {TESS_PICTURES_JPEG,
       {"http://h.test/g/pictures/big.jpg", "http://h.test/g/pictures/show.php?id=1001&size=full",
        "http://h.test/g/pictures/view?id=7"}},
      {TESS_PICTURES_PNG,
       {"http://h.test/g/pictures/show.php?id=1001&size=full",
        "http://h.test/g/pictures/small.png", "http://h.test/g/pictures/view?id=7"}},
  };
  for (const Case& c : cases) {
    Parsed p;
    Parse("http://h.test/g/index.html", kGalleryPage, p, c.filter);
    EXPECT_EQ(p.list1.items, std::vector<std::string>{"http://h.test/g/list-2.html"});
    EXPECT_EQ(p.list2.items, (std::vector<std::string>{"http://h.test/g/album-1.html",
                                                      "http://h.test/g/album-2.html"}));
    EXPECT_TRUE(p.list3.items.empty());
    EXPECT_EQ(p.downloads.items, c.downloads) << std::hex << c.filter;
    EXPECT_EQ(p.kind1 & 0xFFFF0000u, TESS_JOB_INDEXPAGE);
    EXPECT_EQ(p.kind2 & 0xFFFF0000u, TESS_JOB_CONTENTPAGE);
    EXPECT_EQ(p.kind3, 0u);
  }
}

// The shipped certificates for any site: the web site's follows the pages of the task's own
// host (an IPv6 literal too, its brackets no glob) up to two links away; the single page's
// follows none; both take the links whose extension names a picture type the program shows.
TEST_F(SiteModule, AnySiteFollowsItsOwnHostToTwoLinksAndAnyPageOnlyItsPictures) {
  const std::string page =
      "<html><body><a href='page.html'>same</a><a href='HTTP://[::1]:8080/Up.html'>same host</a>"
      "<a href='http://[::1]:8081/x.html'>other port</a><a href='http://other.test/y.html'>other</a>"
      "<a href='big.JPG'>big</a><img src='http://cdn.test/a.png'><img src='view?id=1'>"
      "<img src='b.webp'></body></html>";
  const std::vector<std::string> pictures = {"http://[::1]:8080/g/big.JPG", "http://cdn.test/a.png"};
  const std::vector<std::string> same_host = {"http://[::1]:8080/g/page.html", "HTTP://[::1]:8080/Up.html"};
  struct Case {
    const char* certificate;
    uint32_t page_kind;
    std::vector<std::string> followed;
  } const cases[] = {
      {TESS_TEST_MODULE_DIR "/w-AnySite", TESS_JOB_STARTPAGE + 1, same_host},
      {TESS_TEST_MODULE_DIR "/w-AnySite", TESS_JOB_INDEXPAGE + 3, same_host},  // one link away
      {TESS_TEST_MODULE_DIR "/w-AnySite", TESS_JOB_INDEXPAGE + 4, {}},        // two links away
      {TESS_TEST_MODULE_DIR "/p-AnyPage", TESS_JOB_STARTPAGE + 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " " + std::to_string(c.page_kind & 0xFFFF));
    Load(c.certificate);
    uint32_t limits[2] = {1, 2};
    char payload[504] = {};
    ops_->start_url(nullptr, "http://[::1]:8080/g/index.html", 1, payload, limits);
    Parsed p;
    ops_->parse_page("http://[::1]:8080/g/index.html", page.c_str(), c.page_kind, 0, &p.list1.view, &p.kind1,
                     &p.list2.view, &p.kind2, &p.list3.view, &p.kind3, &p.downloads.view, TESS_PICTURES_ALL,
                     nullptr);
    EXPECT_EQ(p.downloads.items, pictures);
    EXPECT_EQ(p.list1.items, c.followed);
    EXPECT_TRUE(p.list2.items.empty());
    // The pages found are one link further away than this one.
    if (!c.followed.empty()) {
      EXPECT_EQ(p.kind1, TESS_JOB_INDEXPAGE + ((c.page_kind & 0xFFFF0000u) == TESS_JOB_STARTPAGE ? 3 : (c.page_kind & 0xFFFF) + 1));
    }
  }
}

// A certificate of the test's own with these rules, as UTF-16LE beside its copy of the module;
// its path without the extension.
std::string WriteCertificate(const tess_test::TempDir& dir, const std::string& name, const std::string& rules) {
  const std::string xml = "<Cert><Rules>" + rules + "</Rules></Cert>";
  std::string utf16;
  for (char c : xml) utf16 += {c, '\0'};
  dir.Write(name + ".xml", utf16);
  std::filesystem::copy_file(std::string(kGallery) + ".so", dir.path() / (name + ".so"));
  return (dir.path() / name).string();
}

// A rule naming the task's site takes no link in a task that was given no address (a batch
// task's), and the rules after it still take theirs; given an address, it takes that site's
// links and no other's.
TEST_F(SiteModule, ASiteRuleTakesNothingWithoutAnAddressAndTheRulesAfterItStillApply) {
  tess_test::TempDir dir;
  Load(WriteCertificate(dir, "w-SiteThenPlain", "<Index Pattern=\"%site%*.html\"/><Index Pattern=\"*/list-*.html\"/>"));
  const std::string page =
      "<a href='http://h.test/about.html'>a</a><a href='http://o.test/list-2.html'>b</a>"
      "<a href='http://o.test/about.html'>c</a>";
  struct Case {
    const char* start_url;  // null: none
    std::vector<std::string> index;
  } const cases[] = {
      {"http://h.test/g/index.html", {"http://h.test/about.html", "http://o.test/list-2.html"}},
      {nullptr, {"http://o.test/list-2.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_url ? c.start_url : "no address");
    uint32_t limits[2] = {1, 2};
    char payload[504] = {};
    ops_->start_url(nullptr, c.start_url, 1, payload, limits);
    Parsed p;
    Parse("http://h.test/g/index.html", page, p, TESS_PICTURES_ALL);
    EXPECT_EQ(p.list1.items, c.index);
  }
}

// Every spelling of each picture type, in either case, against each choice of types; a choice
// the module does not know takes every type.
constexpr uint32_t kUnknownChoice = 0;
struct PictureName {
  const char* name;
  std::set<uint32_t> taken_by;
};
const std::set<uint32_t> kJpegs = {TESS_PICTURES_JPEG, TESS_PICTURES_ALL, kUnknownChoice};
const std::set<uint32_t> kGifs = {TESS_PICTURES_GIF, TESS_PICTURES_ALL, kUnknownChoice};
const std::set<uint32_t> kPngs = {TESS_PICTURES_PNG, TESS_PICTURES_ALL, kUnknownChoice};
const std::set<uint32_t> kOthers = {TESS_PICTURES_ALL, kUnknownChoice};
const uint32_t kChoices[] = {TESS_PICTURES_JPEG, TESS_PICTURES_GIF, TESS_PICTURES_PNG,
                             TESS_PICTURES_ALL, kUnknownChoice};
const PictureName kPictureNames[] = {
    {"a.jpg", kJpegs},  {"b.JPG", kJpegs},  {"c.jpeg", kJpegs}, {"d.JpEg", kJpegs},
    {"e.jpe", kJpegs},  {"f.JPE", kJpegs},  {"g.gif", kGifs},   {"h.GIF", kGifs},
    {"i.png", kPngs},   {"j.PnG", kPngs},   {"k.bmp", kOthers}, {"l.BMP", kOthers},
    {"m.tif", kOthers}, {"n.TIFF", kOthers}, {"o.jp2", kOthers}, {"p.J2K", kOthers},
    {"q.ico", kOthers}, {"r.tga", kOthers}, {"s.PCX", kOthers},
};

TEST_F(SiteModule, PictureLinksAreTakenByTheirTypeWhateverTheCaseOfTheExtension) {
  Load(kGallery);
  std::string page = "<html><body>";
  for (const PictureName& p : kPictureNames) page += std::string("<img src='pictures/") + p.name + "'>";
  // The extension is the path's: a query or a fragment does not hide it.
  page += "<img src='pictures/t.PNG?size=full'><img src='pictures/u.jpg#top'></body></html>";
  for (uint32_t choice : kChoices) {
    std::vector<std::string> expected;
    for (const PictureName& p : kPictureNames)
      if (p.taken_by.count(choice)) expected.push_back(std::string("http://h.test/g/pictures/") + p.name);
    if (kPngs.count(choice)) expected.push_back("http://h.test/g/pictures/t.PNG?size=full");
    if (kJpegs.count(choice)) expected.push_back("http://h.test/g/pictures/u.jpg");
    Parsed parsed;
    Parse("http://h.test/g/index.html", page, parsed, choice);
    EXPECT_EQ(parsed.downloads.items, expected) << std::hex << choice;
  }
}

TEST_F(SiteModule, AFolderPageListsItsPicturesAndSubFolders) {
  Load(kLocalFolder);
  tess_test::TempDir dir;
  for (const PictureName& p : kPictureNames) dir.Write(p.name, "x");
  dir.Write("notes.txt", "x");
  dir.Write("c.jpeg.bak", "x");
  dir.Write("sub/d.gif", "x");
  for (uint32_t choice : kChoices) {
    std::vector<std::string> expected;
    for (const PictureName& p : kPictureNames)
      if (p.taken_by.count(choice)) expected.push_back(dir.str() + "/" + p.name);
    Parsed p;
    Parse(dir.str().c_str(), TESS_DIRECTORY_TEXT, p, choice);
    std::sort(p.downloads.items.begin(), p.downloads.items.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(p.downloads.items, expected) << std::hex << choice;
    EXPECT_EQ(p.list1.items, std::vector<std::string>{dir.str() + "/sub"});
    EXPECT_EQ(p.kind1 & 0xFFFF0000u, TESS_JOB_INDEXPAGE);
  }

  Parsed html;
  Parse("http://h.test/g/index.html", kGalleryPage, html, TESS_PICTURES_ALL);
  EXPECT_TRUE(html.downloads.items.empty()) << "a certificate without rules follows no links";
  EXPECT_TRUE(html.list1.items.empty());
}

TEST_F(SiteModule, LoginFormCarriesTheEncodedLoginToTheSiteAndSpotsLoggedOutPages) {
  Load(kGallery);
  TestStrList out;
  uint32_t word = 0;
  ASSERT_EQ(ops_->login_request("ann smith", "p&ss=1%", &out.view, &word), 1);
  EXPECT_EQ(out.items, (std::vector<std::string>{"http://127.0.0.1:8080/login",
                                                 "user=ann%20smith&pass=p%26ss%3D1%25"}));
  TestStrList none;
  EXPECT_EQ(ops_->login_request("", "x", &none.view, &word), 0);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(ops_->need_login("ann", "<p>Please log in</p>"), 0);
  EXPECT_EQ(ops_->need_login("ann", "<p>Welcome back</p>"), 1);

  Load(kLocalFolder);
  TestStrList local;
  EXPECT_EQ(ops_->login_request("ann", "x", &local.view, &word), 0);
  EXPECT_EQ(ops_->need_login("ann", "Please log in"), 1);
}

// A batch task keeps as many downloads going as a task has threads at most (the bottom panel
// offers up to 10): that many addresses at the start, then one after every job, ended well
// or not.
TEST_F(SiteModule, BatchTasksAskForTwoThreadsWorthOfAddressesThenOneAfterEveryJob) {
  Load(kGallery);
  int context = 0;
  uint32_t limits[2] = {1, 2};
  char payload[504] = {};
  TessJobStatus ok{1, {}, payload, nullptr};
  TessJobStatus failed{0, {}, payload, nullptr};

  ops_->start_url(&context, "http://h.test/", 1, payload, limits);
  EXPECT_EQ(ops_->job_status(&context, 2, &ok), 1);
  EXPECT_TRUE(record_.links.empty()) << "a search with a start page queues nothing by itself";

  // As many run as a task has threads, and as many wait queued for the threads to go on with.
  ops_->start_url(&context, nullptr, 1, payload, limits);
  EXPECT_EQ(record_.links.size(), 20u);
  EXPECT_EQ(ops_->job_status(&context, 2, &ok), 1);
  EXPECT_EQ(ops_->job_status(&context, 2, &failed), 1);
  ASSERT_EQ(record_.links.size(), 22u);
  for (const auto& [ctx, kind] : record_.links) {
    EXPECT_EQ(ctx, &context);
    EXPECT_EQ(kind, TESS_LINK_EXPAND_RULE);
  }
}

TEST_F(SiteModule, HistoryOffMovesTheStoresIntoTheirDeferredTwins) {
  Load(kGallery);
  int s0, s1, s2, s3;
  ops_->set_caches(&s0, &s1, &s2, &s3, 1);
  EXPECT_TRUE(record_.swaps.empty());
  ops_->set_caches(&s0, &s1, &s2, &s3, 0);
  ASSERT_EQ(record_.swaps.size(), 1u);
  EXPECT_EQ(record_.swaps[0], (std::vector<void*>{&s1, &s0, &s3, &s2}));
}

}  // namespace
