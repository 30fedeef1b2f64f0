// The left panel with the real snap tree over a temp data folder: the tree menu's commands run
// their dialogs and reach the signal bus with the context item, cancelled dialogs and dead
// items send nothing, and the menu's end re-arms the panel.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "catalogue/catalogue_options.h"
#include "catalogue/catalogue_tree.h"
#include "catalogue/snap_centre.h"
#include "catalogue/snap_db.h"
#include "catalogue/virtual_path.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/desktop_services.h"
#include "support/archive_maker.h"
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

// A fixture puts a real left panel over the temp data folder of BrowseTest and listens on the
// catalogue signal bus. OpenMenu and Choose raise the tree menu by emitting SigTreeMenu with a
// context item and a per-command enable table. Choose also picks a command, so dialog steps queued
// with WhenShown or WhenFileDialogShown run inside that call. Commands then reach the bus, where
// two recorders hold what arrived. The fixture's own slots fill seen_, and a BusRecorder scoped to
// one check fills its heard list. Databases and NewDatabases diff the database group's snaps by
// source, to see what a command added to the catalogue.
struct Seen {
  std::string signal;
  TreeItem item;
  std::string text;
};

// Every test starts from a loaded tree, because SetUp waits for the worker to go idle. The create,
// rename and delete signals are then recorded in seen_ for the whole test.
class LeftWndTest : public browse_test::BrowseTest {
 protected:
  // The panel is 295 by 600 at the origin. WaitIdle must pass before any test runs, because a snap
  // still loading cannot take every command.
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
  // The slots are cleared before the panel closes, because they capture this and must not fire
  // after the fixture is gone. processEvents lets the close be handled before BrowseTest removes
  // the data folder.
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
    // Odd-numbered commands come on and even ones go off. The first test checks exactly this
    // alternation.
    for (int i = 0; i < kTreeMenuCommands; ++i) flags[i] = i % 2;
    std::string copy = name;
    SigTreeMenu.emit(&mouse, flags, item, {copy, "/data/photos"});
    // If the panel held the caller's buffer and not a copy, this would show up later. The rename
    // preset checked after OpenMenu(group, "Folders") would read as "#######".
    copy.assign(copy.size(), '#');  // the panel keeps its own copy
  }
  // Opens the tree menu on `item` with every command on and chooses `command` from it, as the
  // user's right click and click do; dialog steps scheduled before run inside.
  void Choose(TreeItem item, const char* command) {
    uint8_t all[kTreeMenuCommands];
    // Every command is enabled, so ChooseItem can pick any command in kTreeMenuItems.
    std::fill(std::begin(all), std::end(all), uint8_t(1));
    TEventUI mouse;
    mouse.ptMouse = {10, 10};
    SigTreeMenu.emit(&mouse, all, item, {"name", "/data/photos"});
    ASSERT_NE(panel_->GetMenu(), nullptr);
    EXPECT_TRUE(panel_->GetMenu()->ChooseItem(command));
    // Dialogs queued before Choose are answered during this drain, so callers can inspect the bus
    // as soon as Choose returns.
    QApplication::processEvents();  // the menu's end
  }
  // The snaps of the database group, by source.
  std::map<std::string, VNode*> Databases() {
    std::map<std::string, VNode*> out;
    // Only snap nodes backed by a file count. Two snaps with the same source collapse to one
    // entry.
    for (VNode* c = CSnapCenter::Instance()->GroupNamed(SnapText("DBase"))->child; c; c = c->next)
      if (c->kind == VNODE_SNAP && c->file) out[c->file->source] = c;
    return out;
  }
  // Those not among `had`.
  std::map<std::string, VNode*> NewDatabases(const std::map<std::string, VNode*>& had) {
    std::map<std::string, VNode*> out = Databases();
    // The difference is by source key only. For example, had {A, B} and now {A, B, C} leave {C}.
    for (const auto& [source, node] : had) out.erase(source);
    return out;
  }
  CLeftWnd* panel_ = nullptr;
  std::vector<Seen> seen_;
};

