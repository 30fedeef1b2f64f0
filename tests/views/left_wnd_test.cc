// The left panel with the real snap tree over a temp data folder: the tree menu's commands run
// their dialogs and reach the signal bus with the context item, cancelled dialogs and dead
// items send nothing, and the menu's end re-arms the panel.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "catalogue/catalogue_options.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "support/qt/ui_driver.h"
#include "views/browse_fixture.h"
#include "views/left_wnd.h"
#include "views/shell_places.h"
#include "views/snap_dialogs.h"
#include "views/snap_tree.h"
#include "views/tree_menu_wnd.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

struct Seen {
  std::string signal;
  TreeItem item;
  std::string text;
};

class LeftWndTest : public browse_test::BrowseTest {
 protected:
  void SetUp() override {
    BrowseTest::SetUp();
    panel_ = new CLeftWnd({0, 0, 295, 600}, 0);
    tree_ = panel_->GetSnapTree();
    ASSERT_NE(tree_, nullptr);
    ASSERT_TRUE(WaitIdle());
    SigCreateGroup.connect([this](TreeItem i, const char* t) { seen_.push_back({"CreateGroup", i, t}); });
    SigRenameSnap.connect([this](TreeItem i, const char* t) { seen_.push_back({"RenameSnap", i, t}); });
    SigDeleteSnap.connect([this](TreeItem i) { seen_.push_back({"DeleteSnap", i, ""}); });
  }
  void TearDown() override {
    SigCreateGroup.clear();
    SigRenameSnap.clear();
    SigDeleteSnap.clear();
    panel_->Close();
    QApplication::processEvents();
    tree_ = nullptr;
    BrowseTest::TearDown();
  }
  // The menu opened on `item` as a right click opens it.
  void OpenMenu(TreeItem item, const std::string& name) {
    TEventUI mouse;
    mouse.ptMouse = {10, 10};
    uint8_t flags[kTreeMenuCommands];
    for (int i = 0; i < kTreeMenuCommands; ++i) flags[i] = i % 2;
    std::string copy = name;
    SigTreeMenu.emit(&mouse, flags, item, {copy, "/data/photos"});
    copy.assign(copy.size(), '#');  // the panel keeps its own copy
  }
  CLeftWnd* panel_ = nullptr;
  std::vector<Seen> seen_;
};

TEST_F(LeftWndTest, TheMenuEnablesItsItemsByFlagAndItsEndReArmsThePanel) {
  TreeItem root = tree_->GetRootItem(0);
  OpenMenu(root, "root");
  EXPECT_FALSE(panel_->Popup().armed());
  CTreeMenuWnd* menu = panel_->GetMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->IsOpened());
  for (int i = 0; i < kTreeMenuCommands; ++i) EXPECT_EQ(menu->IsItemEnabled(kTreeMenuItems[i]), i % 2 == 1) << kTreeMenuItems[i];
  menu->Close();
  QApplication::processEvents();
  EXPECT_TRUE(panel_->Popup().armed());
}

TEST_F(LeftWndTest, CreateGroupAndRenameReachTheirSignalsWithTheContextItem) {
  TreeItem root = tree_->GetRootItem(0);
  OpenMenu(root, "root");
  panel_->GetMenu()->Close();
  int threshold = panel_->Popup().threshold();
  tess_test::WhenShown("InputDlg", [](QWidget* window) {
    window->findChild<QLineEdit*>("editSearch")->setText("Trips");
    tess_test::Click(window, "OK");
  });
  panel_->HandleMenu("CreateGroup");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].signal, "CreateGroup");
  EXPECT_EQ(seen_[0].item, root);
  EXPECT_EQ(seen_[0].text, "Trips");
  EXPECT_EQ(panel_->Popup().threshold(), threshold);  // only re-armed
  EXPECT_TRUE(panel_->Popup().armed());

  // Renaming shows the node's name as it was given to the menu.
  TreeItem group = GroupItem("HDisk");
  ASSERT_NE(group, nullptr);
  OpenMenu(group, "Folders");
  panel_->GetMenu()->Close();
  std::string preset;
  tess_test::WhenShown("InputDlg", [&](QWidget* window) {
    QLineEdit* edit = window->findChild<QLineEdit*>("editSearch");
    preset = edit->text().toStdString();
    tess_test::Click(window, "closebtn");
  });
  panel_->HandleMenu("RenameSnap");
  EXPECT_EQ(preset, "Folders");
  EXPECT_EQ(seen_.size(), 1u);  // cancelled: nothing
  EXPECT_EQ(panel_->Popup().threshold(), 3);
}

