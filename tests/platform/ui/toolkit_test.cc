// The toolkit layer on Qt's offscreen platform: layouts, notifications, modal runs, timers,
// menus, posting and the desktop services, driven through real Qt widgets.
#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QLabel>
#include <QHeaderView>
#include <QImage>
#include <QKeySequence>
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTextEdit>
#include <QTreeWidget>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/app_folders.h"
#include "platform/os/shell_utils.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/ui/control.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/direct_draw.h"
#include "platform/ui/form_controls.h"
#include "platform/ui/list_ui.h"
#include "platform/ui/rich_edit.h"
#include "platform/ui/tray_icon.h"
#include "platform/ui/tree_ex.h"
#include "platform/ui/menu_wnd.h"
#include "platform/ui/ui_timers.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window.h"
#include "support/fake_clock.h"
#include "support/qt/thumb_view.h"
#include "support/qt/ui_driver.h"
#include "support/temp_dir.h"

using namespace DuiLib;

namespace {

// The caption band is the top 24 pixels. The title's entities leave literal "<b>" characters in
// its text. Options a and b share group g, so selecting one clears the other, while c has no
// group. The builder asks CreateControl for the "Custom" element.
const char kLayout[] = R"(<?xml version="1.0"?>
<Window size="300,220" caption="0,0,0,24">
  <VerticalLayout name="root" inset="4,4,4,4">
    <Label name="title" text="Hello &lt;b&gt;x&lt;/b&gt;"/>
    <HorizontalLayout height="24">
      <Option name="a" group="g" text="A" selected="true"/>
      <Option name="b" group="g" text="B"/>
      <CheckBox name="c" text="C"/>
    </HorizontalLayout>
    <Edit name="e"/>
    <Edit name="f"/>
    <Combo name="combo"><ListLabelElement text="one"/><ListLabelElement text="two"/></Combo>
    <Custom name="custom"/>
    <Button name="ok" text="OK"/>
  </VerticalLayout>
</Window>)";

// The list's header gives two columns, each as a title and a number. The rich edit and the colour
// picker start with the values the tests read back.
const char kForms[] = R"(<Window size="400,300">
  <VerticalLayout name="root">
    <List name="list" header="Name,150;State,80" checkboxes="true"/>
    <RichEdit name="rich" maxchar="5"/>
    <ColorPicker name="colour" color="#FF0000"/>
  </VerticalLayout>
</Window>)";

// The close button is hidden from the start, so the desktop's close can be shown to run it anyway.
const char kClosable[] = R"(<Window size="200,100">
  <VerticalLayout name="root"><Button name="closebtn" text="x" visible="false"/><Button name="quit" text="q"/></VerticalLayout>
</Window>)";

// A 64 by 48 window whose only control is a direct-draw container; the render check expects that
// width.
const char kDraw[] = R"(<Window size="64,48"><DirectContainer name="picture"/></Window>)";

// A window sized by its edges whose button makes it at least 250 pixels wide.
const char kSizable[] = R"(<Window size="400,200" sizebox="6,6,6,6">
  <HorizontalLayout name="root"><Button name="wide" text="wide" width="250"/></HorizontalLayout>
</Window>)";

// "off" is disabled by the test. "inner" sits in the submenu of "more", so a choice by name must
// reach nested items.
const char kMenu[] = R"(<Menu>
  <MenuElement name="first" text="First"/>
  <Separator/>
  <MenuElement name="off" text="Off"/>
  <MenuElement name="more" text="More"><MenuElement name="inner" text="Inner"/></MenuElement>
</Menu>)";

// Records what reaches a control: the ids of its timer events and each wParam posted to it as a
// user event.
class CustomControl : public CControlUI {
 public:
  const char* GetClass() const override { return "Custom"; }
  void DoEvent(TEventUI& event) override {
    if (event.Type == UIEVENT_TIMER) timer_ids.push_back(int(event.wParam));
  }
  void OnUserEvent(WPARAM wParam) override { user_events.push_back(int(wParam)); }
  std::vector<int> timer_ids;
  std::vector<int> user_events;
};

// Records each notification as "name:type", together with raw messages, menu choices, dropped
// paths and keys. Every hook passes on to WindowImplBase, so the window still behaves as it would
// without the recording.
class TestWindow : public WindowImplBase {
 public:
  explicit TestWindow(std::string skin = "layout\\test.xml") : skin_(std::move(skin)) {}
  const char* GetWindowClassName() const override { return "TestWnd"; }
  std::string GetSkinFile() override { return skin_; }
  // Only "Custom" is made here; returning nullptr leaves every other element name to the builder.
  std::unique_ptr<CControlUI> CreateControl(const char* name) override {
    if (std::string(name) == "Custom") return std::make_unique<CustomControl>();
    return nullptr;
  }
  void InitWindow() override { log.push_back("InitWindow"); }
  void Notify(TNotifyUI& msg) override {
    // A notification may come without a sender; it is logged as "?".
    log.push_back((msg.pSender ? msg.pSender->GetName() : std::string("?")) + ":" + msg.sType);
    WindowImplBase::Notify(msg);
  }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    messages.push_back({msg, wParam, lParam});
    // While cursor_on_move is nonzero, each WM_SETCURSOR sets that cursor, so a test can see which
    // handler's choice is shown.
    if (msg == WM_SETCURSOR && cursor_on_move) SetCursor(cursor_on_move);
    // For WM_DROPFILES, wParam holds the address of the vector of dropped paths; its contents are
    // copied out here.
    if (msg == WM_DROPFILES) dropped = *reinterpret_cast<const std::vector<std::string>*>(wParam);
    return WindowImplBase::HandleMessage(msg, wParam, lParam, handled);
  }
  void HandleMenu(const char* item) override { menu_items.push_back(item); }
  bool ResponseDefaultKeyEvent(int key) override {
    keys.push_back(key);
    // With keep_on_keys set, every key counts as handled and the base never acts on it. Otherwise
    // the base decides.
    return keep_on_keys || WindowImplBase::ResponseDefaultKeyEvent(key);
  }
  // Counts the window's final messages, so a test can check that exactly one comes when the window
  // ends.
  void OnFinalMessage(HWND) override { ++final_messages; }
  // The name of the control the desktop's close runs; nullptr means the window has none.
  const char* GetCloseButtonName() const override { return close_button; }

  // Gives nullptr if "custom" is missing or was built as another class.
  CustomControl* custom() { return dynamic_cast<CustomControl*>(m_PaintManager.FindControl("custom")); }
  // The Qt widget the paint manager draws into; tests send their input through it.
  QWidget* host() { return m_PaintManager.GetPaintDC(); }

  // One message as HandleMessage received it, kept in arrival order.
  struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::vector<std::string> log;
  std::vector<Message> messages;
  std::vector<std::string> menu_items;
  std::vector<std::string> dropped;
  std::vector<int> keys;
  bool keep_on_keys = false;  // every key handled here, none reaches the base
  int final_messages = 0;
  UINT cursor_on_move = 0;  // the cursor each WM_SETCURSOR sets, 0 for none
  const char* close_button = "closebtn";

 private:
  std::string skin_;
};

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The windows name these entries with backslashes, and the tests rely on that reaching the
    // slash-separated entries. broken.xml is left unclosed. unknown.xml puts an unknown element on
    // its third line, which the build error must name.
    tess_test::UseSkinEntries({{"layout/test.xml", kLayout},
                               {"layout/broken.xml", "<Window><VerticalLayout>"},
                               {"layout/unknown.xml", "<Window>\n<VerticalLayout>\n<Gadget/></VerticalLayout></Window>"},
                               {"layout/forms.xml", kForms},
                               {"layout/draw.xml", kDraw},
                               {"layout/closable.xml", kClosable},
                               {"layout/sizable.xml", kSizable},
                               {"menu/test.xml", kMenu}});
  }
};