QComboBox* ComboOf(QWidget* window, const char* name) {
  // A missing control records a failure that names the control, and the null is still returned.
  auto* c = qobject_cast<QComboBox*>(tess_test::FindControlWidget(window, name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

std::string LabelText(QWidget* window, const char* name) {
  // The empty string on a miss makes a text comparison fail in place of a crash.
  auto* l = qobject_cast<QLabel*>(tess_test::FindControlWidget(window, name));
  EXPECT_NE(l, nullptr) << name;
  return l ? l->text().toStdString() : std::string();
}

TEST_F(LeftWndTest, TheMenuEnablesItsItemsByFlagAndItsEndReArmsThePanel) {
  TreeItem root = tree_->GetRootItem(0);
  OpenMenu(root, "root");
  // While the menu is open the panel's popup is unarmed. The check at the end shows that closing
  // the menu and draining events arms it again.
  EXPECT_FALSE(panel_->Popup().armed());
  CTreeMenuWnd* menu = panel_->GetMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->IsOpened());
  // With OpenMenu's table, index 0 is disabled, index 1 enabled, index 2 disabled, and so on.
  for (int i = 0; i < kTreeMenuCommands; ++i) EXPECT_EQ(menu->IsItemEnabled(kTreeMenuItems[i]), i % 2 == 1) << kTreeMenuItems[i];
  menu->Close();
  QApplication::processEvents();
  EXPECT_TRUE(panel_->Popup().armed());
}

// The selected row and one that is not (the press selects it first) alike.
TEST_F(LeftWndTest, ARightClickOnARowOpensTheMenuWhereTheUserClicked) {
  // The panel must be shown, so that visualItemRect gives real geometry to click on.
  panel_->ShowWindow(true, true);
  auto* rows = qobject_cast<QTreeWidget*>(tess_test::FindControlWidget(panel_->m_PaintManager.GetPaintDC(), "SnapTree"));
  ASSERT_NE(rows, nullptr);
  ASSERT_GT(rows->topLevelItemCount(), 0);
  QTreeWidgetItem* top = rows->topLevelItem(0);
  top->setExpanded(true);
  // child(5) is used below, so the expanded group needs at least six rows.
  ASSERT_GT(top->childCount(), 5);
  // Making the top row current first means the first pass clicks the selected row. The two later
  // rows must be selected by the press itself.
  rows->setCurrentItem(top);
  for (QTreeWidgetItem* row : {top, top->child(5), top->child(4)}) {
    SCOPED_TRACE(row->text(0).toStdString());
    // The click lands 20 pixels right of the row's centre, still inside the row.
    const QPoint at = rows->visualItemRect(row).center() + QPoint(20, 0);
    const QPoint global = rows->viewport()->mapToGlobal(at);
    QTest::mousePress(rows->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(rows->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, global);  // what Qt makes of a right click
    QApplication::sendEvent(rows->viewport(), &click);
    EXPECT_EQ(rows->currentItem(), row);
    ASSERT_NE(panel_->GetMenu(), nullptr);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // The menu opens at the click's global position, not at the row's origin.
    EXPECT_EQ(menu->pos(), global);
    // The menu is closed each pass, so the next right click opens a fresh one.
    panel_->GetMenu()->Close();
    QApplication::processEvents();
  }
}

TEST_F(LeftWndTest, CreateGroupAndRenameReachTheirSignalsWithTheContextItem) {
  TreeItem root = tree_->GetRootItem(0);
  OpenMenu(root, "root");
  panel_->GetMenu()->Close();
  // HandleMenu is called here without the menu, after it was closed. It still uses the context
  // item that OpenMenu gave.
  int threshold = panel_->Popup().threshold();
  tess_test::WhenShown("InputDlg", [](QWidget* window) {
    window->findChild<QLineEdit*>("editSearch")->setText("Trips");
    tess_test::Click(window, "OK");
  });
  // The queued step types "Trips" and presses OK, so CreateGroup carries the root item and that
  // text.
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
    // Closing with closebtn cancels the dialog, so RenameSnap is never emitted.
    tess_test::Click(window, "closebtn");
  });
  panel_->HandleMenu("RenameSnap");
  EXPECT_EQ(preset, "Folders");
  EXPECT_EQ(seen_.size(), 1u);  // cancelled: nothing
  // A cancelled rename still leaves the threshold at 3. The command table also expects 3 after
  // every command but SearchAll.
  EXPECT_EQ(panel_->Popup().threshold(), 3);
}

// Chosen with a click in the menu, which closes before its command runs: the panel stays up,
// unarmed, while the command's dialog has the focus, and is armed again once it is answered.
TEST_F(LeftWndTest, ThePanelStaysUpWhileTheDialogOfACommandChosenInItsMenuIsOpen) {
  QWidget* window = panel_->m_PaintManager.GetPaintDC();
  for (auto [command, dialog] : {std::pair{"RenameSnap", "InputDlg"}, {"DeleteSnap", "MsgDlg"}}) {
    SCOPED_TRACE(command);
    // Each pass re-shows and activates the panel, because the dialog must take the focus away from
    // an active panel.
    panel_->ShowAt({0, 0, 295, 600});
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    uint8_t all[kTreeMenuCommands];
    std::fill(std::begin(all), std::end(all), uint8_t(1));
    TEventUI mouse;
    mouse.ptMouse = {10, 10};
    SigTreeMenu.emit(&mouse, all, tree_->GetRootItem(0), {"name", "/data/photos"});
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* item = nullptr;
    // Menu actions are matched by their visible text, because the menu knows commands only by
    // GetItemText.
    for (QAction* a : menu->actions())
      if (a->text().toStdString() == panel_->GetMenu()->GetItemText(command)) item = a;
    ASSERT_NE(item, nullptr);
    // The starting values are the opposites of the expected ones, so the checks below fail if the
    // dialog step never ran.
    bool armed = true, shown = false;
    tess_test::WhenShown(dialog, [&](QWidget* box) {
      tess_test::TypeAtFocus(box, "");  // the dialog has the focus now
      QApplication::processEvents();
      armed = panel_->Popup().armed();
      shown = panel_->IsWindowVisible();
      // Escape cancels both kinds of dialog, which is why seen_ stays empty after the loop.
      QTest::keyClick(box, Qt::Key_Escape);
    });
    // The dialog step runs inside this click. By the time it returns, armed and shown hold what
    // was true while the dialog had the focus.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    EXPECT_FALSE(armed);
    EXPECT_TRUE(shown);
    // Only after the dialog is answered and events drain is the popup armed again.
    QApplication::processEvents();
    EXPECT_TRUE(panel_->Popup().armed());
  }
  EXPECT_TRUE(seen_.empty());
}

TEST_F(LeftWndTest, AnItemTheTreeNoLongerHoldsGetsNoCommand) {
  CTreeExUI other;
  // The item belongs to a separate tree, so the panel's tree does not hold it. The dialog is still
  // answered, but no signal may carry the item.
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
    // Closing the box without OK declines the delete, so nothing is emitted.
    window->close();
  });
  panel_->HandleMenu("DeleteSnap");
  EXPECT_FALSE(asked.empty());
  // Command names are matched by case, so the lower-case spelling is an unknown command. A null
  // name likewise does nothing.
  panel_->HandleMenu("deletesnap");
  panel_->HandleMenu(nullptr);
  EXPECT_TRUE(seen_.empty());
}

