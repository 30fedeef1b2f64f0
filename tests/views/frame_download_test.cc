// Download tasks run through the main frame: the frame shows its bottom panel, the panel's
// add-task dialogs make tasks from the shipped certificates (a local folder; any web site, page
// or address rule, against a site of the test's own on 127.0.0.1), the start button runs them
// through the real engine and the pictures land in the download folder; a local folder's
// becomes a snap of the tree whose thumbnails are drawn from the stored files.
#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "engine_pump.h"
#include "frame_fixture.h"
#include "support/nginx_server.h"
#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "views/task_lists.h"
#include "webengine/search_fixture.h"

using namespace DuiLib;
namespace fs = std::filesystem;
using browse_test::RunUntil;

namespace {

// Every file below `folder`, by its bytes.
std::multimap<std::string, std::string> FilesByContent(const fs::path& folder) {
  std::multimap<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->is_regular_file()) files.emplace(tess_test::TempDir::Read(it->path().string()), it->path().string());
  return files;
}

// Picks the item of a combo box with the keyboard, as a user does.
void ChooseItem(QWidget* window, const char* control, const QString& text) {
  auto* combo = qobject_cast<QComboBox*>(tess_test::FindControlWidget(window, control));
  ASSERT_NE(combo, nullptr) << control;
  // A site is offered by its name followed by its description.
  const int index = combo->findText(text, Qt::MatchStartsWith);
  ASSERT_GE(index, 0) << text.toStdString() << " is not offered";
  combo->setFocus();
  while (combo->currentIndex() < index) QTest::keyClick(combo, Qt::Key_Down);
  while (combo->currentIndex() > index) QTest::keyClick(combo, Qt::Key_Up);
}

class FrameDownloadTest : public frame_test::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    setenv("HOME", home_.str().c_str(), 1);
    // As start-up does: the folders of the program (the shipped certificates and parser beside
    // the test program), the user's settings, the parser, the registry's certificate reader.
    ASSERT_TRUE(InitAppFolders());
    fs::create_directories(HistoryFolder());
    AppSettings = AppSettingsRecord{};
    LoadSettings();
    AppSettings.MinFileSize = 25;  // the test's pictures are small
    qorrobot::instance();
    NetLog_SetLevel(0);
    ASSERT_TRUE(qorParser::create()->load(kParserLibrary));
    InstallCertificateReader();
  }
  void TearDown() override {
    FrameTest::TearDown();
    tess_test::ResetEngineState();
  }

  tess_test::TempDir home_;
};

