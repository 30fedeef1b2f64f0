// The thumbnail list beside the snap tree in a real window: a snap of real pictures is paged,
// decoded on the list's worker, checked, sorted and reclaimed.
#include <QAbstractScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/catalogue_options.h"
#include "platform/toolkit/packet_ui.h"
#include "support/picture_maker.h"
#include "views/browse_fixture.h"
#include "views/global_signals.h"

using namespace DuiLib;
using browse_test::BrowseTest;
using browse_test::RunUntil;

namespace {

class ThumbListTest : public BrowseTest {};

TEST_F(ThumbListTest, ASnapsPicturesArePagedDecodedAndChecked) {
  OpenBrowser();
  std::string folder = PictureFolder("page", 12, 64);
  VNode* snap = MakeSnap(folder);
  ASSERT_NE(snap, nullptr);
  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_EQ(thumbs_->GetItemCount(), 10);  // two of the twelve lie in "sub"
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));
  // Every thumbnail came from its picture: the real size is known and it is not blank.
  for (int i = 0; i < 10; ++i) {
    SIZE size;
    EXPECT_TRUE(thumbs_->GetItemOrigResolution(i, &size.cx, &size.cy));
    EXPECT_EQ(size.cx, 64) << i;
    EXPECT_EQ(size.cy, 48) << i;
  }
  EXPECT_EQ(thumbs_->ItemText(0), tree_->GetName(0));

  std::string info;
  sigc::connection c = SigThumbInfo.connect([&](const char* text) { info = text; });
  thumbs_->ClickItem(3);
  c.disconnect();
  EXPECT_NE(info.find("64 x 48"), std::string::npos) << info;
  EXPECT_NE(info.find(tree_->GetPath(3)), std::string::npos) << info;

  // Edit mode: a check on a cell reaches the snap's file, a new source leaves edit mode.
  uint8_t menu[kThumbMenuBytes];
  thumbs_->MenuState(menu);
  EXPECT_EQ(std::string(menu, menu + kThumbMenuBytes), std::string("\1\1\1\1\0\0\0\0\0\1\0\0\0", 13));
  SigEditPic.emit();
  ASSERT_TRUE(thumbs_->InEditMode());
  EXPECT_TRUE(thumbs_->IsCheckMarksShown());
  thumbs_->MenuState(menu);
  EXPECT_EQ(std::string(menu, menu + kThumbMenuBytes), std::string(13, '\1'));
  thumbs_->ClickCheck(2);
  EXPECT_TRUE(tree_->IsChecked(2));
  SigSelectAllPic.emit(true);
  EXPECT_TRUE(tree_->IsChecked(9));
  tree_->ClickItem(GroupItem("HDisk"));
  EXPECT_FALSE(thumbs_->InEditMode());
  // A group's page is read-only: no edit mode, EditPic disabled.
  SigEditPic.emit();
  EXPECT_FALSE(thumbs_->InEditMode());
  thumbs_->MenuState(menu);
  EXPECT_EQ(menu[kThumbEditPic], 0);
}

TEST_F(ThumbListTest, SortingReordersTheCellsAndTheViewerStepsStopAtTheEnds) {
  OpenBrowser();
  VNode* snap = MakeSnap(PictureFolder("sort", 8));
  ASSERT_NE(snap, nullptr);
  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_EQ(thumbs_->GetItemCount(), 7);
  SigSortPic.emit(SortSpec_Parse("name=(-1)"));
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) names.push_back(thumbs_->ItemText(i));
  EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend())) << names.front() << " .. " << names.back();
  SigSortPic.emit(SortSpec_Parse("name=(+1)"));
  EXPECT_EQ(thumbs_->ItemText(0), "p100.png");
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));

  ASSERT_NE(thumbs_->First(), nullptr);
  EXPECT_EQ(thumbs_->Prev(), nullptr);
  EXPECT_EQ(thumbs_->CurrentIndex(), 0);
  ASSERT_NE(thumbs_->Last(), nullptr);
  EXPECT_EQ(thumbs_->Next(), nullptr);
  EXPECT_EQ(thumbs_->CurrentIndex(), 6);
  EXPECT_EQ(thumbs_->GetCurSel(), 6);
}

TEST_F(ThumbListTest, TheCacheKeepsAtMostItsLimitWhilePagingThroughTheList) {
  OpenBrowser(900, 400);
  std::string folder = PictureFolder("many", 300, 16);
  VNode* snap = MakeSnap(folder);
  ASSERT_NE(snap, nullptr);
  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_EQ(thumbs_->GetItemCount(), 240);
  SigThumbSizeMode.emit(2);
  ASSERT_EQ(thumbs_->Helper().ImageWidth(), 80);
  // Page down through the whole list, each page drawn before the next.
  QScrollBar* bar = static_cast<QAbstractScrollArea*>(thumbs_->GetWidget())->verticalScrollBar();
  ASSERT_NE(bar, nullptr);
  int pages = 0;
  do {
    ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));
    EXPECT_LE(thumbs_->GetCachedCount(), 100);
    bar->setValue(bar->value() + bar->pageStep());
    ++pages;
  } while (bar->value() < bar->maximum() && pages < 100);
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));
  EXPECT_GT(pages, 3);
  // All 240 were drawn, so the cache is full.
  EXPECT_EQ(thumbs_->GetCachedCount(), 100);

}