// What one catalogue command brought to the bus.
struct Heard {
  std::string signal;
  TreeItem item = nullptr;
  std::vector<std::string> texts;  // its text arguments in order; "<null>" for a null one
  // -1 means the signal carries no number, and only CreateGallery sets one.
  int number = -1;
  SearchSpec spec;
  ReportSpec report;
};

// "<null>" keeps a null argument apart from an empty string when vectors are compared.
std::string TextOf(const char* t) { return t ? t : "<null>"; }

// The parts of a file dialog's zero-separated answer ("folder\0name\0name\0\0", or one path).
std::vector<std::string> ZeroListOf(const char* list) {
  std::vector<std::string> parts;
  for (const char* at = list; at && *at; at += parts.back().size() + 1) parts.emplace_back(at);
  return parts;
}

// Records the commands of the left panel while it lives.
class BusRecorder {
 public:
  // The none and two helpers build slots that stamp a fixed signal name. The names passed are
  // string literals, so the captured pointers stay valid.
  BusRecorder() {
    auto none = [this](const char* name) {
      return [this, name](TreeItem i) { heard.push_back({name, i, {}, -1, {}, {}}); };
    };
    auto two = [this](const char* name) {
      return [this, name](TreeItem i, const char* a, const char* b) { heard.push_back({name, i, {TextOf(a), TextOf(b)}, -1, {}, {}}); };
    };
    links_ = {
        SigSearch.connect([this](TreeItem i, const SearchSpec& s) { heard.push_back({"Search", i, {}, -1, s, {}}); }),
        SigCreateSnap.connect([this](TreeItem i, const char* f) { heard.push_back({"CreateSnap", i, {TextOf(f)}, -1, {}, {}}); }),
        SigRedirectSnap.connect([this](TreeItem i, const char* m) { heard.push_back({"RedirectSnap", i, {TextOf(m)}, -1, {}, {}}); }),
        SigCreateGallery.connect([this](TreeItem i, int n, const char* path, const char* user, const char* password) {
          heard.push_back({"CreateGallery", i, {TextOf(path), TextOf(user), TextOf(password)}, n, {}, {}});
        }),
        SigHideSnap.connect(two("HideSnap")),
        SigShowSnap.connect(two("ShowSnap")),
        SigLockSnap.connect(none("LockSnap")),
        SigUnLockSnap.connect(none("UnLockSnap")),
        SigUpdateSnap.connect(none("UpdateSnap")),
        SigDeleteSnap.connect(none("DeleteSnap")),
        SigFindDuplicates.connect(none("FindDuplicates")),
        SigImportGallery.connect([this](TreeItem i, const char* list) {
          heard.push_back({"ImportGallery", i, ZeroListOf(list), -1, {}, {}});
          // The import signals return an int, so their slots must return one.
          return 0;
        }),
        SigImportArchive.connect([this](TreeItem i, const char* list) {
          heard.push_back({"ImportArchive", i, ZeroListOf(list), -1, {}, {}});
          return 0;
        }),
        SigReport.connect([this](TreeItem i, const char* path, const ReportSpec& r) {
          heard.push_back({"Report", i, {TextOf(path)}, -1, {}, r});
        }),
    };
  }
  // Only this recorder's own connections are dropped. The fixture's DeleteSnap slot stays
  // connected, unlike what clearing the signal would do.
  ~BusRecorder() {
    for (sigc::connection& c : links_) c.disconnect();
  }
  std::vector<Heard> heard;