TEST_F(LeftWndTest, AnItemTheTreeNoLongerHoldsGetsNoCommand) {
  CTreeExUI other;
  TreeItem gone = other.AddItem("gone", nullptr);
  OpenMenu(gone, "gone");
  panel_->GetMenu()->Close();
  tess_test::WhenShown("InputDlg", [&](QWidget* window) {
    window->findChild<QLineEdit*>("editSearch")->setText("Late");
    tess_test::Click(window, "OK");
  });
  panel_->HandleMenu("CreateGroup");
  EXPECT_TRUE(seen_.empty());
}

TEST_F(LeftWndTest, DeleteAsksFirstAndUnknownCommandsDoNothing) {
  TreeItem root = tree_->GetRootItem(0);
  OpenMenu(root, "root");
  panel_->GetMenu()->Close();
  std::string asked;
  tess_test::WhenShown("MsgDlg", [&](QWidget* window) {
    for (QLabel* l : window->findChildren<QLabel*>())
      if (l->text().toStdString() == CPacketUI::GetString("MessageStr\\DeleteTreeHint")) asked = l->text().toStdString();
    window->close();
  });
  panel_->HandleMenu("DeleteSnap");
  EXPECT_FALSE(asked.empty());
  panel_->HandleMenu("deletesnap");
  panel_->HandleMenu(nullptr);
  EXPECT_TRUE(seen_.empty());
}

// What one catalogue command brought to the bus.
struct Heard {
  std::string signal;
  TreeItem item = nullptr;
  std::vector<std::string> texts;  // its text arguments in order; "<null>" for a null one
  int number = -1;
  SearchSpec spec;
};

std::string TextOf(const char* t) { return t ? t : "<null>"; }

// Records the commands of the left panel while it lives.
class BusRecorder {
 public:
  BusRecorder() {
    auto none = [this](const char* name) {
      return [this, name](TreeItem i) { heard.push_back({name, i, {}, -1, {}}); };
    };
    auto two = [this](const char* name) {
      return [this, name](TreeItem i, const char* a, const char* b) { heard.push_back({name, i, {TextOf(a), TextOf(b)}, -1, {}}); };
    };
    links_ = {
        SigSearch.connect([this](TreeItem i, const SearchSpec& s) { heard.push_back({"Search", i, {}, -1, s}); }),
        SigCreateSnap.connect([this](TreeItem i, const char* f) { heard.push_back({"CreateSnap", i, {TextOf(f)}, -1, {}}); }),
        SigRedirectSnap.connect([this](TreeItem i, const char* m) { heard.push_back({"RedirectSnap", i, {TextOf(m)}, -1, {}}); }),
        SigCreateGallery.connect([this](TreeItem i, int n, const char* path, const char* user, const char* password) {
          heard.push_back({"CreateGallery", i, {TextOf(path), TextOf(user), TextOf(password)}, n, {}});
        }),
        SigHideSnap.connect(two("HideSnap")),
        SigShowSnap.connect(two("ShowSnap")),
        SigLockSnap.connect(none("LockSnap")),
        SigUnLockSnap.connect(none("UnLockSnap")),
        SigUpdateSnap.connect(none("UpdateSnap")),
        SigDeleteSnap.connect(none("DeleteSnap")),
    };
  }
  ~BusRecorder() {
    for (sigc::connection& c : links_) c.disconnect();
  }
  std::vector<Heard> heard;

 private:
  std::vector<sigc::connection> links_;
};

SearchSpec Spec(std::vector<std::string> tags, std::optional<std::pair<int64_t, int64_t>> size = {}) {
  SearchSpec s;
  s.recursive = true;
  s.tags = std::move(tags);
  s.size = size;
  return s;
}

