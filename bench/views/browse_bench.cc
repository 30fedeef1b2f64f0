// Times the browsing views on real windows (Qt's offscreen platform):
//   browse_bench --make DIR N      writes N photographs of 6000 x 4000 (photo_NNN.jpg)
//   browse_bench --list DIR        the folder as a snap in the tree, its thumbnails in the list:
//                                  prints the cells of the first page, the milliseconds until
//                                  that page is drawn and until all cells were drawn (page by page),
//                                  then until the first page is drawn again at another thumbnail
//                                  size and after a visit of another snap
//   browse_bench --zoom JPEG PNG N the viewer over a folder of the two, N times: milliseconds to
//                                  open the JPEG, to draw its first wheel step and until its whole
//                                  picture replaced the reduced one, to step on to the PNG and draw
//                                  its first wheel step, and to step back to the JPEG; beside a
//                                  TurboJPEG / libpng decode of what each step shows
//   browse_bench --viewer FILE N   the viewer (1500 pixels wide, on a 1920 x 1440 screen) over the
//                                  file, N times: milliseconds from the open request to the first
//                                  painted frame, beside a TurboJPEG decode of the file at the
//                                  largest DCT scale whose picture still covers the shown size
#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/snap_centre.h"
#include "support/qt/ui_driver.h"
#include "support/temp_dir.h"
#include "platform/os/app_folders.h"
#include "views/browse_fixture.h"
#include "views/global_signals.h"
#include "views/image_window.h"

using namespace DuiLib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// A photograph-like picture: smooth light with some texture, so that it compresses as photos do.
void MakePhotos(const std::string& dir, int n) {
  fs::create_directories(dir);
  const int w = 6000, h = 4000;
  std::vector<unsigned char> bgr(size_t(w) * h * 3);
  tjhandle tj = tjInitCompress();
  for (int i = 0; i < n; ++i) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* p = &bgr[(size_t(y) * w + x) * 3];
        int t = ((x * 7 + y * 13 + i * 101) % 23);
        p[0] = (unsigned char)((x * 255 / w + t + i * 9) & 255);
        p[1] = (unsigned char)((y * 255 / h + t) & 255);
        p[2] = (unsigned char)(((x + y) * 255 / (w + h) + i * 31) & 255);
      }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, bgr.data(), w, 0, h, TJPF_BGR, &out, &size, TJSAMP_420, 90, 0);
    char name[64];
    std::snprintf(name, sizeof name, "/photo_%03d.jpg", i);
    std::ofstream(dir + name, std::ios::binary).write(reinterpret_cast<char*>(out), std::streamsize(size));
    tjFree(out);
  }
  tjDestroy(tj);
}

bool Idle(CSnapTree* tree) {
  CSnapCenter* centre = CSnapCenter::Instance();
  if (centre->QueuedWork() || tree->EventsPending()) return false;
  std::lock_guard<std::mutex> lock(centre->lock);
  return centre->held.empty();
}

struct Browser {
  explicit Browser(int width = 1000, int height = 700) : width(width), height(height) {}
  int width, height;
  browse_test::BrowseHost host{
      R"(<Window><HorizontalLayout><SnapTree name="SnapTree" width="240"/><ThumbList name="ThumbList"/></HorizontalLayout></Window>)",
      [](const std::string& tag) -> std::unique_ptr<CControlUI> {
        if (tag == "SnapTree") return std::make_unique<CSnapTree>();
        if (tag == "ThumbList") return std::make_unique<CThumbList>();
        return nullptr;
      }};
  CSnapTree* tree = nullptr;
  CThumbList* thumbs = nullptr;