 private:
  std::vector<sigc::connection> links_;
};

// Every expected search is recursive. A size range is present only when the size option was used.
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
  // A real folder must exist, so that the folder dialog accepts it.
  fs::path folder = work_.path() / "trip";
  fs::create_directories(folder);
  std::vector<ShellDrive> drives = ReadShellPlaces().drives;
  ASSERT_FALSE(drives.empty());

  struct Case {
    const char* command;
    const char* dialog;  // the window the command shows, or null
    std::function<void(QWidget*)> fill;
    std::string signal;
    std::vector<std::string> texts;
    int number = -1;
    SearchSpec spec;
  };
  // Each case fills the dialog, if there is one, and lists what the single bus call must carry.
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
         QComboBox* c = ComboOf(w, "SelectDisk");
         ASSERT_EQ(c->count(), int(drives.size()));
         // The last drive is picked, so the sent path must be drives.back().path.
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
         // No hidden snap opens with these: the tree says so.
         tess_test::WhenShown("MsgDlg", [](QWidget* box) {
           EXPECT_EQ(LabelText(box, "editSearch"), CPacketUI::GetString("SnapTree\\ShowFail"));
           Click(box, "OK");
         });
         Click(w, "OK");
       },
       "ShowSnap", {"bob", "pass word"}, -1, {}},
      {"LockSnap", nullptr, nullptr, "LockSnap", {}, -1, {}},
      {"UnLockSnap", nullptr, nullptr, "UnLockSnap", {}, -1, {}},
      {"UpdateSnap", nullptr, nullptr, "UpdateSnap", {}, -1, {}},
      {"DeleteSnap", "MsgDlg", [](QWidget* w) { Click(w, "OK"); }, "DeleteSnap", {}, -1, {}},
  };

  ASSERT_EQ(panel_->Popup().threshold(), 1);
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(std::string(c.command) + " #" + std::to_string(n));
    // Even cases run on the root item and odd ones on the HDisk group, so both kinds of item are
    // exercised.
    TreeItem item = n % 2 ? group : root;
    // A fresh recorder per case means heard holds this command's call alone.
    BusRecorder bus;
    // The dialog is modal and opens inside Choose, so its step has to be queued beforehand.
    if (c.dialog) tess_test::WhenShown(c.dialog, c.fill);
    Choose(item, c.command);
    ASSERT_EQ(bus.heard.size(), 1u);
    const Heard& h = bus.heard[0];
    EXPECT_EQ(h.signal, c.signal);
    EXPECT_EQ(h.item, item);
    EXPECT_EQ(h.texts, c.texts);
    EXPECT_EQ(h.number, c.number);
    EXPECT_EQ(h.spec, c.spec);
    EXPECT_TRUE(panel_->Popup().armed());
    // Only case 0, SearchAll, keeps the opening threshold of 1. Every later case leaves 3.
    EXPECT_EQ(panel_->Popup().threshold(), n == 0 ? 1 : 3);
    // The next command finds the tree at rest: a snap the worker still loads cannot be
    // updated or deleted, and the tree says so in a box of its own.
    ASSERT_TRUE(WaitIdle());
  }
}