TEST_F(ToolkitTest, LayoutIsBuiltAndItsControlsFoundByName) {
  TestWindow w;
  // Create returns 0 when the layout cannot be built; GetBuildError then says why.
  HWND h = w.Create(0, "test", WindowStyle::kDialog);
  ASSERT_NE(h, 0u) << w.GetBuildError();
  EXPECT_TRUE(IsWindow(h));
  // The handle maps back to the window object that made it.
  EXPECT_EQ(FindWindowByHandle(h), &w);
  EXPECT_EQ(w.m_PaintManager.GetRoot()->GetName(), "root");
  EXPECT_EQ(w.GetWindowRect().width(), 300);
  EXPECT_EQ(w.GetWindowRect().height(), 220);
  // The bottom of the caption band comes from kLayout's caption attribute.
  EXPECT_EQ(w.m_PaintManager.GetCaptionRect().bottom, 24);

  CControlUI* title = w.m_PaintManager.FindControl("title");
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title->GetClass(), "Label");
  EXPECT_EQ(title->GetText(), "Hello <b>x</b>");
  // Shown as the characters it holds, never as markup.
  auto* label = qobject_cast<QLabel*>(title->GetWidget());
  ASSERT_NE(label, nullptr);
  // Plain text, so the "<b>" in the title shows as characters rather than bold.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);

  ASSERT_NE(w.custom(), nullptr);  // made by the builder callback
  auto* combo = dynamic_cast<CComboUI*>(w.m_PaintManager.FindControl("combo"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->GetCount(), 2);
  // The combo shows its first item's text when none has been chosen.
  EXPECT_EQ(combo->GetText(), "one");
  EXPECT_EQ(w.m_PaintManager.FindControl("nothing"), nullptr);
  // The layout exists before InitWindow, and "windowinit" comes from the root after it.
  ASSERT_GE(w.log.size(), 2u);
  EXPECT_EQ(w.log[0], "InitWindow");
  EXPECT_EQ(w.log[1], "root:windowinit");
}

// What assistive tools read as each control's name: the text a button, an option, a label or
// a drop-down list shows; the skin name of a control that shows no text.
TEST_F(ToolkitTest, AssistiveToolsNameEachControl) {
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u) << w.GetBuildError();
  const struct {
    const char* control;
    const char* name;
  } cases[] = {{"ok", "OK"}, {"a", "A"}, {"c", "C"}, {"title", "Hello <b>x</b>"}, {"combo", "one"},
               {"e", "e"},   {"f", "f"}, {"custom", "custom"}, {"root", "root"}};
  for (const auto& c : cases) {
    QWidget* widget = tess_test::FindControlWidget(w.host(), c.control);
    ASSERT_NE(widget, nullptr) << c.control;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr) << c.control;
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), c.name) << c.control;
  }
}

// What an assistive tool reads of a control and of what it is made of (a list's header and
// rows, an edit's box), by the readers' ids.
std::vector<QAccessible::Id> ReadersOf(QWidget* widget) {
  std::vector<QAccessible::Id> ids;
  // findChildren searches the whole subtree by default. The widget itself is added so its own
  // reader counts too.
  QList<QWidget*> parts = widget->findChildren<QWidget*>();
  parts << widget;
  for (QWidget* part : parts)
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(part))
      ids.push_back(QAccessible::uniqueId(accessible));
  return ids;
}

// An assistive tool that read the controls of a window holds nothing of them once the window
// is gone: a later control at the same address is read as itself, not through a stale reader.
TEST_F(ToolkitTest, AssistiveToolsLoseTheControlsOfAClosedWindow) {
  const struct {
    const char* layout;
    std::vector<const char*> controls;
  } windows[] = {{"layout\\test.xml", {"ok", "a", "title", "combo", "e", "custom", "root"}},
                 {"layout\\forms.xml", {"list", "rich", "colour"}}};
  for (const auto& window : windows) {
    std::vector<QAccessible::Id> ids;
    {
      TestWindow w(window.layout);
      ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u) << w.GetBuildError();
      for (const char* name : window.controls) {
        QWidget* widget = tess_test::FindControlWidget(w.host(), name);
        ASSERT_NE(widget, nullptr) << name;
        for (QAccessible::Id id : ReadersOf(widget)) ids.push_back(id);
      }
    }
    // An id still resolving here would be a reader kept for a destroyed widget.
    for (QAccessible::Id id : ids) EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << window.layout;
  }
  std::vector<QAccessible::Id> tree_ids;
  {
    // A tree control made outside any window checks that a lone control drops its readers too.
    CTreeExUI tree;
    tree.AddItem("row", nullptr);
    tree_ids = ReadersOf(tree.GetWidget());
  }
  for (QAccessible::Id id : tree_ids) EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << "a tree";
}

TEST_F(ToolkitTest, ALongLabelTextIsCutInsteadOfWideningItsWindow) {
  TestWindow w;
  HWND h = w.Create(0, "test", WindowStyle::kDialog);
  ASSERT_NE(h, 0u) << w.GetBuildError();
  w.ShowWindow(true, false);
  CControlUI* title = w.m_PaintManager.FindControl("title");
  ASSERT_NE(title, nullptr);
  // 400 characters are far wider than the 300-pixel window.
  title->SetText(std::string(400, 'W').c_str());
  QApplication::processEvents();
  // Both the toolkit's rectangle and the Qt top-level must keep their width.
  EXPECT_EQ(w.GetWindowRect().width(), 300);
  EXPECT_EQ(w.host()->window()->width(), 300);
}

TEST_F(ToolkitTest, LayoutThatCannotBeBuiltMakesNoWindow) {
  struct Case {
    const char* skin;
    const char* error;
  } cases[] = {
      {"layout\\missing.xml", "no layout"},
      {"layout\\broken.xml", "line"},
      {"layout\\unknown.xml", "line 3: unknown control <Gadget>"},
  };
  for (const Case& c : cases) {
    TestWindow w(c.skin);
    EXPECT_EQ(w.Create(0, "test", WindowStyle::kDialog), 0u) << c.skin;
    EXPECT_NE(w.GetBuildError().find(c.error), std::string::npos) << c.skin << ": " << w.GetBuildError();
    // No top-level window of the class is left behind by a failed build.
    EXPECT_EQ(tess_test::FindTopWindow("TestWnd"), nullptr);
  }
}

