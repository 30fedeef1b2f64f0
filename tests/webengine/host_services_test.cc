/*
 * Tests the services the host hands to plug-ins: listing files by an extension filter, listing
 * subfolders, the parser call, writing into a module's text object, and swapping URL stores. The
 * parser and module tests copy a library into the engine folders and load it through the qorParser
 * singleton before any call. A real parser and the shipped local-folder module are then driven
 * through the same host table. Each test works in its own temporary folder.
 */
#include "webengine/host_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/app_folders.h"
#include "support/temp_dir.h"
#include "webengine/engine_folders.h"
#include "webengine/page_parser_binding.h"
#include "webengine/plugin_lists.h"
#include "webengine/site_certificate.h"
#include "webengine/url_cache_fixture.h"
#include "webengine/url_store.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Files(const std::string& folder, const std::string& filter) {
  PluginStrList list;
  // The returned count must match the items collected, so every listing also checks the count
  // against the list.
  int n = ListFilesByExt(folder, list.view(), filter);
  EXPECT_EQ(static_cast<size_t>(n), list.items().size());
  return list.items();
}

// The expectations show the rules. Extensions match without regard to case ("A.JPG"). Only the
// last suffix counts ("f.tar.jpg"). Files in subfolders are left out. A link to a file is listed.
// A 12-letter extension matches but a 13-letter one does not. An empty filter lists nothing.
TEST(HostServices, FilesAreListedByTheirLowerCasedExtensionPattern) {
  tess_test::TempDir dir;
  // The filter is a list of patterns, each ended by a colon.
  for (const char* name : {"A.JPG", "b.jpeg", "c.png", "noext", "d.abcdefghijkl",
                           "e.abcdefghijklm", "f.tar.jpg", "sub/g.jpg"})
    dir.Write(name, "x");
  fs::create_symlink(dir.path() / "c.png", dir.path() / "link.png");
  const std::string root = dir.str();
  struct Case {
    const char* filter;
    std::vector<std::string> names;
  } const cases[] = {
      {"*.jpg:", {"A.JPG", "f.tar.jpg"}},
      {"*.png:*.jpeg:", {"b.jpeg", "c.png", "link.png"}},
      {"*.abcdefghijkl:*.abcdefghijklm:", {"d.abcdefghijkl"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& n : c.names) expected.push_back(root + "/" + n);
    EXPECT_EQ(Files(root, c.filter), expected) << c.filter;
  }
  // A folder that does not exist gives an empty list, not a failure.
  EXPECT_TRUE(Files(root + "/missing", "*.jpg:").empty());
}

TEST(HostServices, SubFoldersAreListedWithoutFollowingFolderLinks) {
  tess_test::TempDir dir;
  dir.Write("a/x.jpg", "x");
  dir.Write("b/c/y.jpg", "x");
  // "loop" points back at the folder itself and "root" at "/". Neither is counted, so the result
  // stays at the two real folders.
  fs::create_symlink(dir.path(), dir.path() / "loop");
  fs::create_symlink("/", dir.path() / "root");
  PluginStrList list;
  EXPECT_EQ(ListSubfolders(dir.str(), list.view()), 2);
  EXPECT_EQ(list.items(), (std::vector<std::string>{dir.str() + "/a", dir.str() + "/b"}));
}

class HostWithParser : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(TESS_TEST_PARSER_TO_SHIP, fs::path(ProgramFolder()) / kParserLibrary);
    // Unloading first clears any parser a previous test left loaded, so load starts from nothing.
    qorParser::create()->unload();
    ASSERT_TRUE(qorParser::instance()->load(kParserLibrary));
  }
  void TearDown() override { qorParser::instance()->unload(); }
  tess_test::EngineFolders folders_;
};

TEST_F(HostWithParser, TheParserCallExchangesItsSecondAndThirdValues) {
  // The fake parser's Op7 weighs its arguments 1, 10, 100 and so on by place. 654231 therefore
  // reads back as 1,3,2,4,5,6: the second and third values were exchanged.
  EXPECT_EQ(HostParserCall(1, 2, 3, 4, 5, 6), 654231);
  qorParser::instance()->unload();
  // With no parser loaded, the call returns 0.
  EXPECT_EQ(HostParserCall(1, 2, 3, 4, 5, 6), 0);
}

TEST(HostServices, AssignStringWritesIntoTheModulesTextObject) {
  std::string held = "old";
  // TessString pairs the module's object with a setter, and the host writes only through that
  // setter.
  TessString target{&held, [](void* impl, const char* text) {
                      *static_cast<std::string*>(impl) = text;
                    }};
  HostAssignString("new text", &target);
  EXPECT_EQ(held, "new text");
  // A null text is stored as an empty string.
  HostAssignString(nullptr, &target);
  EXPECT_EQ(held, "");
  // A null target must simply be ignored.
  HostAssignString("x", nullptr);
}

}  // namespace

