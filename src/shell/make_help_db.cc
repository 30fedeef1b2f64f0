// Writes the program's help database: a few PNG pages that tell, in short lines, how to reach
// each part of the program, packed into a snap database the way the gallery command packs a
// folder snap. The build runs it, so the help is our own. Pages and folders carry a fixed time,
// so the same build machine makes the same file at the same path every time.
// Usage: tess_make_help_db <output help.db>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "catalogue/map_container.h"
#include "catalogue/snap_centre.h"
#include "catalogue/snap_work.h"
#include "catalogue/virtual_path.h"
#include "imaging/canvas.h"
#include "platform/image/picture.h"
#include "platform/os/app_folders.h"
#include "platform/os/atomic_file.h"

namespace fs = std::filesystem;

namespace {

struct HelpPage {
  const char* file;  // below the help snap's root
  const char* title;
  std::vector<const char*> lines;
};

const std::vector<HelpPage>& Pages() {
  static const std::vector<HelpPage> pages = {
      {"01-welcome.png", "Welcome to Tessaryn",
       {"Tessaryn keeps catalogues of your pictures, called snaps.",
        "The tool bar of the main window leads everywhere:",
        "Snaps opens the snap tree on the left,",
        "Downloads opens the task panel at the bottom,",
        "Pictures... opens the picture menu, Find looks for a name.",
        "The chat indicator in the caption opens the chat room.",
        "These pages are the <Help> snap of the Databases group;",
        "open its folders for a page on each part."}},
      {"02-pictures/01-snaps.png", "Snaps and groups",
       {"Click Snaps (or hover it) to slide out the snap tree.",
        "Folders holds snaps of folder trees; Databases holds",
        "snap databases and archives.",
        "Right-click an item for its menu: new group or snap,",
        "import, rename, update, search, duplicates, galleries,",
        "reports, lock, hide and encrypt.",
        "Drop a folder from the file manager on the main window",
        "to make it a snap of the Folders group."}},
      {"02-pictures/02-thumbnails.png", "Thumbnails",
       {"Click a snap to page its pictures in the main view.",
        "The three size buttons on the tool bar resize the cells.",
        "Pictures... sorts, chooses, renames, copies, deletes",
        "and converts the pictures you chose.",
        "Type a name into Find to jump to the next match."}},
      {"02-pictures/03-viewer.png", "The viewer",
       {"Double-click a thumbnail to open it in the viewer.",
        "There you zoom, rotate and flip the picture.",
        "Slideshow steps through the pictures with transitions;",
        "the effects ripple or warp the picture under the mouse."}},
      {"03-downloads/01-tasks.png", "Download tasks",
       {"Click Downloads (or hover it) to slide up the bottom panel.",
        "Add a task from a certificate or from a URL rule;",
        "the LocalFolder certificate takes a folder of this machine.",
        "Start, pause, resume or stop the tasks from there.",
        "Its pages show the search log, the running downloads,",
        "the task queue and the download settings.",
        "A finished task's download folder becomes a snap."}},
      {"04-chat/01-room.png", "The chat room",
       {"Click the chat indicator in the caption.",
        "The chat needs chat.ini (mode 0600) in the data folder,",
        "naming the server and holding your key pair.",
        "Room and Server switch between the public room and",
        "the private talk with the server; a red new marks a pane",
        "that received something while it was hidden.",
        "Log opens the pane's log; a file dropped on the send box is sent."}},
      {"05-your-data.png", "Your data, and ending",
       {"Everything lives in Tessaryn in your documents folder:",
        "catalogues in vmgr, task entries and chat logs in histroy,",
        "downloads in Nevlora, the settings in setting.ini.",
        "The exit button, closing the window, SIGTERM and Ctrl-C",
        "all end the program the same way, saving what changed."}},
  };
  return pages;
}

constexpr int kWidth = 560;
constexpr int kHeight = 320;
constexpr int kMargin = 20;
constexpr int kTitleBand = 52;
constexpr int kTitleCell = 26;
constexpr int kLineCell = 17;
constexpr int kLineStep = 26;
constexpr uint32_t kPaper = 0xF6F3EC;
constexpr uint32_t kBand = 0x2F5D8A;
constexpr uint32_t kInk = 0x26282C;
constexpr uint32_t kFaint = 0x7A7F87;
// 2024-01-01 00:00:00 UTC: every page, folder and the snap's root carry it.
constexpr int64_t kFixedSeconds = 1704067200;

bool Fail(const std::string& what) {
  std::fprintf(stderr, "tess_make_help_db: %s\n", what.c_str());
  return false;
}

// One line left-aligned at (x, top): DrawText centres, so the rectangle is the line's width.
bool DrawLine(tess::Canvas& canvas, const char* text, int x, int top, int cell, bool bold,
              uint32_t colour) {
  const int width = tess::MeasureText(text, cell, bold);
  if (width < 0) return Fail("no font for the help pages (fonts-noto-cjk)");
  if (x + width > kWidth - kMargin) return Fail(std::string("a help line is too wide: ") + text);
  tess::Rect rect{x, top, x + width, top + cell + 6};
  return canvas.DrawText(text, rect, colour, cell, bold) >= 0;
}

bool DrawPage(const HelpPage& page, int number, int count, std::vector<uint8_t>* png) {
  tess::Canvas canvas(kWidth, kHeight);
  if (canvas.empty()) return Fail("no memory for a help page");
  canvas.FillRect({0, 0, kWidth, kHeight}, kPaper);
  canvas.FillRect({0, 0, kWidth, kTitleBand}, kBand);
  if (!DrawLine(canvas, page.title, kMargin, (kTitleBand - kTitleCell - 6) / 2, kTitleCell, true,
                0xFFFFFF))
    return false;
  int top = kTitleBand + 14;
  for (const char* line : page.lines) {
    if (!DrawLine(canvas, line, kMargin, top, kLineCell, false, kInk)) return false;
    top += kLineStep;
  }
  if (top > kHeight - 34) return Fail(std::string("too many lines on the help page ") + page.file);
  canvas.FillRect({kMargin, kHeight - 34, kWidth - kMargin, kHeight - 33}, kFaint);
  const std::string footer =
      "Tessaryn help, page " + std::to_string(number) + " of " + std::to_string(count);
  if (!DrawLine(canvas, footer.c_str(), kMargin, kHeight - 28, 13, false, kFaint)) return false;
  // FillRect leaves alpha 0: the page is opaque, so the alpha plane goes.
  tess::Picture picture;
  if (!picture.CreateFromArray(reinterpret_cast<const uint8_t*>(canvas.data()), kWidth, kHeight,
                               32, kWidth * 4, true))
    return Fail("a help page cannot become a picture");
  picture.AlphaDelete();
  if (!picture.Encode(tess::kPicturePng, *png)) return Fail("a help page cannot be encoded");
  return true;
}

bool SetFixedTime(const fs::path& path) {
  static const auto fixed = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(kFixedSeconds)));
  std::error_code ec;
  fs::last_write_time(path, fixed, ec);
  return !ec || Fail("cannot set the time of " + path.string() + ": " + ec.message());
}