TEST_F(ToolkitTest, NotificationsComeInTheOrderOfTheUsersActions) {
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u);
  w.ShowWindow();
  QWidget* host = w.host();
  auto* a = dynamic_cast<COptionUI*>(w.m_PaintManager.FindControl("a"));
  auto* b = dynamic_cast<COptionUI*>(w.m_PaintManager.FindControl("b"));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->IsSelected());

  w.log.clear();
  tess_test::Click(host, "b");
  // The option that loses the selection reports it before the one that takes it.
  EXPECT_EQ(w.log, (std::vector<std::string>{"b:click", "a:selectchanged", "b:selectchanged"}));
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(a->IsSelected());
  EXPECT_FALSE(qobject_cast<QRadioButton*>(a->GetWidget())->isChecked());

  w.log.clear();
  tess_test::Click(host, "b");  // already selected: no change
  tess_test::Click(host, "c");
  tess_test::Click(host, "c");  // a check box without a group toggles
  EXPECT_EQ(w.log, (std::vector<std::string>{"b:click", "c:click", "c:selectchanged", "c:click",
                                             "c:selectchanged"}));

  w.log.clear();
  tess_test::Type(host, "e", "x");
  // Typing gives e the focus and reports newwindow and textchanged, and Return reports "return".
  QTest::keyClick(tess_test::FindControlWidget(host, "e"), Qt::Key_Return);
  // Clicking f moves the focus, so e reports delwindow before f reports newwindow.
  tess_test::Click(host, "f");
  EXPECT_EQ(w.log, (std::vector<std::string>{"e:newwindow", "e:textchanged", "e:return", "e:delwindow",
                                             "f:newwindow"}));
  EXPECT_EQ(w.m_PaintManager.FindControl("e")->GetText(), "x");

  w.log.clear();
  // The enter event is sent straight to the button, and a single hover must follow.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(tess_test::FindControlWidget(host, "ok"), &enter);
  EXPECT_EQ(w.log, std::vector<std::string>{"ok:hover"});
}

TEST_F(ToolkitTest, EditFiltersShapeWhatIsTyped) {
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u);
  w.ShowWindow();
  auto* e = dynamic_cast<CEditUI*>(w.m_PaintManager.FindControl("e"));
  auto* f = dynamic_cast<CEditUI*>(w.m_PaintManager.FindControl("f"));
  ASSERT_TRUE(e && f);
  // One letter of the alphabet, in upper case: a drive-letter style field.
  e->SetUpperCase(true);
  e->SetCharFilter("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  e->SetMaxChar(1);
  // "9" is not in the filter, "d" passes and becomes "D", and "x" would go past the one-character
  // limit, so "D" is left.
  tess_test::Type(w.host(), "e", "9dx");
  EXPECT_EQ(e->GetText(), "D");
  f->SetLowerCase(true);
  f->SetMaxChar(4);
  // "AbCdEf" is lowered to "abcdef" and cut at four characters, giving "abcd".
  tess_test::Type(w.host(), "f", "AbCdEf");
  EXPECT_EQ(f->GetText(), "abcd");
}

TEST_F(ToolkitTest, ModalRunReturnsTheCodeItWasClosedWith) {
  {
    TestWindow w;
    ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u);
    // Closing with 7 from the click handler ends the modal run, and ShowModal returns 7.
    w.OnNotify("ok", "click", [&w](TNotifyUI&) { w.Close(7); });
    // The callback runs once the window shows, which is inside the modal run it must end.
    tess_test::WhenShown("TestWnd", [](QWidget* window) { tess_test::Click(window, "ok"); });
    HWND h = w.GetHWND();
    EXPECT_EQ(w.ShowModal(), 7);
    // After the run, the handle is no longer a window and OnFinalMessage has come once.
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(w.final_messages, 1);
  }
  {
    TestWindow w;
    ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u);
    tess_test::WhenShown("TestWnd", [](QWidget* window) { window->close(); });  // the desktop's close
    EXPECT_EQ(w.ShowModal(), IDCANCEL);
  }
  {
    TestWindow w;
    ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u);
    // Escape ends the run as IDCANCEL.
    tess_test::WhenShown("TestWnd", [](QWidget* window) { QTest::keyClick(window, Qt::Key_Escape); });
    EXPECT_EQ(w.ShowModal(), IDCANCEL);
  }
}

// The desktop's close (Alt+F4, the frame's button) runs what the window's close button does,
// even while that button is hidden; a window without one ends with IDCANCEL.
TEST_F(ToolkitTest, TheDesktopsCloseRunsTheWindowsOwnCloseButton) {
  const struct {
    const char* layout;
    const char* close_button;
    bool survives;  // the button's handler only hides the window
  } cases[] = {{"layout\\closable.xml", "closebtn", true},
               {"layout\\closable.xml", "quit", true},
               {"layout\\closable.xml", nullptr, false},
               {"layout\\test.xml", "closebtn", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + (c.close_button ? c.close_button : "none"));
    TestWindow w(c.layout);
    w.close_button = c.close_button;
    ASSERT_NE(w.Create(0, "test", WindowStyle::kPopupWindow), 0u);
    int clicks = 0;
    // Both buttons get the same hiding handler, so whichever one is the close button keeps the
    // window.
    for (const char* button : {"closebtn", "quit"})
      w.OnNotify(button, "click", [&w, &clicks](TNotifyUI&) {
        ++clicks;
        w.ShowWindow(false);
      });
    const HWND h = w.GetHWND();
    w.ShowWindow();
    // Closing the host widget is the desktop's close.
    w.host()->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, c.survives ? 1 : 0);
    EXPECT_EQ(IsWindow(h), c.survives);
    EXPECT_FALSE(w.IsWindowVisible());
    if (!c.survives) {
      EXPECT_EQ(w.final_messages, 1);
    }
  }
}

// A window that is gone starts no timer: nothing of it fires later.
TEST_F(ToolkitTest, AClosedWindowStartsNoTimer) {
  // Timers fire only when the fake clock is advanced and RunDueTimers is called.
  tess_test::ScopedFakeClock clock;
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kPopup), 0u);
  w.SetTimer(3, 100);
  w.Close(IDCANCEL);
  QCoreApplication::processEvents();
  ASSERT_FALSE(IsWindow(w.GetHWND()));
  // Closing the window dropped its pending timer 3.
  EXPECT_FALSE(HasUiTimer(&w, 3));
  w.SetTimer(4, 100);
  // SetTimer on a gone window registers nothing.
  EXPECT_FALSE(HasUiTimer(&w, 4));
  clock.Advance(1000);
  // RunDueTimers returns how many timers fired; none fire here, and no message reaches the window.
  EXPECT_EQ(RunDueTimers(), 0);
  EXPECT_TRUE(w.messages.empty());
}

