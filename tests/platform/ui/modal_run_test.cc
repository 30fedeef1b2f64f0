// The program's end over open modal runs, on Qt's offscreen platform: the runs over the ending
// window return as cancelled, the innermost first, and no new one starts while it lives; what
// the end does next waits until they have all returned and their callers have gone on.
#include <QApplication>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/desktop_services.h"
#include "platform/ui/modal_run.h"
#include "platform/ui/window.h"
#include "support/qt/ui_driver.h"

using namespace DuiLib;

namespace {

const char kLayout[] = R"(<Window size="200,100">
  <VerticalLayout name="root"><Button name="ok" text="OK"/></VerticalLayout>
</Window>)";

class Dialog : public WindowImplBase {
 public:
  explicit Dialog(const char* name) : name_(name) {}
  const char* GetWindowClassName() const override { return name_; }
  std::string GetSkinFile() override { return "layout\\run.xml"; }
  HWND Open(HWND parent) { return Create(parent, name_, WindowStyle::kDialog); }

 private:
  const char* name_;
};

class ModalRunTest : public ::testing::Test {
 protected:
  void SetUp() override { tess_test::UseSkinEntries({{"layout/run.xml", kLayout}}); }
};

// A window, a dialog over it and a file chooser over that: an end asked for by the window
// cancels the two over it, the chooser first, and a dialog its caller tries next never shows;
// the window's own run goes on until what the end does next closes it. Once that window is
// gone, dialogs run again.
TEST_F(ModalRunTest, AnEndCancelsTheRunsOverItsWindowAndGoesOnOnceTheyHaveReturned) {
  std::vector<std::string> log;
  Dialog base("Base");
  ASSERT_NE(base.Open(0), 0u);
  tess_test::WhenShown("Base", [&](QWidget*) {
    Dialog inner("Inner");
    ASSERT_NE(inner.Open(base.GetHWND()), 0u);
    tess_test::WhenShown("Inner", [&](QWidget*) {
      tess_test::WhenFileDialogShown([&](QFileDialog*) {
        EndModalRuns(base.GetHWND(), [&] {
          log.push_back("then");
          base.Close(IDOK);
        });
        log.push_back("asked");
      });
      log.push_back("chosen: " + OpenFileDialog(inner.GetHWND(), nullptr, nullptr, false));
      Dialog late("Late");
      ASSERT_NE(late.Open(base.GetHWND()), 0u);
      log.push_back("late: " + std::to_string(late.ShowModal()));
    });
    log.push_back("inner: " + std::to_string(inner.ShowModal()));
  });
  EXPECT_EQ(base.ShowModal(), IDOK);
  EXPECT_EQ(log, (std::vector<std::string>{"asked", "chosen: ", "late: 2", "inner: 2", "then"}));

  Dialog after("After");
  ASSERT_NE(after.Open(0), 0u);
  tess_test::WhenShown("After", [&](QWidget*) { after.Close(IDOK); });
  EXPECT_EQ(after.ShowModal(), IDOK);
}

// An end of every run (the start's box, before any main window) ends the outermost run too and
// refuses runs for good; with no run open, what it does next runs at once.
TEST_F(ModalRunTest, AnEndOfEveryRunEndsTheOutermostTooAndRefusesLaterRuns) {
  std::vector<std::string> log;
  Dialog box("Box");
  ASSERT_NE(box.Open(0), 0u);
  tess_test::WhenShown("Box", [&](QWidget*) { EndModalRuns(0, [&] { log.push_back("then"); }); });
  EXPECT_EQ(box.ShowModal(), IDCANCEL);
  EXPECT_TRUE(log.empty()) << "the end goes on only once the box's caller has gone on";
  EXPECT_TRUE(tess_test::RunUntil([&] { return !log.empty(); }));

  Dialog late("Late");
  ASSERT_NE(late.Open(0), 0u);
  EXPECT_EQ(late.ShowModal(), IDCANCEL);
  EXPECT_TRUE(ModalRunsRefused());
  EXPECT_EQ(OpenFileDialog(0, nullptr, nullptr, false), "");

  EndModalRuns(0, [&] { log.push_back("at once"); });
  EXPECT_EQ(log, (std::vector<std::string>{"then", "at once"}));
}

}  // namespace
