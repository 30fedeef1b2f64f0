// The main frame built from the shipped skin: its sizes and hover bands, drops, the chat
// indicator, the buttons' signals, Escape, the desktop's close request ending the loop
// through the exit command, the exit while a dialog, box or menu is open over the frame, and
// the panels sliding out when the pointer rests at an edge.
#include <QCursor>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/catalogue_options.h"
#include "catalogue/snap_centre.h"
#include "chat/im_agent.h"
#include "platform/os/app_folders.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/form_controls.h"
#include "platform/ui/tray_icon.h"
#include "platform/ui/window_post.h"
#include "platform/ui/ui_timers.h"
#include "support/fake_clock.h"
#include "support/qt/ui_driver.h"
#include "support/temp_dir.h"
#include "views/bottom_wnd.h"
#include "views/chat_wnd.h"
#include "views/frame_geometry.h"
#include "views/global_signals.h"
#include "views/left_wnd.h"
#include "views/main_frame.h"
#include "views/snap_tree.h"
#include "views/thumb_list.h"
#include "views/thumb_menu_wnd.h"
#include "views/tree_menu_wnd.h"

using namespace DuiLib;

namespace {

TEST(FrameGeometryTest, SizeFollowsTheMonitorWidth) {
  const struct {
    int width, cx, cy;
  } cases[] = {{800, 775, 470}, {1024, 775, 470}, {1025, 968, 600}, {1280, 968, 600},
               {1281, 992, 625}, {2560, 992, 625}};
  for (const auto& c : cases) {
    const SIZE s = FrameSizeForMonitor(c.width);
    EXPECT_EQ(s.cx, c.cx) << c.width;
    EXPECT_EQ(s.cy, c.cy) << c.width;
  }
}

TEST(FrameGeometryTest, HoverBandsHaveInclusiveEdgesAndOpenEnds) {
  const RECT view{0, 62, 968, 578};
  const struct {
    int x, y;
    bool left, bottom;
  } cases[] = {{4, 300, false, false},   {5, 300, true, false},     {30, 300, true, false},
               {31, 300, false, false},  {10, 62, false, false},    {10, 63, true, false},
               {10, 578, false, false},  {400, 548, false, true},   {400, 573, false, true},
               {400, 547, false, false}, {400, 574, false, false},  {50, 560, false, false},
               {51, 560, false, true},   {917, 560, false, true},   {918, 560, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(InLeftBand({c.x, c.y}, view), c.left) << c.x << "," << c.y;
    EXPECT_EQ(InBottomBand({c.x, c.y}, view), c.bottom) << c.x << "," << c.y;
  }
}

TEST(DroppedFolderTest, AFolderIsItselfAFileGivesItsFolder) {
  tess_test::TempDir dir;
  const std::string file = dir.Write("pics/a.jpg", "x").string();
  EXPECT_EQ(DroppedFolder(dir.str() + "/pics"), dir.str() + "/pics");
  EXPECT_EQ(DroppedFolder(file), dir.str() + "/pics");
  EXPECT_EQ(DroppedFolder("/a.jpg"), "/");
  EXPECT_EQ(DroppedFolder("a.jpg"), "");
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.str().c_str(), 1);
    ASSERT_TRUE(InitAppFolders());
    frame_ = std::make_unique<CQORDemoFrame>();
    ASSERT_NE(frame_->Create(0, "Tessaryn", WindowStyle::kFrame), 0u) << frame_->GetBuildError();
  }
  void TearDown() override {
    frame_.reset();
    ReleaseIMAgent();
    // Each test starts from its own home: the catalogues of the last one go with it.
    CSnapCenter::Destroy();
  }

  // Runs the frame's loop with `step` inside it; the step must end the loop.
  int RunWith(std::function<void(QWidget*)> step) {
    tess_test::WhenShown("XMLWnd", std::move(step));
    return frame_->ShowModal();
  }
  bool Shown(QWidget* window, const char* name) {
    QWidget* w = tess_test::FindControlWidget(window, name);
    return w && w->isVisible();
  }

  tess_test::TempDir home_;
  std::unique_ptr<CQORDemoFrame> frame_;
};