// The arrow keys pressed on a focused button or option reach the window and leave the focus
// where it was; the keys a button takes itself stay with it.
TEST_F(ToolkitTest, ArrowKeysOnAFocusedButtonReachTheWindow) {
  TestWindow w;
  // Keeps the base from acting on the keys, so only their delivery and the focus are checked.
  w.keep_on_keys = true;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u);
  w.ShowWindow();
  // The window must be active before setFocus takes effect on a button.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.host()));
  for (const char* control : {"ok", "a", "c"}) {
    SCOPED_TRACE(control);
    QWidget* button = tess_test::FindControlWidget(w.host(), control);
    ASSERT_NE(button, nullptr);
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    w.keys.clear();
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
      QTest::keyClick(button, key);
      EXPECT_TRUE(button->hasFocus()) << QKeySequence(key).toString().toStdString();
    }
    EXPECT_EQ(w.keys, (std::vector<int>{VK_RIGHT, VK_DOWN, VK_LEFT, VK_UP}));
  }
  w.log.clear();
  QWidget* ok = tess_test::FindControlWidget(w.host(), "ok");
  ok->setFocus();
  // Space is a key the button takes itself: it clicks, and the window logs only that.
  QTest::keyClick(ok, Qt::Key_Space);
  EXPECT_EQ(w.log, std::vector<std::string>{"ok:click"});
}

// The keys a user presses, as Qt names them, and the codes the windows compare with.
const struct {
  Qt::Key qt;
  int vk;
} kKeys[] = {{Qt::Key_Escape, VK_ESCAPE}, {Qt::Key_Return, VK_RETURN}, {Qt::Key_Enter, VK_RETURN},
             {Qt::Key_Left, VK_LEFT},     {Qt::Key_Up, VK_UP},         {Qt::Key_Right, VK_RIGHT},
             {Qt::Key_Down, VK_DOWN},     {Qt::Key_Delete, VK_DELETE}, {Qt::Key_PageUp, VK_PRIOR},
             {Qt::Key_PageDown, VK_NEXT}, {Qt::Key_Home, VK_HOME},     {Qt::Key_End, VK_END},
             {Qt::Key_F5, VK_F1 + 4},     {Qt::Key_A, 'A'},            {Qt::Key_7, '7'}};

TEST_F(ToolkitTest, KeysReachAWindowAsVirtualKeys) {
  TestWindow w;
  w.keep_on_keys = true;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kPopup), 0u);
  w.ShowWindow();
  std::vector<int> expected;
  for (const auto& k : kKeys) {
    QTest::keyClick(w.host(), k.qt);
    expected.push_back(k.vk);
  }
  QTest::keyClick(w.host(), Qt::Key_CapsLock);  // no code of its own: the window never hears of it
  EXPECT_EQ(w.keys, expected);
}

TEST_F(ToolkitTest, TimersFireOnTheFakeClock) {
  tess_test::ScopedFakeClock clock;
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u);
  CustomControl* custom = w.custom();
  // The control's timer 5 is due every 500 ms and the window's timer 9 every 200 ms.
  ASSERT_TRUE(w.m_PaintManager.SetTimer(custom, 5, 500));
  w.SetTimer(9, 200);

  clock.Advance(199);
  // At 199 ms nothing is due; at 200 ms only timer 9 fires, as WM_TIMER with wParam 9.
  EXPECT_EQ(RunDueTimers(), 0);
  clock.Advance(1);
  EXPECT_EQ(RunDueTimers(), 1);
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].msg, WM_TIMER);
  EXPECT_EQ(w.messages[0].wParam, 9u);
  EXPECT_TRUE(custom->timer_ids.empty());

  clock.Advance(300);
  // At 500 ms, timer 9 (due again at 400) and timer 5 (due at 500) each fire once, which makes 2.
  EXPECT_EQ(RunDueTimers(), 2);
  EXPECT_EQ(custom->timer_ids, std::vector<int>{5});

  // KillTimer reports true because the timer existed.
  EXPECT_TRUE(w.m_PaintManager.KillTimer(custom, 5));
  w.KillTimer(9);
  clock.Advance(10000);
  EXPECT_EQ(RunDueTimers(), 0);

  // A control that leaves its window takes its timers with it.
  ASSERT_TRUE(w.m_PaintManager.SetTimer(custom, 6, 100));
  auto* root = dynamic_cast<CContainerUI*>(w.m_PaintManager.GetRoot());
  ASSERT_TRUE(root->Remove(custom));
  EXPECT_FALSE(HasUiTimer(custom, 6));
  clock.Advance(100);
  EXPECT_EQ(RunDueTimers(), 0);
}

TEST_F(ToolkitTest, ChosenMenuItemReachesHandleMenuByName) {
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u);
  w.ShowWindow();
  int closed = 0;
  CMenuWnd menu(&w);
  // Init takes the menu file, the point to open at and a callback run when the menu closes; it
  // returns false for a missing file.
  ASSERT_TRUE(menu.Init("menu\\test.xml", {10, 10}, [&closed] { ++closed; }));
  EXPECT_TRUE(menu.EnableItem("off", false));
  EXPECT_TRUE(menu.SetItemText("first", "Primero"));
  EXPECT_EQ(menu.GetItemText("first"), "Primero");
  EXPECT_FALSE(menu.EnableItem("absent", false));

  EXPECT_FALSE(menu.ChooseItem("off"));  // disabled items do nothing
  // An item inside a submenu is chosen by its name alone. Choosing it closes the menu once and
  // reaches HandleMenu as "inner".
  EXPECT_TRUE(menu.ChooseItem("inner"));
  QCoreApplication::processEvents();
  EXPECT_EQ(w.menu_items, std::vector<std::string>{"inner"});
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(menu.IsOpen());

  CMenuWnd bad(&w);
  EXPECT_FALSE(bad.Init("menu\\missing.xml", {0, 0}));
}

// Takes back the string whose address wParam holds and deletes it at the end of the statement;
// PostMessage runs it on payloads it drops.
void FreeText(WPARAM wParam, LPARAM) { std::unique_ptr<std::string>(reinterpret_cast<std::string*>(wParam)); }

// Hands a heap string to the post through wParam; the receiver, or the free function, owns it from
// then on.
WPARAM NewText(const char* text) { return WPARAM(std::make_unique<std::string>(text).release()); }