namespace {

// The shipped parser and the shipped local-folder module working through the host table.
TEST(HostServices, TheLocalFolderModuleListsAFolderThroughTheHost) {
  tess_test::EngineFolders folders;
  fs::copy_file(TESS_TEST_REAL_PARSER, fs::path(ProgramFolder()) / kParserLibrary);
  for (const char* ext : {".xml", ".so"})
    fs::copy_file(fs::path(TESS_TEST_SHIPPED_MODULES) / (std::string("f-LocalFolder") + ext),
                  fs::path(ModuleFolder()) / (std::string("f-LocalFolder") + ext));
  qorParser::create()->unload();
  ASSERT_TRUE(qorParser::instance()->load(kParserLibrary));

  qorCert cert;
  std::string entry = "[pictures]";
  int index = -1;
  ASSERT_TRUE(cert.load("module\\f-LocalFolder.xml", &entry, &index));
  const TessSiteOps* site = cert.ops();
  site->init((fs::path(ModuleFolder()) / "f-LocalFolder.xml").c_str());
  // The host table has to be installed before parse_page, because the module reaches the parser
  // through it.
  site->set_host(Parser_Picker, HostParserCall, nullptr, nullptr, nullptr, nullptr,
                 HostServiceTable());

  tess_test::TempDir tree;
  tree.Write("one.jpg", "x");
  tree.Write("two.PNG", "x");
  tree.Write("readme.txt", "x");
  tree.Write("album/three.gif", "x");
  PluginStrList list1, list2, list3, downloads;
  uint32_t kind1 = 0, kind2 = 0, kind3 = 0;
  // Picture files in the folder go to downloads, matched without regard to case. The text file is
  // skipped. The subfolder goes to list1, and the picture inside it is not listed.
  site->parse_page(tree.str().c_str(), TESS_DIRECTORY_TEXT, TESS_JOB_STARTPAGE + 1, 0,
                   list1.view(), &kind1, list2.view(), &kind2, list3.view(), &kind3,
                   downloads.view(), TESS_PICTURES_ALL, nullptr);
  EXPECT_EQ(downloads.items(),
            (std::vector<std::string>{tree.str() + "/one.jpg", tree.str() + "/two.PNG"}));
  EXPECT_EQ(list1.items(), std::vector<std::string>{tree.str() + "/album"});
  // The module is unloaded before the parser it was given.
  cert.unload();
  qorParser::instance()->unload();
}

// The four stores a search hands its module, each with a history in the folder; a twin that
// is "held" already holds one of its own, so nothing can move into it.
struct SearchStores {
  UrlStore data, data_twin, href, href_twin;

  // The search's own stores always open with their history. A twin gets one only when it is held.
  SearchStores(const tess_test::TempDir& dir, bool data_twin_held, bool href_twin_held) {
    Open(&data, dir.str() + "/datacache", {"http://a.example/1.jpg", _JOB_DOWNLOAD}, true);
    Open(&href, dir.str() + "/hrefcache", {"http://a.example/p.html", _JOB_CONTENTPAGE}, true);
    Open(&data_twin, dir.str() + "/old-datacache", {"http://b.example/1.jpg", _JOB_DOWNLOAD}, data_twin_held);
    Open(&href_twin, dir.str() + "/old-hrefcache", {"http://b.example/p.html", _JOB_CONTENTPAGE}, href_twin_held);
  }

  // A one-record raw log is written, then the store is reset over it. The last argument is the
  // negation of with_history. Only a store with history is opened.
  static void Open(UrlStore* store, const std::string& log, const tess_test::UrlAndKind& record,
                   bool with_history) {
    ASSERT_TRUE(tess_test::WriteRawLog(log, {record}));
    ASSERT_TRUE(UrlStore_Reset(store, log.c_str(), 1000, 1 << 16, !with_history));
    if (with_history) {
      ASSERT_TRUE(UrlStore_Open(store));
    }
  }
};

// A move means the target gained an index and the source lost it.
bool Moved(UrlStore* into, UrlStore* from) { return UrlStore_HasIndex(into) && !UrlStore_HasIndex(from); }

// The result follows only the page history: it is 0 whenever the href store could not move,
// whatever the file history did.
TEST(HostServices, SwappingStoresAnswersWhetherThePageHistoryMoved) {
  struct Case {
    const char* what;
    bool data_twin_held, href_twin_held;
    int result;
  } const cases[] = {
      {"both move", false, false, 1},
      {"only the page history moves", true, false, 1},
      {"only the file history moves", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tess_test::TempDir dir;
    SearchStores s(dir, c.data_twin_held, c.href_twin_held);
    EXPECT_EQ(HostSwapStores(&s.data_twin, &s.data, &s.href_twin, &s.href), c.result);
    EXPECT_EQ(Moved(&s.data_twin, &s.data), !c.data_twin_held);
    EXPECT_EQ(Moved(&s.href_twin, &s.href), !c.href_twin_held);
  }
  // The moves back give the search its histories again.
  tess_test::TempDir dir;
  SearchStores s(dir, false, false);
  ASSERT_EQ(HostSwapStores(&s.data_twin, &s.data, &s.href_twin, &s.href), 1);
  // Swapping back returns 1, and the search's data store finds its original record again.
  EXPECT_EQ(HostSwapStoresBack(&s.data_twin, &s.data, &s.href_twin, &s.href), 1);
  UrlStore_LoadHost(&s.data, "http://a.example/");
  EXPECT_TRUE(UrlStore_Contains(&s.data, "http://a.example/1.jpg"));
}

}  // namespace