// The two commands that work on a snap's pictures: a gallery of them, saved where the file
// dialog says, and the search for copies, whose end the tree reports in a box.
TEST_F(LeftWndTest, AGalleryAndADuplicateSearchChosenOnASnapRunTheirDialogsToTheCatalogue) {
  using tess_test::Click;
  std::string folder = PictureFolder("pics", 4);
  // Two byte-for-byte copies of p100.png are added, giving the duplicate search something to find.
  // The final checks expect two marked pictures.
  std::string twin = tess_test::TempDir::Read(fs::path(folder) / "p100.png");
  work_.Write("pics/twin1.png", twin);
  work_.Write("pics/twin2.png", twin);
  VNode* snap = MakeSnap(folder);
  ASSERT_NE(snap, nullptr);
  TreeItem item = tree_->ItemOf(snap);
  ASSERT_NE(item, nullptr);
  fs::create_directories(work_.path() / "out");
  // The chosen name has no extension. The label and the bus then show it with ".db" added.
  std::string chosen = (work_.path() / "out" / "album").string();

  // Saved without a path: the dialog ends with nothing to make.
  std::map<std::string, VNode*> had = Databases();
  BusRecorder bus;
  std::string before, after;
  tess_test::WhenShown("GalleryDlg", [&](QWidget* w) {
    before = LabelText(w, "Savepath");
    // A cancelled file dialog leaves the save-path label unchanged. OK with no path then sends
    // nothing and makes no database.
    tess_test::WhenFileDialogShown([](QFileDialog* d) { tess_test::CancelFileDialog(d); });
    Click(w, "Saveto");
    after = LabelText(w, "Savepath");
    Click(w, "OK");
  });
  Choose(item, "CreateGallery");
  EXPECT_TRUE(bus.heard.empty());
  EXPECT_EQ(after, before);
  EXPECT_TRUE(panel_->Popup().armed());
  EXPECT_TRUE(NewDatabases(had).empty());

  std::string offered, shown;
  tess_test::WhenShown("GalleryDlg", [&](QWidget* w) {
    // Index 3 of EditFiles is what turns into the number 150 checked below.
    ComboOf(w, "EditFiles")->setCurrentIndex(3);
    tess_test::WhenFileDialogShown([&](QFileDialog* d) {
      offered = tess_test::FileNameShown(d);
      tess_test::ChooseFile(d, chosen);
    });
    Click(w, "Saveto");
    shown = LabelText(w, "Savepath");
    Click(w, "OK");
  });
  Choose(item, "CreateGallery");
  EXPECT_EQ(offered, "gallery.db");
  EXPECT_EQ(shown, chosen + ".db");
  ASSERT_EQ(bus.heard.size(), 1u);
  EXPECT_EQ(bus.heard[0].signal, "CreateGallery");
  EXPECT_EQ(bus.heard[0].item, item);
  // The user and password arguments arrive null, not empty, for a plain gallery.
  EXPECT_EQ(bus.heard[0].texts, (std::vector<std::string>{chosen + ".db", "<null>", "<null>"}));
  EXPECT_EQ(bus.heard[0].number, 150);
  // The tree made it: a database on disk, and its snap in the database group.
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(fs::is_regular_file(chosen + ".db"));
  std::map<std::string, VNode*> galleries = NewDatabases(had);
  ASSERT_EQ(galleries.size(), 1u);
  // The database's source is matched by containing the chosen path, not by equality.
  EXPECT_NE(galleries.begin()->first.find(chosen + ".db"), std::string::npos) << galleries.begin()->first;
  EXPECT_NE(tree_->ItemOf(galleries.begin()->second), nullptr);

  bus.heard.clear();
  tess_test::WhenShown("SearchDlg", [](QWidget* w) {
    // With the duplicate option, the Search command is sent as FindDuplicates and not as Search.
    Click(w, "optionduplicate");
    Click(w, "OK");
  });
  // The worker's end is told in a box, with the number of copies it found. The box may come
  // while the menu is still ending, so it is answered from the start.
  std::vector<std::string> told;
  tess_test::WhenShown("MsgDlg", [&](QWidget* w) {
    for (QLabel* l : w->findChildren<QLabel*>()) told.push_back(l->text().toStdString());
    Click(w, "OK");
  });
  Choose(item, "Search");
  ASSERT_EQ(bus.heard.size(), 1u);
  EXPECT_EQ(bus.heard[0].signal, "FindDuplicates");
  EXPECT_EQ(bus.heard[0].item, item);
  // This waits for both the box and the idle worker, so the mark count below is final.
  ASSERT_TRUE(browse_test::RunUntil([&] { return !told.empty() && Idle(); }));
  std::string done = FormatText(CPacketUI::GetString("SnapTree\\SearchRepDone"), 2);
  EXPECT_NE(std::find(told.begin(), told.end(), done), told.end()) << done;
  int marked = 0;
  for (VNode* c = snap->child; c; c = c->next) marked += c->mark == MARK_DUPLICATE;
  EXPECT_EQ(marked, 2);
  // The gallery databases stay cached after the test unless they are closed here.
  for (const auto& [source, node] : galleries) catalogue::CloseCachedSnapDb(source);
}