  bool Open() {
    std::string error;
    if (!host.Build(width, height, &error)) return false;
    tree = static_cast<CSnapTree*>(host.m_PaintManager.FindControl("SnapTree"));
    thumbs = static_cast<CThumbList*>(host.m_PaintManager.FindControl("ThumbList"));
    tree->Init();
    thumbs->Init();
    host.ShowWindow(true, false);
    return QTest::qWaitFor([&] { return Idle(tree); }, 60000);
  }
  // Makes a snap of the folder; returns its item once built.
  CTreeItemUI* Snap(const std::string& folder) {
    VNode* group = CSnapCenter::Instance()->GroupNamed(SnapText("HDisk"));
    SigCreateSnap.emit(tree->ItemOf(group), folder.c_str());
    if (!QTest::qWaitFor([&] { return Idle(tree); }, 600000)) return nullptr;
    return tree->ItemOf(group)->GetChild(tree->ItemOf(group)->GetChildCount() - 1);
  }
  // Opens the window and shows the folder's snap in the list.
  bool ShowFolder(const std::string& folder) {
    if (!Open()) return false;
    CTreeItemUI* snap = Snap(folder);
    if (!snap) return false;
    tree->ClickItem(snap);
    return true;
  }
  bool PageDrawn() {
    int first = 0, last = -1;
    if (!thumbs->GetVisibleRange(&first, &last)) return false;
    for (int i = first; i <= last; ++i)
      if (!thumbs->IsCached(i)) return false;
    return true;
  }
};

int List(const std::string& dir) {
  tess_test::TempDir data;
  UseDataFolder(data.str());
  {
    Browser b;
    if (!b.Open()) return 1;
    CTreeItemUI* snap = b.Snap(dir);
    if (!snap) return 1;
    Clock::time_point start = Clock::now();
    b.tree->ClickItem(snap);
    if (!QTest::qWaitFor([&] { return b.PageDrawn(); }, 600000)) return 1;
    double first_ms = Ms(start);
    int first = 0, last = -1;
    b.thumbs->GetVisibleRange(&first, &last);
    QScrollBar* bar = static_cast<QAbstractScrollArea*>(b.thumbs->GetWidget())->verticalScrollBar();
    while (bar->value() < bar->maximum()) {
      bar->setValue(bar->value() + bar->pageStep());
      if (!QTest::qWaitFor([&] { return b.PageDrawn(); }, 600000)) return 1;
    }
    double all_ms = Ms(start);
    bar->setValue(0);
    if (!QTest::qWaitFor([&] { return b.PageDrawn(); }, 600000)) return 1;
    // Another thumbnail size, then another snap and back: the pictures are held, not decoded.
    start = Clock::now();
    SigThumbSizeMode.emit(1);
    if (!QTest::qWaitFor([&] { return b.PageDrawn(); }, 600000)) return 1;
    double switch_ms = Ms(start);
    tess_test::TempDir elsewhere;
    const fs::path one = *fs::directory_iterator(dir);
    fs::copy_file(one, elsewhere.path() / one.filename());
    CTreeItemUI* other = b.Snap(elsewhere.str());
    if (!other) return 1;
    b.tree->ClickItem(other);
    SigThumbSizeMode.emit(0);
    start = Clock::now();
    b.tree->ClickItem(snap);
    if (!QTest::qWaitFor([&] { return b.PageDrawn(); }, 600000)) return 1;
    double revisit_ms = Ms(start);
    std::printf("cells %d first_page %d first_ms %.1f all_ms %.1f switch_ms %.1f revisit_ms %.1f\n",
                b.thumbs->GetItemCount(), last - first + 1, first_ms, all_ms, switch_ms, revisit_ms);
  }
  CSnapCenter::Destroy();
  return 0;
}

// TurboJPEG's scale (num / denom, at most 1) whose picture is the smallest that still covers
// the size a width x height picture is shown at in the box.
void CoveringScale(int width, int height, int box_w, int box_h, int& num, int& denom) {
  double fit = std::min({1.0, double(box_w) / width, double(box_h) / height});
  int need_w = int(width * fit), need_h = int(height * fit);
  num = denom = 1;
  int n = 0;
  const tjscalingfactor* f = tjGetScalingFactors(&n);
  for (int i = 0; i < n; ++i) {
    if (f[i].num > f[i].denom || double(f[i].num) / f[i].denom >= double(num) / denom) continue;
    if (TJSCALED(width, f[i]) >= need_w && TJSCALED(height, f[i]) >= need_h) num = f[i].num, denom = f[i].denom;
  }
}