// The gallery page captions each snap with the skin's tag and the snap's name, cut to fit the
// cell by characters: the Japanese ones of a name stay as Latin ones would.
TEST_F(ThumbListTest, AGalleryCaptionKeepsItsCharactersWhenCut) {
  OpenBrowser();
  ASSERT_NE(MakeSnap(PictureFolder("Café 日本 ok", 3)), nullptr);
  ASSERT_NE(MakeSnap(PictureFolder("Café 日本", 3)), nullptr);
  tree_->ClickItem(tree_->RootItem());
  ASSERT_TRUE(WaitIdle());
  std::vector<std::string> captions;
  for (int i = 0; i < thumbs_->GetItemCount(); ++i) captions.push_back(thumbs_->ItemText(i));
  std::sort(captions.begin(), captions.end());
  EXPECT_EQ(captions, (std::vector<std::string>{"<Folder : Café 日本>", "<Folder : Café 日本~>"}));
}

// Paging keys reach the end of the list with the last row whole, however full it is, and Home
// goes back to the top: real key presses on the grid, then the last cell's place in sight.
TEST_F(ThumbListTest, PageDownAndEndShowTheLastRowWhole) {
  OpenBrowser(900, 500);
  const int cell = thumbs_->Helper().CellWidth();
  struct Case {
    const char* folder;
    int pictures;  // one in five lies in "sub" and is not listed
    int list_width;
  } cases[] = {
      {"full", 30, 4 * cell + 60},  // 24 cells, rows of 4 with or without the scroll bar
      {"part", 33, 4 * cell + 60},
      {"one", 36, 4 * cell + 60},
      {"narrow-full", 30, 4 * cell + 4},  // four fit only while the scroll bar is hidden
      {"narrow-part", 33, 4 * cell + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    host_->MoveWindow({0, 0, 240 + c.list_width, 500});
    VNode* snap = MakeSnap(PictureFolder(c.folder, c.pictures, 16));
    ASSERT_NE(snap, nullptr);
    tree_->ClickItem(tree_->ItemOf(snap));
    auto* grid = static_cast<QAbstractScrollArea*>(thumbs_->GetWidget());
    QWidget* view = grid->viewport();
    QScrollBar* bar = grid->verticalScrollBar();
    const int count = thumbs_->GetItemCount();
    // The row of the last cell has its bottom inside the view.
    auto last_row_whole = [&] {
      int cols = std::max(1, view->width() / cell);
      int bottom = ((count - 1) / cols + 1) * thumbs_->Helper().CellHeight() - bar->value();
      return bottom <= view->height() && bottom > 0;
    };
    for (Qt::Key key : {Qt::Key_End, Qt::Key_PageDown}) {
      QTest::keyClick(grid, Qt::Key_Home);
      EXPECT_EQ(bar->value(), 0);
      ASSERT_FALSE(last_row_whole()) << "the list must be longer than the view";
      for (int k = 0; k < (key == Qt::Key_End ? 1 : 20); ++k) QTest::keyClick(grid, key);
      EXPECT_TRUE(last_row_whole()) << count << " cells in rows of " << view->width() / cell << ", key " << key
                                    << ", at " << bar->value() << " of " << bar->maximum();
    }
  }
}

// Every change of the list holds its worker first. A worker in the middle of a page gives way
// at the next picture, so holding it (and letting it go) costs at most one picture, never the
// whole page; the rest of the page is then drawn all the same.
TEST_F(ThumbListTest, HoldingTheWorkerWaitsForOnePictureNotThePage) {
  OpenBrowser();
  for (int i = 0; i < 24; ++i)
    work_.Write("large/p" + std::to_string(100 + i) + ".png", tess_test::MakePng(tess_test::PatternImage(800, 600, i)));
  VNode* snap = MakeSnap((work_.path() / "large").string());
  ASSERT_NE(snap, nullptr);
  tree_->ClickItem(tree_->ItemOf(snap));
  ASSERT_EQ(thumbs_->GetItemCount(), 24);
  int first = 0, last = -1;
  ASSERT_TRUE(thumbs_->GetVisibleRange(&first, &last));
  const int page = last - first + 1;
  ASSERT_GT(page, 4);
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));

  // The page's pictures asked for while the worker is held; letting it go sends the worker its
  // own message behind that request, which it takes after the first picture.
  SigThumbSizeMode.emit(1);
  thumbs_->PauseReading();
  thumbs_->GetWidget()->grab();  // the grid's paint asks for the pictures in sight
  ASSERT_TRUE(thumbs_->GetVisibleRange(&first, &last));
  thumbs_->ResumeReading();
  EXPECT_LT(thumbs_->GetCachedCount(), (last - first + 1) / 2) << "a page of " << last - first + 1;
  ASSERT_TRUE(RunUntil([&] { return PageDrawn(); }));
}

TEST(ThumbListViewerRectTest, TheViewerOpensWiderThanTheListAndStaysOnTheDesktop) {
  struct Case {
    RECT list;
    SIZE desktop;
    RECT expected;
  } cases[] = {
      {{300, 100, 700, 500}, {1920, 1080}, {200, 100, 800, 500}},
      {{50, 0, 400, 300}, {1920, 1080}, {0, 0, 500, 300}},       // held at the left edge
      {{1500, 0, 1900, 300}, {1920, 1080}, {1400, 0, 1919, 300}},  // and at the right edge
      // wider than 90 %: within 5 % .. 95 % of the desktop; likewise the height
      {{40, 10, 1000, 1070}, {1000, 1080}, {50, 54, 950, 1026}},
  };
  for (const Case& c : cases) EXPECT_EQ(CThumbList::ViewerRect(c.list, c.desktop), c.expected) << c.list.left;
}

}  // namespace