// A small site on a loopback nginx for the shipped web certificates: the index, pages two and
// three links away, a page on another host (the same server as "localhost"), and numbered
// pictures for an address rule.
class WebCertificateTest : public FrameDownloadTest {
 protected:
  void SetUp() override {
    FrameDownloadTest::SetUp();
    for (const char* name : {"a.jpg", "b.png", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg"}) Picture(name);
    for (int i = 0; i <= 9; ++i) Picture("gallery/" + std::to_string(i) + ".jpg");
    nginx_ = std::make_unique<tess_test::NginxServer>(site_.path());
    const std::string other = "http://localhost:" + std::to_string(nginx_->port());
    Page("index.html", "<img src='pictures/a.jpg'><a href='pictures/b.png'>b</a><a href='page-1.html'>one</a>"
                       "<a href='" + other + "/other.html'>elsewhere</a><img src='" + other + "/pictures/g.jpg'>");
    Page("page-1.html", "<img src='pictures/c.jpg'><a href='page-2.html'>two</a>");
    Page("page-2.html", "<img src='pictures/d.jpg'><a href='page-3.html'>three</a>");
    Page("page-3.html", "<img src='pictures/e.jpg'>");
    Page("other.html", "<img src='pictures/f.jpg'>");
  }

  void Picture(const std::string& name) {
    const tess_test::RgbaImage image = tess_test::PatternImage(40, 30, int(pictures_.size()));
    const std::string bytes = name.ends_with(".png") ? tess_test::MakePng(image) : tess_test::MakeJpeg(image);
    site_.Write("pictures/" + name, bytes);
    pictures_[bytes] = name;
  }
  void Page(const std::string& name, const std::string& body) {
    site_.Write(name, "<html><body>" + body + "<!--" + std::string(2100, '.') + "--></body></html>");
  }

  // Makes a task in the dialog that `button` of the bottom panel opens (its window class
  // `dialog`), `fill` working the dialog after the site, by the name it shows, is chosen; runs
  // it to its end.
  // The pictures stored, by their names on the site.
  std::set<std::string> RunTask(const char* button, const char* dialog, const char* certificate,
                                const std::function<void(QWidget*)>& fill) {
    OpenFrame();
    tess_test::Click(window_, "btnWorkInfoShow");
    CBottomWnd* panel = frame_->GetBottomPanel();
    QWidget* panel_window = tess_test::FindTopWindow("CBottomWnd");
    EXPECT_NE(panel_window, nullptr);
    if (panel == nullptr || panel_window == nullptr) return {};
    bool offered = false;
    tess_test::WhenShown(dialog, [&](QWidget* window) {
      ChooseItem(window, "SelectCert", certificate);
      fill(window);
      offered = true;
      tess_test::Click(window, "OK");
    });
    tess_test::Click(panel_window, button);
    EXPECT_TRUE(offered);
    EXPECT_EQ(panel->GetTaskList()->GetTaskCount(), 1) << "the dialog made no task";
    if (panel->GetTaskList()->GetTaskCount() != 1) return {};
    tess_test::Click(panel_window, "btnStart");
    EXPECT_TRUE(tess_test::RunEngineUntil([] { return qorrobot::instance()->bridge() == nullptr; }))
        << "the search never ended";
    std::set<std::string> stored;
    for (const auto& [bytes, path] : FilesByContent(AppSettings.DownloadFolder))
      stored.insert(pictures_.count(bytes) ? pictures_[bytes] : "unknown " + path);
    return stored;
  }

  std::string Url(const std::string& path) const { return nginx_->Url(path); }

  tess_test::TempDir site_;
  std::unique_ptr<tess_test::NginxServer> nginx_;
  std::map<std::string, std::string> pictures_;  // bytes -> name
};

// The web-site certificate follows the pages of the entered address's own host up to two links
// away and takes their pictures, wherever those lie.
TEST_F(WebCertificateTest, AWebSiteTaskFromAnAddressAloneTakesThePicturesOfItsSite) {
  EXPECT_EQ(RunTask("addweb", "AddWebDlg", "Any web site",
                    [&](QWidget* dialog) { tess_test::Type(dialog, "webentry", Url("/index.html")); }),
            (std::set<std::string>{"a.jpg", "b.png", "c.jpg", "d.jpg", "g.jpg"}));
}

TEST_F(WebCertificateTest, ASinglePageTaskTakesThePicturesOfThatPageOnly) {
  EXPECT_EQ(RunTask("addpage", "AddPageDlg", "Any web page",
                    [&](QWidget* dialog) { tess_test::Type(dialog, "webentry", Url("/index.html")); }),
            (std::set<std::string>{"a.jpg", "b.png", "g.jpg"}));
}

TEST_F(WebCertificateTest, AnAddressRuleOverTenNumbersDownloadsEachAddress) {
  std::set<std::string> numbered;
  for (int i = 0; i <= 9; ++i) numbered.insert("gallery/" + std::to_string(i) + ".jpg");
  EXPECT_EQ(RunTask("addrule", "AddRuleDlg", "Any address rule",
                    [&](QWidget* dialog) {
                      tess_test::Type(dialog, "webentry", Url("/pictures/gallery/(1*).jpg"));
                      tess_test::Click(dialog, "check11");
                      ChooseItem(dialog, "selectype1", "1 digit");
                      tess_test::Type(dialog, "edit11", "0");
                      tess_test::Type(dialog, "edit12", "9");
                      tess_test::Click(dialog, "verify");
                    }),
            numbered);
}

TEST_F(FrameDownloadTest, ALocalFolderTaskFromTheFrameStoresThePicturesAndBecomesASnap) {
  const std::string source = PictureFolder("holiday", 6, 48);
  OpenFrame();

  tess_test::Click(window_, "btnWorkInfoShow");
  CBottomWnd* panel = frame_->GetBottomPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->IsWindowVisible()) << "the frame's button shows the bottom panel";
  QWidget* panel_window = tess_test::FindTopWindow("CBottomWnd");
  ASSERT_NE(panel_window, nullptr);

  bool offered = false;
  tess_test::WhenShown("AddFileDlg", [&](QWidget* dialog) {
    ChooseItem(dialog, "SelectCert", "Local folder");
    tess_test::Type(dialog, "webentry", source);
    offered = true;
    tess_test::Click(dialog, "OK");
  });
  tess_test::Click(panel_window, "addfile");
  ASSERT_TRUE(offered);
  ASSERT_EQ(panel->GetTaskList()->GetTaskCount(), 1);
  TaskRecord* task = panel->GetTaskList()->GetTask(0);
  EXPECT_STREQ(task->entry, source.c_str());
  EXPECT_EQ(task->net_mode, uint32_t(NETMODE_LOCAL));

  tess_test::Click(panel_window, "btnStart");
  ASSERT_NE(qorrobot::instance()->bridge(), nullptr) << "the start button opens the engine";
  ASSERT_TRUE(tess_test::RunEngineUntil([] { return qorrobot::instance()->bridge() == nullptr; }))
      << "the search never ended";
  EXPECT_EQ(task->state, TASKSTATE_STOPPED);
  EXPECT_EQ(task->files, 6u);

  // Each picture of the folder and its sub-folder is stored once, byte for byte, under the
  // task's folder in the download folder.
  const std::string stored_folder = task->folder;
  ASSERT_TRUE(stored_folder.starts_with(AppSettings.DownloadFolder)) << stored_folder;
  const auto sources = FilesByContent(source);
  const auto stored = FilesByContent(stored_folder);
  ASSERT_EQ(stored.size(), sources.size());
  for (const auto& [bytes, path] : sources)
    EXPECT_EQ(stored.count(bytes), 1u) << path << " was not stored once";

  // The task's folder is a new snap of the folder group, shown in the tree with its pictures.
  ASSERT_TRUE(WaitIdle());
  VNode* snap = FolderSnap(stored_folder);
  ASSERT_NE(snap, nullptr) << "no snap of " << stored_folder;
  ASSERT_NE(tree_->ItemOf(snap), nullptr);
  // The files lie in the task folder's first numbered sub-folder.
  VNode* numbered = snap->child;
  ASSERT_NE(numbered, nullptr);
  EXPECT_STREQ(numbered->name, "1");
  tree_->Expand(tree_->ItemOf(snap), true);
  ASSERT_NE(tree_->ItemOf(numbered), nullptr);
  tree_->ClickItem(tree_->ItemOf(numbered));
  ASSERT_TRUE(RunUntil([&] { return thumbs_->GetItemCount() == 6 && PageDrawn(); }));
  SIZE size{};
  EXPECT_TRUE(thumbs_->GetItemOrigResolution(0, &size.cx, &size.cy));
  EXPECT_EQ(size.cx, 48);
}

}  // namespace