// The open-file dialog of the two imports: what the user picks there becomes snaps of the
// database group, several galleries at once; a cancelled dialog brings nothing.
TEST_F(LeftWndTest, ImportsTakeWhatTheFileDialogChoseAsSnapsAndACancelledOneNothing) {
  VNode* snap = MakeSnap(PictureFolder("pics", 2));
  ASSERT_NE(snap, nullptr);
  std::string made = (work_.path() / "made.db").string();
  // A gallery is made straight through the bus, to get a valid database file to import twice.
  SigCreateGallery.emit(tree_->ItemOf(snap), 0, made.c_str(), nullptr, nullptr);
  ASSERT_TRUE(WaitIdle());
  fs::path in = work_.path() / "in";
  fs::create_directories(in);
  fs::copy_file(made, in / "a.db");
  fs::copy_file(made, in / "b.db");
  tess_test::RgbaImage image = tess_test::PatternImage(20, 16, 3);
  tess_test::MakeArchive(in / "set.zip", "zip", {{"a.png", tess_test::MakePng(image)}, {"b.jpg", tess_test::MakeJpeg(image, 90)}});
  TreeItem root = tree_->GetRootItem(0);
  TreeItem group = GroupItem("HDisk");
  std::map<std::string, VNode*> had = Databases();
  // names lists a node's children in tree order. It is used to compare imported content with the
  // source snap.
  auto names = [](VNode* n) {
    std::vector<std::string> out;
    for (VNode* c = n->child; c; c = c->next) out.push_back(c->name);
    return out;
  };

  BusRecorder bus;
  QStringList filters;
  tess_test::WhenFileDialogShown([&](QFileDialog* d) {
    filters = d->nameFilters();
    // A quoted multi-selection reaches the bus as a folder followed by bare names, split by
    // ZeroListOf.
    tess_test::ChooseFile(d, "\"" + (in / "a.db").string() + "\" \"" + (in / "b.db").string() + "\"");
  });
  Choose(root, "ImportGallery");
  EXPECT_EQ(filters, (QStringList{"Snap databases (*.db)", "All files (*)"}));
  ASSERT_EQ(bus.heard.size(), 1u);
  EXPECT_EQ(bus.heard[0].signal, "ImportGallery");
  EXPECT_EQ(bus.heard[0].item, root);
  EXPECT_EQ(bus.heard[0].texts, (std::vector<std::string>{in.string(), "a.db", "b.db"}));
  ASSERT_TRUE(WaitIdle());
  std::map<std::string, VNode*> galleries = NewDatabases(had);
  ASSERT_EQ(galleries.size(), 2u);
  for (const char* file : {"a.db", "b.db"}) {
    // A snap's source is the database prefix, the file path and a closing ">".
    std::string source = std::string(catalogue::kSnapDbPrefix) + (in / file).string() + ">";
    ASSERT_EQ(galleries.count(source), 1u) << source;
    EXPECT_NE(tree_->ItemOf(galleries[source]), nullptr);
    // Each imported gallery holds the same picture names as the snap it was made from.
    EXPECT_EQ(names(galleries[source]), names(snap)) << source;
  }

  bus.heard.clear();
  had = Databases();
  std::string zip = (in / "set.zip").string();
  tess_test::WhenFileDialogShown([&](QFileDialog* d) {
    filters = d->nameFilters();
    tess_test::ChooseFile(d, zip);
  });
  Choose(group, "ImportArchive");
  EXPECT_EQ(filters, (QStringList{"Archives (*.zip *.7z *.rar *.tar)", "All files (*)"}));
  ASSERT_EQ(bus.heard.size(), 1u);
  EXPECT_EQ(bus.heard[0].signal, "ImportArchive");
  EXPECT_EQ(bus.heard[0].item, group);
  EXPECT_EQ(bus.heard[0].texts, (std::vector<std::string>{in.string(), "set.zip"}));
  ASSERT_TRUE(WaitIdle());
  std::map<std::string, VNode*> archives = NewDatabases(had);
  std::string source = std::string(catalogue::kArchivePrefix) + zip + ">";
  ASSERT_EQ(archives.count(source), 1u) << source;
  EXPECT_NE(tree_->ItemOf(archives[source]), nullptr);
  EXPECT_EQ(names(archives[source]), (std::vector<std::string>{"a.png", "b.jpg"}));

  bus.heard.clear();
  had = Databases();
  for (const char* command : {"ImportGallery", "ImportArchive"}) {
    // The cancel is queued again each pass, because each Choose opens its own dialog.
    tess_test::WhenFileDialogShown([](QFileDialog* d) { tess_test::CancelFileDialog(d); });
    Choose(root, command);
  }
  EXPECT_TRUE(bus.heard.empty());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(NewDatabases(had).empty());
  EXPECT_TRUE(panel_->Popup().armed());

  // The archive and every database opened here are released, so their cached handles do not
  // outlive the temp folder.
  catalogue::ReleaseCachedSource(source);
  for (const auto& [s, node] : galleries) catalogue::CloseCachedSnapDb(s);
  catalogue::CloseCachedSnapDb(std::string(catalogue::kSnapDbPrefix) + made + ">");
}

