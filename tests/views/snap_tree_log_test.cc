// A catalogue the snap tree cannot write is named on the standard error stream and in the log,
// read back from the recording debug-output plug-in in this program's folder: after a command
// (also while the program's end refuses its box), when the tree writes without a box while the
// program runs on, and when the tree ends with the program, where no box can show any more.
#include <QLabel>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "netenginer/dbg_log.h"
#include "netenginer/printer_plugin/recording.h"
#include "platform/toolkit/packet_ui.h"
#include "platform/toolkit/skin_package.h"
#include "platform/toolkit/text_format.h"
#include "platform/ui/modal_run.h"
#include "support/catalogue/stored_names.h"
#include "support/io_shim/io_shim.h"
#include "views/msg_box.h"

namespace {

using namespace DuiLib;

// The standard error stream into a pipe while one lives: a pipe takes the text also while a
// file size cap stands for a full disk.
class StderrPipe {
 public:
  StderrPipe() {
    std::fflush(stderr);
    if (pipe(fds_) != 0) return;
    saved_ = dup(2);
    dup2(fds_[1], 2);
  }
  ~StderrPipe() { Take(); }
  // What was written so far; the stream goes back to where it went before.
  std::string Take() {
    if (saved_ < 0) return text_;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(fds_[1]);
    saved_ = -1;
    char buffer[4096];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<size_t>(n));
    close(fds_[0]);
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

class SnapTreeLogTest : public browse_test::BrowseTest {
 protected:
  void SetUp() override {
    BrowseTest::SetUp();
    ASSERT_TRUE(DbgLog_Ready());
  }

  // A snap of three pictures shown in the tree's list with every picture checked.
  void ShowCheckedSnap() {
    OpenTree();
    snap_ = MakeSnap(PictureFolder("full", 3));
    ASSERT_NE(snap_, nullptr);
    path_ = snap_->file->path;
    sigc::connection load = SigThumbSource.connect([](IFileIterator* it, VNode* node, int) { it->Load(node, 0); });
    tree_->ClickItem(tree_->ItemOf(snap_));
    load.disconnect();
    ASSERT_EQ(tree_->Count(), 3);
    for (int i = 0; i < 3; ++i) tree_->SetChecked(i, true);
  }

  // Renames the checked pictures with `prefix` before each name, the disk full, and checks that
  // the box says the catalogue could not be written.
  void RenameOnAFullDisk(const char* prefix) {
    std::string said;
    tess_test::WhenShown("MsgDlg", [&said](QWidget* box) {
      said = qobject_cast<QLabel*>(tess_test::FindControlWidget(box, "editSearch"))->text().toStdString();
      tess_test::Click(box, "OK");
    });
    RenameRule rule;
    rule.kind = RenameKind::kInsert;
    rule.first = prefix;
    ExpectNamedOnAFullDisk([&rule] { SigRenamePic.emit(rule); }, "kept for a later write");
    EXPECT_EQ(said, FormatText(GetGplText("RenameTreeHint"), 3) + "\n\n" +
                        FormatText(CPacketUI::GetString("SnapTree\\SaveFail"), 1));
  }

  // The log lines that name the catalogue since `from`.
  std::vector<std::string> LogLinesNaming(size_t from) const {
    std::vector<std::string> lines;
    const std::vector<printer_test::Call> calls = printer_test::Calls();
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].text.find(path_) != std::string::npos) lines.push_back(calls[i].text);
    return lines;
  }

  // Runs `write` while the disk of the catalogue's folder is full and checks that the catalogue
  // it could not write is named once on the standard error stream, saying `fate`, and once in
  // the log. The rest of the disk takes what a command writes beside it (a rename's record).
  void ExpectNamedOnAFullDisk(const std::function<void()>& write, const std::string& fate) {
    const size_t before = printer_test::Calls().size();
    StderrPipe err;
    {
      tess_test::io_shim::Watch full(std::filesystem::path(path_).parent_path().string());
      full.FailWrites(ENOSPC);
      write();
    }
    const std::string said = err.Take();
    EXPECT_NE(said.find("the catalogue " + path_ + " could not be written"), std::string::npos) << said;
    EXPECT_NE(said.find(fate), std::string::npos) << said;
    EXPECT_EQ(LogLinesNaming(before).size(), 1u);
  }

  VNode* snap_ = nullptr;
  std::string path_;
};

TEST_F(SnapTreeLogTest, AWriteWithoutABoxNamesTheCatalogueItCouldNotWriteAndKeepsItsChanges) {
  ShowCheckedSnap();
  if (HasFatalFailure()) return;
  RenameOnAFullDisk("x_");
  ExpectNamedOnAFullDisk([this] { EXPECT_EQ(tree_->WriteBackQuietly(), 1); }, "kept for a later write");

  // Once the disk takes it, the same write puts the renamed pictures on the disk, quietly.
  StderrPipe quiet;
  EXPECT_EQ(tree_->WriteBackQuietly(), 0);
  EXPECT_EQ(quiet.Take(), "");
  EXPECT_EQ(tess_test::StoredFileNames(path_), (std::vector<std::string>{"x_p100.png", "x_p101.jpg", "x_p102.png"}));
}

TEST_F(SnapTreeLogTest, ACommandsUnwrittenCatalogueIsNamedWhileTheProgramsEndRefusesItsBox) {
  ShowCheckedSnap();
  if (HasFatalFailure()) return;
  EndModalRuns(0, {});
  RenameRule rule;
  rule.kind = RenameKind::kInsert;
  rule.first = "x_";
  ExpectNamedOnAFullDisk([&rule] { SigRenamePic.emit(rule); }, "kept for a later write");
  AllowModalRuns();
}

TEST_F(SnapTreeLogTest, TheTreesEndNamesTheCatalogueItCouldNotWrite) {
  ShowCheckedSnap();
  if (HasFatalFailure()) return;
  RenameOnAFullDisk("x_");
  ExpectNamedOnAFullDisk(
      [this] {
        host_.reset();  // the tree ends with its window, as at the program's exit
        tree_ = nullptr;
      },
      "its changes are lost");
  EXPECT_EQ(tess_test::StoredFileNames(path_), (std::vector<std::string>{"p100.png", "p101.jpg", "p102.png"}));
}

}  // namespace