// The pages as a folder tree. Every file and folder gets the fixed time once all are written
// (a folder's time changes whenever an entry is added to it).
bool WritePages(const fs::path& folder) {
  const auto& pages = Pages();
  std::error_code ec;
  for (size_t i = 0; i < pages.size(); ++i) {
    std::vector<uint8_t> png;
    if (!DrawPage(pages[i], static_cast<int>(i + 1), static_cast<int>(pages.size()), &png)) return false;
    const fs::path file = folder / pages[i].file;
    fs::create_directories(file.parent_path(), ec);
    if (!tess::WriteFileAtomic(file.string(), {reinterpret_cast<const char*>(png.data()), png.size()}))
      return Fail("cannot write " + file.string());
  }
  bool ok = SetFixedTime(folder);
  for (auto it = fs::recursive_directory_iterator(folder, ec); ok && !ec && it != fs::end(it); it.increment(ec))
    ok = SetFixedTime(it->path());
  return ok && (!ec || Fail("cannot list the pages: " + ec.message()));
}

bool RunQueuedJobs(CSnapCenter* centre) {
  bool ok = true;
  while (VNode* node = centre->NextWork()) ok = SnapWork_Run(centre, node) == 1 && ok;
  return ok;
}

// A folder snap of the pages, then a gallery of it at `db_path`, in a snap centre of its own
// over `data` (no text table: the groups carry their plain words).
bool PackPages(const fs::path& pages, const fs::path& data, const std::string& db_path) {
  UseDataFolder(data.string());
  CSnapCenter* centre = CSnapCenter::Instance();
  bool ok = centre->LoadAll() != nullptr;
  VNode* folders = ok ? centre->GroupNamed(SnapText("HDisk")) : nullptr;
  VNode* snap = folders ? centre->CreateSnap(pages.c_str(), "Help", folders) : nullptr;
  ok = snap && RunQueuedJobs(centre);
  VNode* gallery = ok ? centre->CreateGallery(nullptr, nullptr, snap, db_path.c_str(), 0) : nullptr;
  ok = gallery && RunQueuedJobs(centre);
  catalogue::ReleaseCachedSource(std::string(catalogue::kSnapDbPrefix) + db_path + ">");
  CSnapCenter::Destroy();
  MapList_Free();
  UseDataFolder("");
  return ok || Fail("the pages could not be packed into a snap database");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tess_make_help_db <output help.db>\n");
    return 2;
  }
  // The database is made at its own path, which its stored catalogue names; the pages and the
  // snap centre's files go into a work folder beside it.
  const std::string db_path = fs::absolute(argv[1]).string();
  std::string work_template = (fs::path(db_path).parent_path() / ".help-db-XXXXXX").string();
  if (!mkdtemp(work_template.data())) {
    std::perror("tess_make_help_db: work folder");
    return 1;
  }
  const fs::path work = work_template;
  std::error_code ec;
  fs::remove(db_path, ec);
  bool ok = WritePages(work / "pages") && PackPages(work / "pages", work / "data", db_path);
  if (!ok) fs::remove(db_path, ec);  // a half-made database would import as a broken help
  fs::remove_all(work, ec);
  return ok ? 0 : 1;
}