TEST_F(MainFrameTest, ButtonsDropsAndChatStateReachTheirSignalsAndLabels) {
  std::vector<std::string> seen;
  sigc::connection c1 = SigDropFolder.connect([&](const char* f) { seen.push_back("drop " + std::string(f)); });
  sigc::connection c2 = SigPlayPic.connect([&] { seen.push_back("play"); });
  sigc::connection c3 = SigFindThumb.connect([&](const char* t) { seen.push_back("find " + std::string(t)); });
  sigc::connection c4 = SigThumbSizeMode.connect([&](int m) { seen.push_back("size " + std::to_string(m)); });
  const std::string pics = home_.Write("pics/a.jpg", "x").parent_path().string();
  bool online = false, offline_hidden = false, back_offline = false;
  std::string not_found;
  RunWith([&](QWidget* w) {
    const std::vector<std::string> dropped = {pics + "/a.jpg", home_.str()};
    bool handled = false;
    frame_->HandleMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&dropped), dropped.size(), handled);
    tess_test::Click(w, "btnPlay");
    tess_test::Type(w, "editSearch", "cat");
    // No picture of the list has that in its name: a box says so.
    tess_test::WhenShown("MsgDlg", [&](QWidget* box) {
      not_found = qobject_cast<QLabel*>(tess_test::FindControlWidget(box, "editSearch"))->text().toStdString();
      tess_test::Click(box, "OK");
    });
    tess_test::Click(w, "btnSearch");
    tess_test::Click(w, "scencebtn");
    PostMessage(frame_->GetHWND(), WM_IM_CONNECTED, 0, 0);
    QTimer::singleShot(50, [&, w] {
      online = Shown(w, "online");
      offline_hidden = !Shown(w, "offline");
      PostMessage(frame_->GetHWND(), WM_IM_DISCONNECTED, 0, 0);
      QTimer::singleShot(50, [&, w] {
        back_offline = Shown(w, "offline") && !Shown(w, "online");
        SigSnapInfo("12 pictures");
        EXPECT_EQ(qobject_cast<QLabel*>(tess_test::FindControlWidget(w, "snapinfo"))->text(), "12 pictures");
        frame_->ExitApplication();
      });
    });
  });
  for (auto* c : {&c1, &c2, &c3, &c4}) c->disconnect();
  EXPECT_EQ(seen, (std::vector<std::string>{"drop " + pics, "play", "find cat", "size 0", "size 2"}));
  EXPECT_EQ(not_found, FormatText(CPacketUI::GetString("ImageThumb\\FindNone"), "cat"));
  EXPECT_TRUE(online);
  EXPECT_TRUE(offline_hidden);
  EXPECT_TRUE(back_offline);
}