TEST_F(ToolkitTest, PostsReachTheWindowInOrderAndAreDroppedOnceItIsGone) {
  std::vector<std::string> delivered;
  auto w = std::make_unique<TestWindow>();
  HWND h = w->Create(0, "test", WindowStyle::kDialog);
  ASSERT_NE(h, 0u);
  // Both posts are queued and delivered in the order posted once events are processed.
  ASSERT_TRUE(PostMessage(h, WM_USER + 1, NewText("one"), 0, FreeText));
  ASSERT_TRUE(PostMessage(h, WM_USER + 1, NewText("two"), 0, FreeText));
  QCoreApplication::processEvents();
  ASSERT_EQ(w->messages.size(), 2u);
  for (const auto& m : w->messages) {
    delivered.push_back(*reinterpret_cast<std::string*>(m.wParam));
    FreeText(m.wParam, 0);  // a delivered payload is the receiver's
  }
  EXPECT_EQ(delivered, (std::vector<std::string>{"one", "two"}));

  // 0x440 with a control reaches that control, but not once it has left the window.
  CustomControl* custom = w->custom();
  // lParam names the target control, and wParam 3 reaches its OnUserEvent.
  ASSERT_TRUE(PostMessage(h, WM_CONTROL_EVENT, 3, LPARAM(custom)));
  QCoreApplication::processEvents();
  EXPECT_EQ(custom->user_events, std::vector<int>{3});
  auto* root = dynamic_cast<CContainerUI*>(w->m_PaintManager.GetRoot());
  ASSERT_TRUE(root->Remove(custom));
  // The control is no longer in the window, so this post is dropped and its payload goes to
  // FreeText.
  ASSERT_TRUE(PostMessage(h, WM_CONTROL_EVENT, NewText("for a gone control"), LPARAM(custom), FreeText));
  QCoreApplication::processEvents();  // dropped and freed: ASan reports a leak otherwise

  // Still queued when the window goes: freed, never delivered (ASan tells a leak or a double free).
  w->messages.clear();
  ASSERT_TRUE(PostMessage(h, WM_USER + 2, NewText("late"), 0, FreeText));
  // Destroying the window while the "late" post is still queued.
  w.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(IsWindow(h));
  // Posting to a gone handle, or to handle 0, fails.
  EXPECT_FALSE(PostMessage(h, WM_USER + 3, NewText("after"), 0, FreeText));
  EXPECT_FALSE(PostMessage(0, WM_USER + 3, NewText("nowhere"), 0, FreeText));
}

TEST_F(ToolkitTest, DialogsCentreOnTheirParentOrTheMainFrame) {
  TestWindow frame;
  ASSERT_NE(frame.Create(0, "frame", WindowStyle::kFrame, {100, 50, 700, 450}), 0u);
  // The frame spans 100 to 700 and 50 to 450, centred at (400, 250), so a 200 by 100 dialog gets
  // 300, 200, 500, 300.
  EXPECT_EQ(GetCenterWindowRect(frame.GetHWND(), 200, 100), (RECT{300, 200, 500, 300}));
  // With no parent, the dialog centres on MainFrameHwnd. It is reset afterwards so no later test
  // centres on this frame.
  MainFrameHwnd = frame.GetHWND();
  EXPECT_EQ(GetCenterWindowRect(0, 200, 100), (RECT{300, 200, 500, 300}));
  MainFrameHwnd = 0;
  // Over a window in the screen's corner (the offscreen screen is 800 x 800) the dialog moves
  // onto the screen; one taller or wider than the screen is cut to it.
  TestWindow corner;
  ASSERT_NE(corner.Create(0, "corner", WindowStyle::kFrame, {600, 650, 800, 800}), 0u);
  // The corner window's centre is (700, 725), so a 300 by 200 dialog would span 550 to 850 and 625
  // to 825. It is moved left and up to end at 800, giving 500, 600, 800, 800.
  EXPECT_EQ(GetCenterWindowRect(corner.GetHWND(), 300, 200), (RECT{500, 600, 800, 800}));
  // 900 is taller than the screen, so the height is cut to 0 to 800 while the horizontal placement
  // stays.
  EXPECT_EQ(GetCenterWindowRect(corner.GetHWND(), 300, 900), (RECT{500, 0, 800, 800}));
  EXPECT_EQ(GetCenterWindowRect(corner.GetHWND(), 900, 200), (RECT{0, 600, 800, 800}));
  // One exactly as tall or as wide as the screen keeps its size.
  EXPECT_EQ(GetCenterWindowRect(corner.GetHWND(), 300, 800), (RECT{500, 0, 800, 800}));
  EXPECT_EQ(GetCenterWindowRect(corner.GetHWND(), 800, 200), (RECT{0, 600, 800, 800}));
}

TEST_F(ToolkitTest, TrayIconKeepsItsTooltipAndTwinklesOnTheFakeClock) {
  tess_test::ScopedFakeClock clock;
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kFrame), 0u);
  CTrayIconUI& tray = CPaintManagerUI::GetTrayObject();
  // The icon is made even though its image is missing; the tooltip is still kept.
  tray.CreateTrayIcon(w.GetHWND(), "image\\missing.png", "Tessaryn");
  tray.SetTooltipText("Tessaryn: 3 downloads");
  EXPECT_EQ(tray.GetTooltipText(), "Tessaryn: 3 downloads");
  tray.StartTwinkling();
  EXPECT_TRUE(tray.IsTwinkling());
  clock.Advance(499);
  // The icon switches every 500 ms: nothing at 499, one firing at 500.
  EXPECT_EQ(RunDueTimers(), 0);
  clock.Advance(1);
  EXPECT_EQ(RunDueTimers(), 1);
  EXPECT_TRUE(tray.IsVisible()) << "a blinking icon is still in the tray when it is off";
  tray.StopTwinkling();
  clock.Advance(500);
  // Once stopped, nothing fires, whatever time passes.
  EXPECT_EQ(RunDueTimers(), 0);
  EXPECT_FALSE(tray.IsTwinkling());
  tray.DeleteTrayIcon();
  // Only DeleteTrayIcon takes it out of the tray.
  EXPECT_FALSE(tray.IsVisible());
}

TEST_F(ToolkitTest, BalloonTipKeepsItsTextsAsText) {
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kDialog), 0u);
  w.ShowWindow();
  w.m_PaintManager.PopTrackTooltip(w.m_PaintManager.FindControl("e"), "Hint", "<i>not markup</i>");
  // The paint manager keeps the last tip's control name and its raw texts.
  const TrackTooltip& tip = w.m_PaintManager.GetLastTooltip();
  EXPECT_EQ(tip.control, "e");
  EXPECT_EQ(tip.title, "Hint");
  EXPECT_EQ(tip.text, "<i>not markup</i>");
  // Qt's tooltip shows the text escaped, so the tags appear as characters.
  EXPECT_TRUE(QToolTip::text().contains("&lt;i&gt;not markup&lt;/i&gt;")) << QToolTip::text().toStdString();
}

TEST_F(ToolkitTest, FileDialogGivesAFolderThenNamesForAMultipleChoice) {
  tess_test::TempDir dir;
  dir.Write("a.db", "x");
  dir.Write("b.db", "x");
  std::string folder = dir.path().string();
  // The timer runs once the dialog's own event loop has started, when it is the active modal
  // widget. It chooses two files in the dialog's quoted form and accepts.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(folder));
    dialog->selectFile("\"a.db\" \"b.db\"");
    QMetaObject::invokeMethod(dialog, "accept");
  });
  // The form UnescapeZeroList makes of the shipped skin's filter text.
  ASSERT_TRUE(tess_test::LoadBuiltSkin());
  // With multiple choice, the result is the folder, then each name, each ended by a zero, and one
  // more zero at the end. "\0a.db\0b.db\0\0" is 1 + 4 + 1 + 4 + 1 + 1 = 12 bytes.
  std::string chosen = OpenFileDialog(0, UnescapeZeroList(CPacketUI::GetString("SnapTree\\ImportGalleryFile")), nullptr, true);
  EXPECT_EQ(chosen, folder + std::string("\0a.db\0b.db\0\0", 12));

  // Each name and pattern pair becomes "name (patterns)", with the semicolons turned into spaces.
  EXPECT_EQ(FileDialogFilters("Databases\0*.db;*.sdb\0All files\0*\0"),
            (std::vector<std::string>{"Databases (*.db *.sdb)", "All files (*)"}));
}