TEST_F(LeftWndTest, EachMenuCommandChosenOnAnItemReachesTheBusWithWhatItsDialogTook) {
  using tess_test::Click;
  using tess_test::Type;
  TreeItem root = tree_->GetRootItem(0);
  TreeItem group = GroupItem("HDisk");
  ASSERT_NE(group, nullptr);
  fs::path folder = work_.path() / "trip";
  fs::create_directories(folder);
  std::vector<ShellDrive> drives = ReadShellPlaces().drives;
  ASSERT_FALSE(drives.empty());
  auto combo = [](QWidget* window, const char* name) {
    auto* c = qobject_cast<QComboBox*>(tess_test::FindControlWidget(window, name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  };

  struct Case {
    const char* command;
    const char* dialog;  // the window the command shows, or null
    std::function<void(QWidget*)> fill;
    std::string signal;
    std::vector<std::string> texts;
    int number = -1;
    SearchSpec spec;
  };
  const std::vector<Case> cases = {
      // First: the panel still has its opening threshold, which searching everything keeps.
      {"SearchAll", nullptr, nullptr, "Search", {}, -1, Spec({})},
      {"Search", "SearchDlg",
       [](QWidget* w) {
         Click(w, "nameoption");
         Type(w, "fuzzyname", "red  green");
         Click(w, "OK");
       },
       "Search", {}, -1, Spec({"red", "green"})},
      {"Search", "SearchDlg",
       [](QWidget* w) {
         Click(w, "sizeoption");
         Type(w, "fsize2", "10");
         Type(w, "fsize3", "20");
         Click(w, "OK");
       },
       "Search", {}, -1, Spec({}, std::pair<int64_t, int64_t>{10240, 20480})},
      {"CreateSnap", "FoldDlg",
       [&](QWidget* w) {
         qobject_cast<QLineEdit*>(tess_test::FindControlWidget(w, "editSearch"))->setText(QString::fromStdString(folder.string() + "/"));
         Click(w, "OK");
       },
       "CreateSnap", {folder.lexically_normal().string()}, -1, {}},
      {"RedirectSnap", "DirectDlg",
       [&](QWidget* w) {
         QComboBox* c = combo(w, "SelectDisk");
         ASSERT_EQ(c->count(), int(drives.size()));
         c->setCurrentIndex(c->count() - 1);
         Click(w, "OK");
       },
       "RedirectSnap", {drives.back().path}, -1, {}},
      {"HideSnap", "EncryptDlg",
       [](QWidget* w) {
         Type(w, "usr", "ann");
         Type(w, "pwd", "s3cret");
         Click(w, "OK");
       },
       "HideSnap", {"ann", "s3cret"}, -1, {}},
      {"ShowSnap", "EncryptDlg",
       [](QWidget* w) {
         Type(w, "usr", "bob");
         Type(w, "pwd", "pass word");
         Click(w, "OK");
       },
       "ShowSnap", {"bob", "pass word"}, -1, {}},
      {"LockSnap", nullptr, nullptr, "LockSnap", {}, -1, {}},
      {"UnLockSnap", nullptr, nullptr, "UnLockSnap", {}, -1, {}},
      {"UpdateSnap", nullptr, nullptr, "UpdateSnap", {}, -1, {}},
      {"DeleteSnap", "MsgDlg", [](QWidget* w) { Click(w, "OK"); }, "DeleteSnap", {}, -1, {}},
  };

  uint8_t all[kTreeMenuCommands];
  std::fill(std::begin(all), std::end(all), uint8_t(1));
  ASSERT_EQ(panel_->Popup().threshold(), 1);
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(std::string(c.command) + " #" + std::to_string(n));
    TreeItem item = n % 2 ? group : root;
    BusRecorder bus;
    TEventUI mouse;
    mouse.ptMouse = {10, 10};
    SigTreeMenu.emit(&mouse, all, item, {"name", "/data/photos"});
    ASSERT_NE(panel_->GetMenu(), nullptr);
    if (c.dialog) tess_test::WhenShown(c.dialog, c.fill);
    EXPECT_TRUE(panel_->GetMenu()->ChooseItem(c.command));
    QApplication::processEvents();  // the menu's end
    ASSERT_EQ(bus.heard.size(), 1u);
    const Heard& h = bus.heard[0];
    EXPECT_EQ(h.signal, c.signal);
    EXPECT_EQ(h.item, item);
    EXPECT_EQ(h.texts, c.texts);
    EXPECT_EQ(h.number, c.number);
    EXPECT_EQ(h.spec, c.spec);
    EXPECT_TRUE(panel_->Popup().armed());
    EXPECT_EQ(panel_->Popup().threshold(), n == 0 ? 1 : 3);
  }
}

}  // namespace