// The home has no chat.ini: the caption's chat button says so. A room that could not be built
// at start (a skin without its layout) is built by the button once it can be.
TEST_F(MainFrameTest, TheChatButtonBuildsAMissingRoomAndTheCaptionSaysWhyItIsOffLine) {
  const std::string why = FormatText(CPacketUI::GetString("Chat\\OffLineWhy"),
                                     (DataFolder() + "/chat.ini: No such file or directory").c_str());
  const auto tip = [](QWidget* w) {
    return tess_test::FindControlWidget(w, "offline")->toolTip().toStdString();
  };
  RunWith([&](QWidget* w) {
    EXPECT_EQ(tip(w), why);
    frame_->ExitApplication();
  });

  frame_.reset();
  ReleaseIMAgent();
  tess_test::UseBuiltSkinWithout("layout/chatroom.xml");
  frame_ = std::make_unique<CQORDemoFrame>();
  ASSERT_NE(frame_->Create(0, "Tessaryn", WindowStyle::kFrame), 0u) << frame_->GetBuildError();
  EXPECT_EQ(frame_->GetChatWindow(), nullptr);
  ASSERT_TRUE(tess_test::LoadBuiltSkin());
  bool shown = false;
  std::string tip_after;
  RunWith([&](QWidget* w) {
    tess_test::Click(w, "offline");
    shown = frame_->GetChatWindow() && frame_->GetChatWindow()->IsWindowVisible();
    tip_after = tip(w);
    frame_->ExitApplication();
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(tip_after, why);
}

TEST_F(MainFrameTest, TheThumbnailMenusCommandsBecomeSignals) {
  std::vector<std::string> seen;
  std::vector<sigc::connection> cs;
  cs.push_back(SigSortPic.connect([&](const SortSpec& s) {
    for (const char* k : {"name=(+1)", "size=(+1)", "type=(+1)", "date=(+1)"})
      if (s == SortSpec_Parse(k)) seen.push_back(std::string("sort ") + k);
  }));
  cs.push_back(SigEditPic.connect([&] { seen.push_back("edit"); }));
  cs.push_back(SigSelectAllPic.connect([&](bool all) { seen.push_back(all ? "all" : "none"); }));
  RunWith([&](QWidget*) {
    for (const char* item : {"SortPicByName", "SortPicBySize", "SortPicByType", "SortPicByDate",
                             "EditPic", "SelectAll", "UnselectAll", "NoSuchCommand"})
      frame_->HandleMenu(item);
    frame_->HandleMenu(nullptr);
    frame_->ExitApplication();
  });
  for (auto& c : cs) c.disconnect();
  EXPECT_EQ(seen, (std::vector<std::string>{"sort name=(+1)", "sort size=(+1)", "sort type=(+1)",
                                            "sort date=(+1)", "edit", "all", "none"}));
}

// The size options' labels grow with the thumbnails they give, and the option ticked at start
// is the size the list starts with.
TEST_F(MainFrameTest, EachSizeOptionSaysWhatItGivesAndTheTickedOneIsShown) {
  int start_mode = -2, ticked_mode = -1;
  std::vector<std::pair<int, std::string>> area_and_label;
  RunWith([&](QWidget* w) {
    auto* list = dynamic_cast<CThumbList*>(frame_->m_PaintManager.FindControl("ThumbList"));
    if (list) start_mode = list->Helper().GetMode();
    const char* options[] = {"peoplebtn", "generbtn", "scencebtn"};  // size modes 0, 1 and 2
    for (int mode = 0; mode < 3; ++mode) {
      auto* option = dynamic_cast<COptionUI*>(frame_->m_PaintManager.FindControl(options[mode]));
      if (!option || !list) continue;
      if (option->IsSelected()) ticked_mode = mode;
    }
    for (int mode = 0; mode < 3 && list; ++mode) {
      auto* option = dynamic_cast<COptionUI*>(frame_->m_PaintManager.FindControl(options[mode]));
      if (!option) continue;
      tess_test::Click(w, options[mode]);
      area_and_label.emplace_back(list->Helper().ImageWidth() * list->Helper().ImageHeight(), option->GetText());
    }
    frame_->ExitApplication();
  });
  EXPECT_EQ(ticked_mode, start_mode);
  std::sort(area_and_label.begin(), area_and_label.end());
  std::vector<std::string> labels;
  for (const auto& [area, label] : area_and_label) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Small", "Medium", "Large"}));
}

// The menu state's bytes name EditPic and enable the items; without a state the layout's own
// states and texts stay.
TEST_F(MainFrameTest, ThePictureMenuTakesItsItemsStatesAndEditTextFromTheMenuState) {
  const uint8_t browse[kThumbMenuBytes] = {1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  uint8_t edit[kThumbMenuBytes];
  std::fill(std::begin(edit), std::end(edit), uint8_t(1));
  const struct {
    const uint8_t* state;
    const char* edit_text;
    bool rename, sort;
  } cases[] = {{nullptr, "Choose pictures", true, true}, {browse, "Edit", false, true}, {edit, "Read only", true, true}};
  RunWith([&](QWidget*) {
    for (const auto& c : cases) {
      CThumbMenuWnd menu(frame_.get(), {20, 20}, c.state);
      EXPECT_TRUE(menu.IsOpened());
      EXPECT_EQ(menu.GetItemText("EditPic"), c.edit_text);
      EXPECT_EQ(menu.IsItemEnabled("RenamePic"), c.rename) << c.edit_text;
      EXPECT_EQ(menu.IsItemEnabled("SortPicByName"), c.sort) << c.edit_text;
      EXPECT_TRUE(menu.IsItemEnabled("EditPic")) << c.edit_text;
    }
    frame_->ExitApplication();
  });
}

// "Pictures..." clicked: the menu opens at the pointer, in the list's state (no pictures chosen).
TEST_F(MainFrameTest, ThePictureMenuOpensWhereTheUserClicked) {
  QPoint pointer;
  QPoint opened{-1, -1};
  std::string edit_text;
  RunWith([&](QWidget* w) {
    QWidget* button = tess_test::FindControlWidget(w, "btnOperator");
    pointer = button->mapToGlobal(button->rect().center() + QPoint(7, 3));
    QCursor::setPos(pointer);
    tess_test::Click(w, "btnOperator");
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      opened = menu->pos();
      for (QAction* a : menu->actions())
        if (a->text() == "Edit" || a->text() == "Choose pictures") edit_text = a->text().toStdString();
      menu->close();
    }
    frame_->ExitApplication();
  });
  EXPECT_EQ(opened, pointer);
  EXPECT_EQ(edit_text, "Edit");
}

// The keys a user may press in any window.
constexpr Qt::Key kUserKeys[] = {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter,  Qt::Key_Left,
                                 Qt::Key_Right,  Qt::Key_Up,     Qt::Key_Down,   Qt::Key_Delete,
                                 Qt::Key_PageUp, Qt::Key_PageDown};

void PressAll(QWidget* window) {
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  for (Qt::Key key : kUserKeys) QTest::keyClick(target, key);
}

// Keys pressed in the frame and in both panels end no window: the frame's run goes on, each
// panel stays the frame's and comes back on its button; Escape in full screen restores.
TEST_F(MainFrameTest, KeysEndNoWindowAndEscapeLeavesFullScreen) {
  const HWND frame = frame_->GetHWND();
  bool ran_on = false, restored = false;
  std::vector<std::string> lost;
  RunWith([&](QWidget* w) {
    PressAll(w);
    CLeftWnd* left = frame_->GetLeftPanel();
    CBottomWnd* bottom = frame_->GetBottomPanel();
    ASSERT_TRUE(left && bottom);
    const struct {
      const char* button;
      WindowImplBase* panel;
    } panels[] = {{"btnSnapTreeShow", left}, {"btnWorkInfoShow", bottom}};
    for (const auto& p : panels) {
      const HWND h = p.panel->GetHWND();
      tess_test::Click(w, p.button);
      PressAll(p.panel->m_PaintManager.GetPaintDC());
      p.panel->m_PaintManager.GetPaintDC()->close();  // the desktop's close, as Alt+F4 asks
      QCoreApplication::processEvents();
      if (FindWindowByHandle(h) != p.panel) {
        lost.push_back(p.button);
        continue;
      }
      EXPECT_FALSE(p.panel->IsWindowVisible()) << p.button << ": the desktop's close hides the panel";
      tess_test::Click(w, p.button);
      EXPECT_TRUE(p.panel->IsWindowVisible()) << p.button;
    }
    tess_test::Click(w, "maxbtn2");
    EXPECT_TRUE(frame_->IsFullScreenMode());
    EXPECT_EQ(frame_->OnNcHitTest({10, 10}), HTCLIENT);
    QTest::keyClick(w, Qt::Key_Escape);
    restored = !frame_->IsFullScreenMode() && Shown(w, "maxbtn2") && !Shown(w, "restorebtn2");
    // A run that a key ended would return before this.
    QTimer::singleShot(50, [&] {
      if (FindWindowByHandle(frame) != frame_.get()) return;
      ran_on = true;
      frame_->ExitApplication();
    });
  });
  EXPECT_TRUE(ran_on) << "a key ended the frame's run";
  EXPECT_TRUE(lost.empty()) << "a key or the desktop's close destroyed the panel of " << lost.front();
  EXPECT_TRUE(restored);
}

TEST_F(MainFrameTest, TheDesktopsCloseRequestEndsTheLoopAfterThePanelAndTheChatWindow) {
  HWND chat = 0, bottom = 0;
  RunWith([&](QWidget* w) {
    ASSERT_NE(frame_->GetChatWindow(), nullptr);
    ASSERT_NE(frame_->GetBottomPanel(), nullptr);
    chat = frame_->GetChatWindow()->GetHWND();
    bottom = frame_->GetBottomPanel()->GetHWND();
    EXPECT_FALSE(frame_->GetBottomPanel()->IsWindowVisible()) << "the bottom panel starts hidden";
    EXPECT_FALSE(frame_->GetChatWindow()->IsWindowVisible()) << "the chat window starts hidden";
    w->close();
  });
  EXPECT_NE(chat, 0u);
  EXPECT_EQ(FindWindowByHandle(chat), nullptr) << "the chat window is gone before the loop ends";
  EXPECT_EQ(FindWindowByHandle(bottom), nullptr) << "so is the bottom panel";
}

// What waits in a modal run over the frame when the exit comes: a command that opens its
// dialog, box, file chooser or menu, and the wait until it shows.
struct OpenOverFrame {
  const char* what;
  std::function<void(CQORDemoFrame&)> open;
  std::function<void(std::function<void()>)> when_shown;
};

std::function<void(std::function<void()>)> WhenWindowShown(const char* name) {
  return [name](std::function<void()> step) { tess_test::WhenShown(name, [step](QWidget*) { step(); }); };
}

// A command of the tree's menu chosen on the tree's first row.
std::function<void(CQORDemoFrame&)> TreeCommand(const char* command) {
  return [command](CQORDemoFrame& frame) {
    CLeftWnd* panel = frame.GetLeftPanel();
    TEventUI mouse;
    mouse.ptMouse = {10, 10};
    uint8_t all[kTreeMenuCommands];
    std::fill(std::begin(all), std::end(all), uint8_t(1));
    SigTreeMenu.emit(&mouse, all, panel->GetSnapTree()->GetRootItem(0), {"root", "/data"});
    panel->GetMenu()->Close();
    panel->HandleMenu(command);
  };
}

class FrameExitTest : public MainFrameTest, public ::testing::WithParamInterface<OpenOverFrame> {};

// The exit command (which the tray's Exit, the frame's X, the desktop's close and the exit
// signals run) while a dialog, a box, a file chooser or the tray's menu is open over the frame:
// it returns as cancelled and nothing it asked about is done; the windows whose code waited
// in it close after it has returned, and the frame's loop ends.
TEST_P(FrameExitTest, AnExitEndsWhatIsOpenAsCancelledBeforeTheWindowsClose) {
  std::vector<std::string> done;
  std::vector<sigc::connection> seen = {
      SigCreateGroup.connect([&](TreeItem, const char*) { done.push_back("create group"); }),
      SigDeleteSnap.connect([&](TreeItem) { done.push_back("delete snap"); }),
      SigImportGallery.connect([&](TreeItem, const char*) { return done.push_back("import"), 0; }),
      SigDeletePic.connect([&] { done.push_back("delete pictures"); })};
  std::vector<HWND> windows;
  EXPECT_EQ(RunWith([&](QWidget*) {
              for (WindowImplBase* w : std::initializer_list<WindowImplBase*>{
                       frame_->GetLeftPanel(), frame_->GetBottomPanel(), frame_->GetChatWindow()})
                windows.push_back(w->GetHWND());
              GetParam().when_shown([&] { frame_->ExitApplication(); });
              GetParam().open(*frame_);
            }),
            IDOK);
  for (sigc::connection& c : seen) c.disconnect();
  EXPECT_EQ(done, std::vector<std::string>{});
  for (HWND h : windows) EXPECT_EQ(FindWindowByHandle(h), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    OpenOverTheFrame, FrameExitTest,
    ::testing::Values(
        OpenOverFrame{"the tree's name dialog", TreeCommand("CreateGroup"), WhenWindowShown("InputDlg")},
        OpenOverFrame{"the tree's delete question", TreeCommand("DeleteSnap"), WhenWindowShown("MsgDlg")},
        OpenOverFrame{"the tree's file chooser", TreeCommand("ImportGallery"),
                      [](std::function<void()> step) { tess_test::WhenFileDialogShown([step](QFileDialog*) { step(); }); }},
        OpenOverFrame{"the bottom panel's web site dialog",
                      [](CQORDemoFrame& frame) { frame.GetBottomPanel()->m_PaintManager.FindControl("addweb")->Activate(); },
                      WhenWindowShown("AddWebDlg")},
        OpenOverFrame{"the picture menu's delete question", [](CQORDemoFrame& frame) { frame.HandleMenu("DeletePic"); },
                      WhenWindowShown("MsgDlg")},
        OpenOverFrame{"the tray's menu",
                      [](CQORDemoFrame& frame) { PostMessage(frame.GetHWND(), WM_TRAY_NOTIFY, 0, kTrayRightButtonUp); },
                      [](std::function<void()> step) { tess_test::WhenMenuShown([step](QWidget*) { step(); }); }}),
    [](const ::testing::TestParamInfo<OpenOverFrame>& info) {
      std::string name;
      for (char c : std::string(info.param.what))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

// The tray's right click opens its menu while the program runs; asked for once the exit has
// begun (the click waited in the queue meanwhile), it opens nothing that would hold the exit.
TEST_F(MainFrameTest, TheTraysMenuOpensWhileRunningAndNotOnceTheProgramIsEnding) {
  bool menu_before = false;
  int menus_while_ending = 0;
  auto tray_click = [this] {
    bool handled = false;
    frame_->HandleMessage(WM_TRAY_NOTIFY, 0, kTrayRightButtonUp, handled);
  };
  EXPECT_EQ(RunWith([&](QWidget*) {
              tess_test::WhenMenuShown([&](QWidget* menu) {
                menu_before = true;
                menu->close();
              });
              tray_click();
              frame_->ExitApplication();
              // A menu opened now would wait in its own loop: this closes it again and counts it.
              QTimer::singleShot(0, [&] {
                if (QWidget* menu = QApplication::activePopupWidget()) {
                  ++menus_while_ending;
                  menu->close();
                }
              });
              tray_click();
            }),
            IDOK);
  EXPECT_TRUE(menu_before);
  EXPECT_EQ(menus_while_ending, 0);
}

// The file dialogs of the tree's commands open over the frame, not over the panel beside its
// edge, and in the user's documents folder at first, then in the folder last chosen in.
TEST_F(MainFrameTest, TheTreesFileDialogsOpenOverTheFrameInTheDocumentsFolderThenTheLastOne) {
  const std::string chosen = home_.str() + "/reports";
  std::filesystem::create_directories(chosen);
  struct Seen {
    QString folder;
    QPoint centre;
  } report, import;
  QPoint frame_centre;
  EXPECT_EQ(RunWith([&](QWidget* window) {
              // On the screen (800 x 800 offscreen), away from its middle: a dialog is kept on it.
              frame_->MoveWindow({30, 60, 750, 700});
              QApplication::processEvents();
              frame_centre = window->geometry().center();
              tess_test::WhenFileDialogShown([&](QFileDialog* d) {
                report = {d->directory().absolutePath(), d->geometry().center()};
                tess_test::ChooseFile(d, chosen + "/snaps.txt");
              });
              TreeCommand("Report")(*frame_);
              tess_test::WhenFileDialogShown([&](QFileDialog* d) {
                import = {d->directory().absolutePath(), d->geometry().center()};
                tess_test::CancelFileDialog(d);
              });
              TreeCommand("ImportGallery")(*frame_);
              frame_->ExitApplication();
            }),
            IDOK);
  EXPECT_EQ(report.folder.toStdString(), home_.str() + "/Documents");
  EXPECT_EQ(import.folder.toStdString(), chosen);
  for (const Seen* seen : {&report, &import})
    EXPECT_LE((seen->centre - frame_centre).manhattanLength(), 4)
        << seen->centre.x() << "," << seen->centre.y() << " over a frame centred at " << frame_centre.x() << ","
        << frame_centre.y();
}

// The frame on the fake clock (installed before the frame and its panels start), with the
// pointer moved over it by the test; its panels are shown by their buttons.
class MainFrameHoverTest : public MainFrameTest {
 protected:
  void Tick(uint64_t ms) {
    clock_.Advance(ms);
    RunDueTimers();
  }
  // The pointer moved to a point of the frame's client area.
  void PointerAt(POINT client) {
    const POINT at = frame_->ClientToScreen(client);
    QCursor::setPos(at.x, at.y);
    QApplication::processEvents();
  }
  static bool Sliding(WindowImplBase* panel) { return HasUiTimer(panel, PopupPanel::kSlideInTimer); }
  // Rests the pointer at `at`: the panel starts sliding out at the half second, not before;
  // true once the slide has ended with the panel up.
  bool RestAndSlideOut(POINT at, WindowImplBase* panel) {
    PointerAt(at);
    Tick(499);
    EXPECT_FALSE(Sliding(panel)) << "before the half second";
    Tick(1);
    if (!Sliding(panel)) return false;
    for (int i = 0; i < 100 && Sliding(panel); ++i) Tick(10);
    return !Sliding(panel) && panel->IsWindowVisible();
  }
  RECT View() const { return frame_->m_PaintManager.FindControl("ctnMainView")->GetPos(); }
  static bool Up(CPopupWnd* panel) { return panel->IsWindowVisible() && panel->Popup().shown(); }
  // Hidden at once, every timer of the panel stopped.
  static bool Gone(CPopupWnd* panel) {
    for (uint32_t id : {PopupPanel::kPollTimer, PopupPanel::kSlideAwayTimer, PopupPanel::kSlideInTimer})
      if (HasUiTimer(panel, id)) return false;
    return !panel->IsWindowVisible() && !panel->Popup().shown();
  }
  // Shows a panel by its button, pressed without activating the frame: with one panel up at a
  // time no activation can hide it behind the test's back.
  bool ShowByButton(const char* button, CPopupWnd* panel) {
    frame_->m_PaintManager.FindControl(button)->Activate();
    QApplication::processEvents();
    return Up(panel);
  }
  // The frame moved by the desktop (its caption dragged), by (dx, dy).
  void MoveFrame(QWidget* window, int dx, int dy) {
    window->move(window->pos() + QPoint(dx, dy));
    QApplication::processEvents();
  }
  // Runs `body` in the frame's loop and ends the loop after it, also when it fails.
  void RunHover(const std::function<void(QWidget*)>& body) {
    RunWith([&](QWidget* window) {
      body(window);
      frame_->ExitApplication();
    });
  }

  tess_test::ScopedFakeClock clock_;
};

TEST_F(MainFrameHoverTest, RestingAtTheLeftEdgeSlidesTheLeftPanelOutAndLeavingEarlyDoesNot) {
  RunHover([&](QWidget* window) {
    CLeftWnd* left = frame_->GetLeftPanel();
    ASSERT_NE(left, nullptr);
    const RECT frame = frame_->GetWindowRect(), view = View();
    const POINT band{10, (view.top + view.bottom) / 2}, inside{view.left + 200, band.y};

    PointerAt(band);
    EXPECT_EQ(window->cursor().shape(), Qt::PointingHandCursor);
    Tick(300);
    PointerAt(inside);  // gone before the half second
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    Tick(200);
    Tick(2000);
    EXPECT_FALSE(Sliding(left));
    EXPECT_FALSE(left->IsWindowVisible());

    ASSERT_TRUE(RestAndSlideOut(band, left));
    EXPECT_EQ(left->GetWindowRect(), (RECT{frame.left + view.left, frame.top + view.top,
                                           frame.left + view.left + 295, frame.top + view.bottom}));

    // The next slide follows only once two seconds have passed since the last.
    left->OnKillFocus();
    PointerAt(inside);
    PointerAt(band);
    Tick(1000);
    EXPECT_FALSE(Sliding(left)) << "within the two seconds";
    Tick(1000);  // the hold ends
    PointerAt(inside);
    PointerAt(band);
    Tick(500);
    EXPECT_TRUE(Sliding(left));
  });
}

// A rest at an edge that comes due once the exit has closed the panels opens none again: a
// panel made then would outlive the frame.
TEST_F(MainFrameHoverTest, ARestAtAnEdgeThatEndsDuringTheExitOpensNoPanel) {
  RunWith([&](QWidget*) {
    const RECT view = View();
    for (const POINT band : {POINT{10, (view.top + view.bottom) / 2}, POINT{view.left + 200, view.bottom - 5}}) {
      PointerAt(band);
      Tick(100);
    }
    frame_->ExitApplication();
    Tick(600);
    EXPECT_EQ(frame_->GetLeftPanel(), nullptr);
    EXPECT_EQ(frame_->GetBottomPanel(), nullptr);
  });
}

TEST_F(MainFrameHoverTest, RestingAtTheBottomEdgeSlidesTheBottomPanelOut) {
  RunHover([&](QWidget*) {
    CBottomWnd* bottom = frame_->GetBottomPanel();
    ASSERT_NE(bottom, nullptr);
    const RECT frame = frame_->GetWindowRect(), view = View();
    ASSERT_TRUE(RestAndSlideOut({(view.left + view.right) / 2, view.bottom - 10}, bottom));
    EXPECT_EQ(bottom->GetWindowRect(), (RECT{frame.left, frame.bottom - 295, frame.right, frame.bottom}));
    EXPECT_FALSE(frame_->GetLeftPanel()->IsWindowVisible());
  });
}

// A panel left up where the frame was would float over whatever lies there now: moving the
// frame, or its hide button, hides the panel at once, also in the middle of a slide, unless
// the panel runs its menu.
TEST_F(MainFrameHoverTest, MovingOrHidingTheFrameHidesThePanelsUnlessOneRunsItsMenu) {
  RunHover([&](QWidget* window) {
    CLeftWnd* left = frame_->GetLeftPanel();
    CBottomWnd* bottom = frame_->GetBottomPanel();
    ASSERT_NE(left, nullptr);
    ASSERT_NE(bottom, nullptr);
    const RECT was = frame_->GetWindowRect(), view = View();
    const struct {
      const char* button;
      CPopupWnd* panel;
      RECT at_moved;  // where it shows after the move
    } cases[] = {
        {"btnSnapTreeShow", left,
         {was.left + 40 + view.left, was.top + 30 + view.top, was.left + 40 + view.left + 295, was.top + 30 + view.bottom}},
        {"btnWorkInfoShow", bottom, {was.left + 40, was.bottom + 30 - 295, was.right + 40, was.bottom + 30}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.button);
      ASSERT_TRUE(ShowByButton(c.button, c.panel));
      MoveFrame(window, 40, 30);
      ASSERT_EQ(frame_->GetWindowRect().left, was.left + 40);
      EXPECT_TRUE(Gone(c.panel));
      Tick(2000);
      EXPECT_TRUE(Gone(c.panel)) << "nothing brings it back by itself";
      // Shown again, it lies along the frame's new place.
      ASSERT_TRUE(ShowByButton(c.button, c.panel));
      EXPECT_EQ(c.panel->GetWindowRect(), c.at_moved);
      MoveFrame(window, -40, -30);
      EXPECT_TRUE(Gone(c.panel));
    }

    // A slide that has begun ends with the move.
    PointerAt({10, (view.top + view.bottom) / 2});
    Tick(500);
    ASSERT_TRUE(HasUiTimer(left, PopupPanel::kSlideInTimer));
    Tick(50);
    ASSERT_TRUE(left->IsWindowVisible());
    MoveFrame(window, 10, 0);
    EXPECT_TRUE(Gone(left));
    Tick(1000);
    EXPECT_FALSE(left->IsWindowVisible());

    // While its tree menu is open the left panel stays.
    ASSERT_TRUE(ShowByButton("btnSnapTreeShow", left));
    TEventUI mouse;
    mouse.ptMouse = {10, 10};
    uint8_t flags[kTreeMenuCommands] = {};
    SigTreeMenu.emit(&mouse, flags, left->GetSnapTree()->GetRootItem(0), {"root", ""});
    ASSERT_NE(left->GetMenu(), nullptr);
    MoveFrame(window, -10, 0);
    EXPECT_TRUE(Up(left));
    left->GetMenu()->Close();
    QApplication::processEvents();
    ASSERT_TRUE(left->Popup().armed());

    // The hide button.
    frame_->m_PaintManager.FindControl("hidebtn")->Activate();
    QApplication::processEvents();
    EXPECT_TRUE(Gone(left));
    frame_->ShowFront();
  });
}

}  // namespace