// Records what the desktop launcher is asked. ShowItems keeps each URI and answers with
// file_manager; Run keeps the argument list and succeeds.
struct LaunchRecord {
  static inline std::vector<std::string> uris, argv;
  static inline bool file_manager = false;
  static bool ShowItems(const std::string& uri) {
    uris.push_back(uri);
    return file_manager;
  }
  static bool Run(const std::vector<std::string>& a) {
    argv = a;
    return true;
  }
};

TEST_F(ToolkitTest, FileIsShownByTheFileManagerElseItsFolderOpens) {
  tess_test::TempDir dir;
  std::string file = dir.Write("a b.jpg", "x").string();
  SetDesktopLauncher({LaunchRecord::ShowItems, LaunchRecord::Run});
  LaunchRecord::uris.clear();
  LaunchRecord::argv.clear();

  LaunchRecord::file_manager = true;
  // When the file manager shows the file, OpenFolderAndSelectItems returns 1 and runs nothing. The
  // space in the name is percent-encoded in the URI.
  EXPECT_EQ(OpenFolderAndSelectItems(file.c_str()), 1);
  ASSERT_EQ(LaunchRecord::uris.size(), 1u);
  EXPECT_EQ(LaunchRecord::uris[0], "file://" + dir.path().string() + "/a%20b.jpg");
  EXPECT_TRUE(LaunchRecord::argv.empty());

  LaunchRecord::file_manager = false;
  // When the file manager declines, the file's folder is opened with xdg-open instead.
  EXPECT_EQ(OpenFolderAndSelectItems(file.c_str()), 1);
  EXPECT_EQ(LaunchRecord::argv, (std::vector<std::string>{"xdg-open", dir.path().string()}));

  // A path that does not exist gives 0.
  EXPECT_EQ(OpenFolderAndSelectItems((dir.path() / "missing").c_str()), 0);
}

TEST_F(ToolkitTest, DroppedLocalFilesReachTheWindowOtherAddressesDoNot) {
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kFrame), 0u);
  // Without AcceptFiles the drag would not be accepted.
  w.AcceptFiles(true);
  w.ShowWindow();
  QMimeData data;
  // The https address is left out of the drop. The file URL's "%20" is decoded to a space in the
  // path.
  data.setUrls({QUrl("file:///tmp/a%20b/x.jpg"), QUrl("https://example.org/y.jpg"), QUrl::fromLocalFile("/tmp/z")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(w.host(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  // Entering gives no drop point yet; it reads -1 until a drop.
  EXPECT_EQ(w.GetDropPoint().x, -1);
  QDropEvent drop(QPointF(5, 7), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(w.host(), &drop);
  EXPECT_EQ(w.dropped, (std::vector<std::string>{"/tmp/a b/x.jpg", "/tmp/z"}));
  // The drop point is where the drop happened, (5, 7), not where the drag entered.
  EXPECT_EQ(w.GetDropPoint().x, 5);
  EXPECT_EQ(w.GetDropPoint().y, 7);
}

TEST_F(ToolkitTest, EachPointerMoveOverTheWindowOrItsControlsIsOneCursorMessage) {
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kFrame, {100, 100, 400, 320}), 0u);
  w.ShowWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.host()));
  // The pointer is moved off the window first, so the messages from showing the window under it
  // can be cleared.
  QCursor::setPos(20, 20);  // away from the window
  QApplication::processEvents();
  w.messages.clear();  // what showing it under the pointer's last place brought
  auto over = [&](const char* control, QPoint at) {
    QWidget* widget = tess_test::FindControlWidget(w.host(), control);
    QCursor::setPos(widget->mapToGlobal(at));
    QApplication::processEvents();
  };
  auto cursor_messages = [&] {
    std::vector<LPARAM> seen;
    for (const auto& m : w.messages) {
      if (m.msg != WM_SETCURSOR) continue;
      EXPECT_EQ(m.wParam, w.GetHWND());
      seen.push_back(m.lParam);
    }
    return seen;
  };
  // As in the Win32 WM_SETCURSOR, lParam holds the mouse message in its high 16 bits and the
  // hit-test code in its low bits.
  const LPARAM client = LPARAM(WM_MOUSEMOVE) << 16 | HTCLIENT, caption = LPARAM(WM_MOUSEMOVE) << 16 | HTCAPTION;
  w.cursor_on_move = IDC_HAND;
  // The title lies in the 24-pixel caption band, so this move is HTCAPTION, and the hand set by
  // the handler is shown.
  over("title", {4, 4});  // in the caption band
  EXPECT_EQ(w.host()->cursor().shape(), Qt::PointingHandCursor);
  w.cursor_on_move = 0;
  over("e", {10, 5});
  over("e", {30, 5});
  over("ok", {10, 5});
  // Each of the four moves gives one message, including the two moves within e.
  EXPECT_EQ(cursor_messages(), (std::vector<LPARAM>{caption, client, client, client}));
  EXPECT_EQ(w.host()->cursor().shape(), Qt::ArrowCursor) << "a move whose handler sets none shows the arrow";
}

TEST_F(ToolkitTest, PlacementAndFullScreenComeBackAsSet) {
  TestWindow w;
  ASSERT_NE(w.Create(0, "test", WindowStyle::kFrame, {10, 20, 330, 260}), 0u);
  w.ShowWindow();
  EXPECT_EQ(w.GetPlacement().normal, (RECT{10, 20, 330, 260}));
  // The normal rectangle and two flags, both off here.
  w.SetPlacement({{50, 60, 370, 300}, false, false});
  EXPECT_EQ(w.GetWindowRect(), (RECT{50, 60, 370, 300}));
  w.SetFullScreen(true);
  EXPECT_TRUE(w.IsFullScreen());
  w.SetFullScreen(false);
  EXPECT_FALSE(w.IsFullScreen());
  // Leaving full screen gives back the rectangle set before it.
  EXPECT_EQ(w.GetPlacement().normal, (RECT{50, 60, 370, 300}));
}

