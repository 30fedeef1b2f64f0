// Shows the snap tree with a page of thumbnails, and the picture viewer, as real windows on the
// X display the caller gives (an Xvfb started by screenshots.sh), grabs both from the X server
// into PNG files and checks their pixels: every cell in sight has its thumbnail drawn, and the
// viewer shows the picture's own pixels.
// Usage: browse_screenshots [gtest options] <output folder> <scratch folder>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/app_folders.h"
#include "support/qt/ui_driver.h"
#include "support/screen/screen_driver.h"
#include "support/screen/screenshot_folders.h"
#include "views/browse_fixture.h"
#include "views/image_window.h"

using namespace DuiLib;
using tess_test::Check;
using tess_test::RunUntil;

namespace {

bool Idle(CSnapTree* tree) {
  CSnapCenter* centre = CSnapCenter::Instance();
  if (centre->QueuedWork() || tree->EventsPending()) return false;
  std::lock_guard<std::mutex> lock(centre->lock);
  return centre->held.empty();
}

// Share of the pixels of `area` that differ from `background`.
double Drawn(const QImage& shot, const QRect& area, QRgb background) {
  int differ = 0, all = 0;
  QRect r = area.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x, ++all) differ += (shot.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF);
  return all ? double(differ) / all : 0;
}

// True when `shot` holds `image` pixel for pixel (sampled) somewhere.
bool Shows(const QImage& shot, const tess_test::RgbaImage& image) {
  auto rgb = [](const tess_test::Rgba& p) { return QRgb(p.r) << 16 | QRgb(p.g) << 8 | p.b; };
  for (int y = 0; y + image.height <= shot.height(); ++y)
    for (int x = 0; x + image.width <= shot.width(); ++x) {
      if ((shot.pixel(x, y) & 0xFFFFFF) != rgb(image.at(0, 0))) continue;
      bool all = true;
      for (int v = 0; v < image.height && all; v += 3)
        for (int u = 0; u < image.width && all; u += 3) all = (shot.pixel(x + u, y + v) & 0xFFFFFF) == rgb(image.at(u, v));
      if (all) return true;
    }
  return false;
}

// The snap tree beside a page of thumbnails, then the viewer opened on one of them.
TEST(BrowseScreenshots, ThumbnailsOfASnapAndTheViewer) {
  const std::string& out = tess_test::ShotFolder();
  const std::string& scratch = tess_test::ScratchFolder();
  UseDataFolder(scratch + "/data");
  std::vector<tess_test::RgbaImage> pictures;
  for (int i = 0; i < 14; ++i) {
    pictures.push_back(tess_test::PatternImage(160, 120, 11 * i + 3));
    std::string name = scratch + "/photos/summer_" + std::to_string(10 + i) + ".png";
    std::filesystem::create_directories(scratch + "/photos");
    FILE* f = std::fopen(name.c_str(), "wb");
    std::string bytes = tess_test::MakePng(pictures.back());
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  {
    browse_test::BrowseHost host(
        R"(<Window size="900,600"><HorizontalLayout><SnapTree name="SnapTree" width="240"/><ThumbList name="ThumbList" bkcolor="#FFF0F0F0"/></HorizontalLayout></Window>)",
        [](const std::string& tag) -> std::unique_ptr<CControlUI> {
          if (tag == "SnapTree") return std::make_unique<CSnapTree>();
          if (tag == "ThumbList") return std::make_unique<CThumbList>();
          return nullptr;
        });
    std::string error;
    ASSERT_TRUE(host.Build(900, 600, &error)) << error;
    auto* tree = static_cast<CSnapTree*>(host.m_PaintManager.FindControl("SnapTree"));
    auto* thumbs = static_cast<CThumbList*>(host.m_PaintManager.FindControl("ThumbList"));
    tree->Init();
    thumbs->Init();
    host.MoveWindow({40, 40, 940, 640});
    host.ShowWindow(true, true);
    Check(RunUntil([&] { return Idle(tree); }), "the tree started");
    VNode* group = CSnapCenter::Instance()->GroupNamed(SnapText("HDisk"));
    SigCreateSnap.emit(tree->ItemOf(group), (scratch + "/photos").c_str());
    Check(RunUntil([&] { return Idle(tree); }), "the snap was built");
    CTreeItemUI* snap = tree->ItemOf(group)->GetChild(0);
    tree->Expand(tree->ItemOf(group), true);
    tree->ClickItem(snap);
    Check(thumbs->GetItemCount() == 14, "the snap's 14 pictures are listed");
    int first = 0, last = -1;
    auto drawn_all = [&] {
      if (!thumbs->GetVisibleRange(&first, &last)) return false;
      for (int i = first; i <= last; ++i)
        if (!thumbs->IsCached(i)) return false;
      return true;
    };
    Check(RunUntil(drawn_all), "every cell in sight has its thumbnail");

    QWidget* window = host.m_PaintManager.GetPaintDC();
    QImage shot = tess_test::GrabWindow(window);
    tess_test::SaveShot(shot, out, "browse_tree_thumbnails");
    // The cells as the grid lays them out: columns of the cell width, the thumbnail centred at
    // the top of its cell.
    auto* grid = static_cast<QAbstractScrollArea*>(thumbs->GetWidget());
    QWidget* port = grid->viewport();
    QPoint origin = port->mapTo(window, QPoint(0, 0));
    CThumbExHelper& cell = thumbs->Helper();
    int columns = std::max(1, port->width() / cell.CellWidth());
    QRgb ground = shot.pixel(origin.x() + port->width() - 2, origin.y() + port->height() - 2);
    int checked = 0;
    for (int i = first; i <= last; ++i) {
      int x = (i % columns) * cell.CellWidth(), y = (i / columns) * cell.CellHeight();
      if (y + cell.CellHeight() > port->height()) continue;  // cut by the bottom edge
      QRect thumb(origin.x() + x + (cell.CellWidth() - cell.ImageWidth()) / 2, origin.y() + y + 4,
                  cell.ImageWidth(), cell.ImageHeight());
      double drawn = Drawn(shot, thumb, ground);
      ++checked;
      Check(drawn > 0.9, "cell " + std::to_string(i) + " drawn (" + std::to_string(int(drawn * 100)) +
                             "% of its pixels differ from the background)");
    }
    Check(checked >= 8, "a page of cells was checked (" + std::to_string(checked) + ")");

    thumbs->DoubleClickItem(2);
    CImageWindowUI* viewer = thumbs->Viewer();
    Check(viewer != nullptr, "the viewer opened");
    if (viewer) {
      QWidget* vw = viewer->m_PaintManager.GetPaintDC();
      QImage view = tess_test::GrabWindow(vw);
      tess_test::SaveShot(view, out, "viewer");
      Check(Shows(view, pictures[2]), "the viewer shows the picture's own pixels");
    }
  }
  CSnapCenter::Destroy();
}

}  // namespace