// What the desktop was asked to show; the report is shown in the file manager when written.
struct ShownFiles {
  // Each URI the desktop was asked to show is kept in order.
  static inline std::vector<std::string> uris;
  // Both hooks return true, so the panel sees the launch as having worked.
  static bool Show(const std::string& uri) {
    uris.push_back(uri);
    return true;
  }
  static inline std::vector<std::vector<std::string>> runs;
  static bool Run(const std::vector<std::string>& argv) {
    runs.push_back(argv);
    return true;
  }
};

// The save-file dialog of the report: the name chosen there, with ".txt" unless it has one
// anywhere, is where the snap's list is written, and the written report is opened.
TEST_F(LeftWndTest, TheReportIsWrittenWhereTheSaveDialogSaysAndACancelledOneWritesNothing) {
  VNode* snap = MakeSnap(PictureFolder("pics", 3));
  ASSERT_NE(snap, nullptr);
  TreeItem item = tree_->ItemOf(snap);
  fs::path out = work_.path() / "out";
  fs::create_directories(out);
  ShownFiles::uris.clear();
  ShownFiles::runs.clear();
  // Desktop launches go to ShownFiles, so no real file manager or opener runs.
  SetDesktopLauncher({ShownFiles::Show, ShownFiles::Run});
  const ReportSpec everything = ReportSpec_Parse("dir=(1)line=(1)file=(1)size=(1)time=(1)dirpath=(0)filepath=(0)");

  // "list" has no ".txt" and gains one. "r.txt.bak" has ".txt" inside it and is written as typed.
  const std::pair<const char*, const char*> cases[] = {{"list", "list.txt"}, {"r.txt.bak", "r.txt.bak"}};
  for (const auto& [typed, written] : cases) {
    SCOPED_TRACE(typed);
    BusRecorder bus;
    std::string offered;
    tess_test::WhenFileDialogShown([&](QFileDialog* d) {
      offered = tess_test::FileNameShown(d);
      tess_test::ChooseFile(d, (out / typed).string());
    });
    Choose(item, "Report");
    EXPECT_EQ(offered, "report.txt");
    std::string path = (out / written).string();
    ASSERT_EQ(bus.heard.size(), 1u);
    EXPECT_EQ(bus.heard[0].signal, "Report");
    EXPECT_EQ(bus.heard[0].item, item);
    EXPECT_EQ(bus.heard[0].texts, std::vector<std::string>{path});
    EXPECT_EQ(bus.heard[0].report, everything);
    std::string report = tess_test::TempDir::Read(path);
    // All three pictures of the snap must be named in the written report.
    for (const char* name : {"p100.png", "p101.jpg", "p102.png"}) EXPECT_NE(report.find(name), std::string::npos) << name;
    // The report itself is opened, not its folder.
    EXPECT_TRUE(ShownFiles::uris.empty());
    ASSERT_FALSE(ShownFiles::runs.empty());
    EXPECT_EQ(ShownFiles::runs.back(), (std::vector<std::string>{"xdg-open", path}));
  }

  BusRecorder bus;
  tess_test::WhenFileDialogShown([](QFileDialog* d) { tess_test::CancelFileDialog(d); });
  Choose(item, "Report");
  EXPECT_TRUE(bus.heard.empty());
  // Only the two reports from the loop are in out, so the cancelled dialog wrote no file.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

}  // namespace