// The left edge dragged to the right follows the pointer while the window keeps room for its
// controls; dragged further, the window stops at its least width with its right edge in place.
TEST_F(ToolkitTest, TheLeftEdgeStopsAtTheLeastWidthAndTheRightEdgeStays) {
  struct Case {
    const char* what;
    int drag;  // to the right
    int left;  // where the left edge ends; the right one stays at 500
  };
  TestWindow probe("layout\\sizable.xml");
  ASSERT_NE(probe.Create(0, "probe", WindowStyle::kFrame, {100, 100, 500, 300}), 0u);
  probe.ShowWindow();
  // The least width Qt gives the host is measured rather than assumed: at least the 250-pixel
  // button, plus any margins.
  const int least = probe.host()->minimumWidth();
  ASSERT_GE(least, 250);
  probe.Close();
  // The right edge stays at 500, so a drag of 400 - least leaves exactly the least width, and 60
  // pixels more change nothing.
  const Case cases[] = {
      {"within the room", 50, 150},
      {"to the least width exactly", 400 - least, 500 - least},
      {"past the least width", 400 - least + 60, 500 - least},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestWindow w("layout\\sizable.xml");
    ASSERT_NE(w.Create(0, "sized", WindowStyle::kFrame, {100, 100, 500, 300}), 0u);
    w.ShowWindow();
    QWidget* host = w.host();
    // Point (2, 100) lies inside the 6-pixel left size box; the press goes to whichever widget is
    // there.
    QWidget* under = host->childAt(QPoint(2, 100));
    if (!under) under = host;
    const QPoint start = host->mapToGlobal(QPoint(2, 100));
    auto to = [under](QPoint global) { return under->mapFromGlobal(global); };
    QTest::mousePress(under, Qt::LeftButton, {}, to(start));
    // Moving in two steps makes the drag pass through a point midway.
    QTest::mouseMove(under, to(start + QPoint(c.drag / 2, 0)));
    QTest::mouseMove(under, to(start + QPoint(c.drag, 0)));
    QTest::mouseRelease(under, Qt::LeftButton, {}, to(start + QPoint(c.drag, 0)));
    EXPECT_EQ(w.GetWindowRect(), (RECT{c.left, 100, 500, 300}));
    w.Close();
  }
}

TEST_F(ToolkitTest, ListReportsRowsHeadersAndChecks) {
  TestWindow w("layout\\forms.xml");
  ASSERT_NE(w.Create(0, "forms", WindowStyle::kDialog), 0u) << w.GetBuildError();
  w.ShowWindow();
  auto* list = dynamic_cast<CListUI*>(w.m_PaintManager.FindControl("list"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetColumnCount(), 2);
  // AddRow returns the new row's index and keeps the number given as its data.
  EXPECT_EQ(list->AddRow({"alpha", "waiting"}, 11), 0);
  EXPECT_EQ(list->AddRow({"beta", "running"}, 22), 1);
  EXPECT_EQ(list->GetItemText(1, 1), "running");
  EXPECT_EQ(list->GetItemData(1), 22u);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.host()));

  w.log.clear();
  QTreeWidget* view = list->GetListWidget();
  QRect row1 = view->visualItemRect(view->topLevelItem(1));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row1.center());
  QHeaderView* header = view->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(1) + 10, header->height() / 2));
  // Setting the check state on the view, as a click on the box would, is reported as itemcheck;
  // SetCheck from code is not.
  view->topLevelItem(0)->setCheckState(0, Qt::Checked);  // as the check box does
  EXPECT_TRUE(list->SetCheck(1, true));                    // code changes are not reported
  EXPECT_EQ(w.log, (std::vector<std::string>{"list:itemselect", "list:itemclick", "list:headerclick", "list:itemcheck"}));
  EXPECT_EQ(list->GetCurSel(), 1);
  EXPECT_TRUE(list->GetCheck(0));
  EXPECT_TRUE(list->RemoveRow(0));
  // Removing row 0 moves "beta" up to index 0.
  EXPECT_EQ(list->GetItemText(0, 0), "beta");
}

TEST_F(ToolkitTest, RichEditTakesRunsAsCharactersAndKeepsItsLimit) {
  TestWindow w("layout\\forms.xml");
  ASSERT_NE(w.Create(0, "forms", WindowStyle::kDialog), 0u) << w.GetBuildError();
  w.ShowWindow();
  auto* rich = dynamic_cast<CRichEditUI*>(w.m_PaintManager.FindControl("rich"));
  ASSERT_NE(rich, nullptr);
  // With a limit of 0, the nine characters below are all kept even though the layout sets maxchar
  // 5.
  rich->SetLimitText(0);
  TextRun bold_red;
  bold_red.colour = 0xFF0000;
  bold_red.bold = true;
  // The text goes in as characters, not as markup.
  rich->AppendText("<b>hi</b>", bold_red);
  EXPECT_EQ(rich->GetText(), "<b>hi</b>");
  auto* box = qobject_cast<QTextEdit*>(rich->GetWidget());
  QTextCursor at(box->document());
  // Position 2 falls inside the appended run, so its format is the run's.
  at.setPosition(2);
  EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(at.charFormat().foreground().color(), QColor(255, 0, 0));

  rich->SetText("");
  rich->SetLimitText(5);
  w.log.clear();
  box->setFocus();
  // With the limit at 5, "abcdefg" keeps "abcde".
  QTest::keyClicks(box, "abcdefg");
  EXPECT_EQ(rich->GetText(), "abcde");
  // Return is reported as a notification and adds no line break.
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(w.log.back(), "rich:return");
  EXPECT_EQ(rich->GetText(), "abcde");

  auto* colour = dynamic_cast<CColorPickerUI*>(w.m_PaintManager.FindControl("colour"));
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->GetColor(), 0xFF0000u);
  w.log.clear();
  colour->ChooseColor(0x112233);
  // Choosing the colour the picker already has reports nothing, so only the first choice is
  // logged.
  colour->ChooseColor(0x112233);
  EXPECT_EQ(w.log, std::vector<std::string>{"colour:colorchanged"});
  EXPECT_EQ(colour->GetColor(), 0x112233u);
}

// Paints the left half red and the right half the key colour; records input.
class Painter : public IDirectDrawUI {
 public:
  void OnDirectDraw(CControlUI*, PixelSurface& s, const RECT&) override {
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) s.pixels[y * s.stride + x] = x < s.width / 2 ? 0xFFFF0000u : 0xFF010000u;
  }
  void OnDirectEvent(CControlUI*, TEventUI& event) override {
    // The wheel delta comes signed in wParam.
    if (event.Type == UIEVENT_SCROLLWHEEL) wheel.push_back(int(std::intptr_t(event.wParam)));
    if (event.Type == UIEVENT_KEYDOWN) keys.push_back(int(event.wParam));
  }
  std::vector<int> wheel;
  std::vector<int> keys;
};