// TurboJPEG alone: reads the file and decodes it at the scale that covers the shown size;
// the milliseconds it took.
double PlainDecode(tjhandle tj, const std::string& file, int shown_w, int shown_h, int& num, int& denom) {
  Clock::time_point start = Clock::now();
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int w = 0, h = 0, sub = 0, space = 0;
  tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &space);
  CoveringScale(w, h, shown_w, shown_h, num, denom);
  tjscalingfactor f{num, denom};
  int scaled_w = TJSCALED(w, f), scaled_h = TJSCALED(h, f);
  std::vector<unsigned char> bgr(size_t(scaled_w) * scaled_h * 3);
  tjDecompress2(tj, bytes.data(), bytes.size(), bgr.data(), scaled_w, 0, scaled_h, TJPF_BGR, TJFLAG_BOTTOMUP);
  return Ms(start);
}

// libpng alone: reads the file and decodes it whole into BGR rows; the milliseconds it took.
double PlainPng(const std::string& file) {
  Clock::time_point start = Clock::now();
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    image.format = PNG_FORMAT_BGR;
    std::vector<unsigned char> bgr(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, bgr.data(), 0, nullptr);
  }
  png_image_free(&image);
  return Ms(start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One wheel step forward over the middle of the viewer's picture, drawn.
void WheelAndDraw(CImageWindowUI* viewer) {
  QWidget* area = viewer->Picture()->GetWidget();
  const QPointF at(area->width() / 2.0, area->height() / 2.0);
  QWheelEvent turn(at, area->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
  QApplication::sendEvent(area, &turn);
  area->grab();  // paints now, exposed or not
}

int Zoom(const std::string& jpeg, const std::string& png, int n) {
  tess_test::TempDir data;
  UseDataFolder(data.str());
  tess_test::TempDir pictures;
  fs::copy_file(jpeg, pictures.path() / "a.jpg");
  fs::copy_file(png, pictures.path() / "b.png");
  struct Row {
    const char* what;
    std::vector<double> ours, plain;
  } rows[] = {{"jpeg open"}, {"jpeg first zoom"}, {"jpeg whole in place"}, {"next: png open"},
              {"png first zoom"}, {"back: jpeg open"}};
  int shown_w = 0, shown_h = 0, num = 1, denom = 1, zoom_num = 1, zoom_denom = 1, whole_w = 0, whole_h = 0;
  float zoom_scale = 0;
  tjhandle tj = tjInitDecompress();
  {
    Browser b(240 + 1300, 1160);  // a viewer 1500 wide, as in Viewer below
    if (!b.ShowFolder(pictures.str())) return 1;
    for (int i = 0; i < n; ++i) {
      Clock::time_point start = Clock::now();
      b.thumbs->DoubleClickItem(0);
      CImageWindowUI* viewer = b.thumbs->Viewer();
      if (!viewer) return 1;
      QWidget* area = viewer->Picture()->GetWidget();
      area->grab();  // paints now, exposed or not
      rows[0].ours.push_back(Ms(start));
      shown_w = area->width();
      shown_h = area->height();
      start = Clock::now();
      WheelAndDraw(viewer);
      rows[1].ours.push_back(Ms(start));
      zoom_scale = viewer->View().scale;
      if (!QTest::qWaitFor([&] { return !viewer->View().shown_reduced; }, 60000)) return 1;
      area->grab();  // paints now, exposed or not
      rows[2].ours.push_back(Ms(start));
      whole_w = viewer->View().picture->Width();
      whole_h = viewer->View().picture->Height();
      start = Clock::now();
      viewer->Press("next");
      area->grab();  // paints now, exposed or not
      rows[3].ours.push_back(Ms(start));
      start = Clock::now();
      WheelAndDraw(viewer);
      rows[4].ours.push_back(Ms(start));
      start = Clock::now();
      viewer->Press("prev");
      area->grab();  // paints now, exposed or not
      rows[5].ours.push_back(Ms(start));
      viewer->Press("next");  // so that the next round opens the JPEG anew, not from the viewer's cache
      viewer->Press("closeXbtn");

      rows[0].plain.push_back(PlainDecode(tj, jpeg, shown_w, shown_h, num, denom));
      // What the first step shows: the picture at the zoomed scale.
      const int zoom_w = int(whole_w * zoom_scale) + 1, zoom_h = int(whole_h * zoom_scale) + 1;
      rows[1].plain.push_back(PlainDecode(tj, jpeg, zoom_w, zoom_h, zoom_num, zoom_denom));
      rows[2].plain.push_back(PlainDecode(tj, jpeg, 1 << 16, 1 << 16, zoom_num, zoom_denom));
      rows[3].plain.push_back(PlainPng(png));
      rows[4].plain.push_back(0);
      rows[5].plain.push_back(PlainDecode(tj, jpeg, shown_w, shown_h, num, denom));
    }
  }
  CSnapCenter::Destroy();
  tjDestroy(tj);
  std::printf("viewer %dx%d, median of %d (JPEG shown at %d/%d, first zoom %.0f%%):\n", shown_w, shown_h, n, num,
              denom, zoom_scale * 100);
  for (const Row& r : rows) {
    const double ours = Median(r.ours), plain = Median(r.plain);
    if (plain > 0)
      std::printf("  %-20s ours %8.1f ms   plain decode %8.1f ms   ratio %.2f\n", r.what, ours, plain, ours / plain);
    else
      std::printf("  %-20s ours %8.1f ms\n", r.what, ours);
  }
  return 0;
}

int Viewer(const std::string& file, int n) {
  tess_test::TempDir data;
  UseDataFolder(data.str());
  fs::path folder = fs::path(file).parent_path();
  std::vector<double> ours, plain;
  int decoded_w = 0, shown_w = 0, shown_h = 0, scale_num = 1, scale_denom = 1;
  tjhandle tj = tjInitDecompress();
  {
    // The viewer takes the list's rectangle widened by 100 pixels on each side: a list of 1300
    // gives a viewer 1500 wide, all of it picture once the stepping buttons at its sides hide.
    Browser b(240 + 1300, 1160);
    if (!b.ShowFolder(folder.string())) return 1;
    for (int i = 0; i < n; ++i) {
      // Another picture each time, so that the viewer's cache of the last picture does not count.
      int index = i % std::max(1, b.thumbs->GetItemCount());
      Clock::time_point start = Clock::now();
      b.thumbs->DoubleClickItem(index);
      CImageWindowUI* viewer = b.thumbs->Viewer();
      if (!viewer) return 1;
      viewer->Picture()->GetWidget()->grab();  // the first painted frame
      ours.push_back(Ms(start));
      decoded_w = viewer->View().picture ? viewer->View().picture->Width() : 0;
      shown_w = viewer->Picture()->GetWidget()->width();
      shown_h = viewer->Picture()->GetWidget()->height();
      const std::string opened = viewer->View().last_shown_path;
      viewer->Press("closeXbtn");
      // The same picture right after, so that both sides meet the same load on the machine.
      plain.push_back(PlainDecode(tj, opened, shown_w, shown_h, scale_num, scale_denom));
    }
  }
  CSnapCenter::Destroy();
  tjDestroy(tj);
  std::sort(ours.begin(), ours.end());
  std::sort(plain.begin(), plain.end());
  std::printf("shown %dx%d viewer_ms %.1f decoded_width %d turbojpeg_ms %.1f at %d/%d ratio %.2f\n", shown_w,
              shown_h, ours[ours.size() / 2], decoded_w, plain[plain.size() / 2], scale_num, scale_denom,
              ours[ours.size() / 2] / plain[plain.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--make") {
    MakePhotos(argv[2], std::atoi(argv[3]));
    return 0;
  }
  // Offscreen's own screen is 800 x 600, which would cut the viewer down to it.
  tess_test::TempDir screen;
  const std::string config = screen.str() + "/screen.json";
  std::ofstream(config) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1440}]})";
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str());
  QApplication app(argc, argv);
  if (!tess_test::LoadBuiltSkin()) {
    std::fprintf(stderr, "default.res is missing beside the program\n");
    return 2;
  }
  if (argc >= 3 && std::string(argv[1]) == "--list") return List(argv[2]);
  if (argc >= 4 && std::string(argv[1]) == "--viewer") return Viewer(argv[2], std::atoi(argv[3]));
  if (argc >= 5 && std::string(argv[1]) == "--zoom") return Zoom(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: browse_bench --make DIR N | --list DIR | --viewer FILE N | --zoom JPEG PNG N\n");
  return 2;
}