TEST_F(ToolkitTest, DirectDrawShowsTheViewsPixelsAndWholeWheelSteps) {
  TestWindow w("layout\\draw.xml");
  ASSERT_NE(w.Create(0, "draw", WindowStyle::kPopup), 0u) << w.GetBuildError();
  auto* picture = dynamic_cast<CDirectContainerUI*>(w.m_PaintManager.FindControl("picture"));
  ASSERT_NE(picture, nullptr);
  Painter painter;
  picture->SetDirectDraw(&painter);
  // Pixels whose RGB matches this key are drawn transparent.
  picture->SetColorKey(0x010000);
  w.ShowWindow();
  QImage shot(picture->GetWidget()->size(), QImage::Format_ARGB32_Premultiplied);
  shot.fill(Qt::transparent);
  picture->GetWidget()->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  ASSERT_EQ(shot.width(), 64);
  EXPECT_EQ(shot.pixel(5, 20), 0xFFFF0000u);
  EXPECT_EQ(qAlpha(shot.pixel(60, 20)), 0);  // the key colour is transparent

  QWidget* widget = picture->GetWidget();
  for (int i = 0; i < 3; ++i) {  // a touchpad's thirds of a step
    QWheelEvent turn(QPointF(10, 10), widget->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 40), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &turn);
  }
  QWheelEvent back(QPointF(10, 10), widget->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -240), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &back);
  // The three 40-unit turns add up to one 120 step, reported once; the 240 step back is reported
  // as it is.
  EXPECT_EQ(painter.wheel, (std::vector<int>{120, -240}));

  std::vector<int> expected;
  for (const auto& k : kKeys) {
    QTest::keyClick(widget, k.qt);
    expected.push_back(k.vk);
  }
  // The keys the picture gets are the same virtual keys the windows get.
  EXPECT_EQ(painter.keys, expected) << "the picture's keys come as virtual keys";
}

// A list shown newest first gets a new picture on top: every row moves down by one and keeps
// its picture, so only the new one is made; a reload makes them all again.
TEST_F(ToolkitTest, RowsThatMoveKeepTheirPicturesAndOnlyANewOneIsMade) {
  tess_test::LoadBuiltSkin();
  tess_test::ThumbWindow window;
  ASSERT_NE(window.Create(0, "thumbs", WindowStyle::kPopup, {0, 0, 300, 600}), 0u) << window.GetBuildError();
  tess_test::ThumbView* view = window.view;
  ASSERT_NE(view, nullptr);
  view->SetItemCount(4);
  window.ShowWindow();
  // True when every row has a resolution, that is, when every row's picture has been made.
  auto all_made = [view] {
    int w, h;
    for (int i = 0; i < view->GetItemCount(); ++i)
      if (!view->GetItemOrigResolution(i, &w, &h)) return false;
    return true;
  };
  int first = -1, last = -1;
  ASSERT_TRUE(view->GetVisibleRange(&first, &last));
  ASSERT_EQ(last, 3) << "all four in view";
  ASSERT_TRUE(tess_test::RunUntil(all_made));
  // Called before the load count is read.
  view->Quiesce();
  const int made = view->loads.load();
  EXPECT_EQ(made, 4);

  view->first = -1;  // "pic -1" comes on top
  view->SetItemCount(5);
  ASSERT_TRUE(tess_test::RunUntil(all_made));
  view->Quiesce();
  // Only the new row's picture is made; the four that moved keep theirs.
  EXPECT_EQ(view->loads.load(), made + 1);
  int w = 0, h = 0;
  ASSERT_TRUE(view->GetItemOrigResolution(1, &w, &h));
  EXPECT_EQ(h, 0) << "row 1 shows what row 0 showed";

  view->ReloadPictures();
  ASSERT_TRUE(tess_test::RunUntil(all_made));
  view->Quiesce();
  // A reload makes all five pictures again.
  EXPECT_EQ(view->loads.load(), made + 1 + 5);
}

// Painting the grid, so not in the ThreadSanitizer run: Qt paints with threads of its own that
// the sanitizer cannot see into.
TEST_F(ToolkitTest, ThumbnailWorkerFillsTheVisibleCellsWithinTheCacheLimit) {
  tess_test::LoadBuiltSkin();
  tess_test::ThumbWindow window;
  ASSERT_NE(window.Create(0, "thumbs", WindowStyle::kPopup, {0, 0, 300, 300}), 0u) << window.GetBuildError();
  tess_test::ThumbView* view = window.view;
  ASSERT_NE(view, nullptr);
  view->SetItemCount(60);
  window.ShowWindow();

  int first = -1, last = -1;
  // Waits until the cache holds exactly the cells in view.
  ASSERT_TRUE(tess_test::RunUntil([&] { return view->GetVisibleRange(&first, &last) && view->GetCachedCount() == last - first + 1; }));
  int w = 0, h = 0;
  ASSERT_TRUE(view->GetItemOrigResolution(first + 1, &w, &h));
  EXPECT_EQ(w, 4000);
  // Each picture reports a width of 4000 and its own row index as its height.
  EXPECT_EQ(h, first + 1);

  // Scrolling to the end asks for the cells now in view; the oldest leave the cache.
  auto* grid = dynamic_cast<QAbstractScrollArea*>(view->GetWidget());
  ASSERT_NE(grid, nullptr);
  // Scrolling to the end brings in the last cells, up to row 59.
  grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
  ASSERT_TRUE(tess_test::RunUntil([&] {
    int f, l;
    return view->GetVisibleRange(&f, &l) && l == 59 && view->GetItemOrigResolution(59, &w, &h);
  }));
  EXPECT_LE(view->GetCachedCount(), 8);
  EXPECT_GT(view->released.load(), 0);
  // Row 0 has left the cache, and at least one picture has been released.
  EXPECT_FALSE(view->GetItemOrigResolution(0, &w, &h));

  // A reclaimed picture is made again when its cell is in view.
  view->GetVisibleRange(&first, &last);
  // reclaim_path names the last visible picture; Reclaim drops it, and it must be made again while
  // its cell is in view.
  view->reclaim_path = "pic " + std::to_string(last);
  int loads_before = view->loads.load();
  view->Reclaim();
  ASSERT_TRUE(tess_test::RunUntil([&] { return view->loads.load() > loads_before && view->GetItemOrigResolution(last, &w, &h); }));

  // The user's clicks come as notifications with the cell's index.
  window.log.clear();
  // Check marks are shown first so that ClickCheck changes the cell's check.
  view->ShowCheckMarks(true);
  view->ClickCheck(last);
  view->ClickItem(last);
  view->DoubleClickItem(last);
  view->ClickSubButton(last);
  EXPECT_TRUE(view->GetCheck(last));
  std::string n = std::to_string(last);
  // Each action reports its own notification with the cell's index, in the order the actions came.
  EXPECT_EQ(window.log, (std::vector<std::string>{"itemcheck " + n, "itemselect " + n, "itemexpand " + n, "itemsubhit " + n}));
}

// Windows are the user-interface thread's: a look-up from any other thread is a fault of its
// caller, stopped at the call, where a race would otherwise corrupt the widgets some time later.
TEST(UiThread, AWindowLookedUpFromAnotherThreadStopsTheProgram) {
  // The threadsafe style runs the death statement in a fresh process that runs the test from its
  // start, so a thread may be started there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Called from the user-interface thread, a look-up of handle 0 only returns null.
  EXPECT_EQ(FindWindowByHandle(0), nullptr);
  // The call from the other thread must end the process with the contract message.
  EXPECT_DEATH(
      {
        FindWindowByHandle(0);
        std::thread other([] { FindWindowByHandle(0); });
        other.join();
      },
      "contract broken: FindWindowByHandle called off its thread");
}

}  // namespace
