#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/io_controller.h"
#include "store/mem_filler.h"
#include "store/mem_logger.h"
#include "store/naming_journal.h"
#include "store/save_name.h"
#include "support/file_size_cap.h"
#include "support/io_shim/io_shim.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

// Records the stored-file notices with a copy of the path, and the finished downloads with
// their URL, as the engine's loop does.
class RecordingSink : public qorMessager {
 public:
  struct Notice {
    uint32_t code;
    std::string path;
    uint64_t bytes;
  };
  struct Kept {
    std::string url;
    int error;
    bool named;            // the file lay under its name when the notice came
    size_t calls_seen;     // the calls `watch` had recorded by then
  };
  int handlemessage(uint32_t code, MsgParam p1, MsgParam p2) override {
    std::lock_guard<std::mutex> g(m_);
    const char* text = reinterpret_cast<const char*>(p1);
    if (code == _DOWNLOAD_KEPT) {
      kept.push_back({text, static_cast<int>(p2), !notices.empty() && fs::exists(notices.back().path),
                      watch ? watch->calls().size() : 0});
      return 0;
    }
    notices.push_back({code, std::string(text, strnlen(text, 256)), p2});
    return 0;
  }
  int sendmessage(uint32_t, MsgParam, MsgParam) override { return 0; }
  int postmessage(uint32_t, MsgParam, MsgParam) override { return 0; }
  size_t KeptCount() {
    std::lock_guard<std::mutex> g(m_);
    return kept.size();
  }
  std::vector<Notice> notices;
  std::vector<Kept> kept;
  const tess_test::io_shim::Watch* watch = nullptr;

 private:
  std::mutex m_;
};

class Writers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qorIOController::instance()->setup(&sink_));
    filler_ = qorIOController::instance()->filler();
    logger_ = qorIOController::instance()->logger();
    download_ = (dir_.path() / "Nevlora" / "site").string();
  }
  void TearDown() override { qorIOController::instance()->release(); }

  // Downloads one file the way a download job does, then waits, as the loop's flush does,
  // until the file has its name; returns the path or "" when refused.
  std::string Download(const std::string& url, const std::string& bytes, bool* stored) {
    std::string name, folder;
    if (!MakeSaveName(url.c_str(), name, folder)) return "";
    std::string path = folder + "/" + name;
    int slot = filler_->openDownload(path.c_str(), url.c_str());
    if (slot < 0) return "";
    int n = filler_->write(bytes.data(), static_cast<uint32_t>(bytes.size()), slot);
    *stored = n == static_cast<int>(bytes.size()) && filler_->close(slot);
    filler_->flush();
    return path;
  }

  tess_test::TempDir dir_;
  RecordingSink sink_;
  std::shared_ptr<qorMemFiller> filler_;
  std::shared_ptr<qorMemLogger> logger_;
  std::string download_;
};

TEST_F(Writers, CapacityPicksTheFirstFreeSubFolderNumber) {
  EXPECT_EQ(filler_->folder(), "");
  struct Case {
    std::vector<std::string> existing;
    std::string chosen;
  } cases[] = {{{}, "1"}, {{"1", "2"}, "3"}, {{"3", "4"}, "5"}, {{"abc"}, "2"}};
  int run = 0;
  for (const Case& c : cases) {
    std::string folder = (dir_.path() / ("case" + std::to_string(run++))).string();
    for (const std::string& sub : c.existing) fs::create_directories(fs::path(folder) / sub);
    ASSERT_TRUE(filler_->capacity(folder.c_str(), 100, true));
    EXPECT_TRUE(fs::is_directory(fs::path(folder) / c.chosen));
    EXPECT_EQ(filler_->folder(), folder);
    std::string name, save_folder;
    MakeSaveName("a.jpg", name, save_folder);
    EXPECT_EQ(save_folder, folder + "/" + c.chosen);
  }
  // A download folder that cannot be made.
  std::string file = dir_.Write("plain", "x").string();
  EXPECT_FALSE(filler_->capacity((file + "/sub").c_str(), 100, true));
}

TEST_F(Writers, StoredDownloadIsReportedOnceAndRemovedOneNever) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  bool stored = false;
  std::string path = Download("http://h.test/p/a.jpg", std::string(9000, 'j'), &stored);
  EXPECT_TRUE(stored);
  EXPECT_EQ(tess_test::TempDir::Read(path), std::string(9000, 'j'));
  ASSERT_EQ(sink_.notices.size(), 1u);
  EXPECT_EQ(sink_.notices[0].code, _DUMP_FILE);
  EXPECT_EQ(sink_.notices[0].path, path);
  EXPECT_EQ(sink_.notices[0].bytes, 9000u);

  std::string name, folder;
  MakeSaveName("http://h.test/b.png", name, folder);
  std::string removed = folder + "/" + name;
  int slot = filler_->open(removed.c_str());
  filler_->write("partial", 7, slot);
  filler_->remove(slot);
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(sink_.notices.size(), 1u);
  EXPECT_EQ(filler_->filesStored(), 1);
}

TEST_F(Writers, FullSubFolderRollsOverToTheNextNumber) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 2, true));
  bool stored = false;
  std::string first = Download("http://h/1.jpg", "one", &stored);
  std::string second = Download("http://h/2.jpg", "two", &stored);
  std::string third = Download("http://h/3.jpg", "three", &stored);
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(download_) / "1");
  EXPECT_EQ(fs::path(second).parent_path(), fs::path(download_) / "1");
  EXPECT_EQ(fs::path(third).parent_path(), fs::path(download_) / "2");
  EXPECT_EQ(filler_->folder(), download_);
}

TEST_F(Writers, CacheLogReachesDiskEveryTenWritesAndIsNoDownload) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  std::string log = (dir_.path() / "datacache").string();
  int slot = logger_->open(log.c_str());
  ASSERT_GE(slot, 0);
  for (int i = 0; i < 10; ++i) logger_->write("0123456789", 10, slot);
  EXPECT_EQ(tess_test::TempDir::Read(log).size(), 100u);
  logger_->write("eleventh..", 10, slot);
  EXPECT_EQ(tess_test::TempDir::Read(log).size(), 100u);
  for (int i = 0; i < 9; ++i) logger_->write("0123456789", 10, slot);
  EXPECT_EQ(tess_test::TempDir::Read(log).size(), 200u);
  logger_->write("tail", 4, slot);
  EXPECT_TRUE(logger_->close(slot));
  EXPECT_EQ(tess_test::TempDir::Read(log).size(), 204u);
  // Reopened later, the log is appended to.
  slot = logger_->open(log.c_str());
  logger_->write("more", 4, slot);
  qorIOController::instance()->release();
  EXPECT_EQ(tess_test::TempDir::Read(log).size(), 208u);
  EXPECT_TRUE(sink_.notices.empty());
}

// When the store dumps a log by itself (a collection for another file does), the log's ten
// writes are counted afresh from there.
TEST_F(Writers, ACacheLogDumpedByTheStoreCountsItsTenWritesAfresh) {
  auto store = std::make_shared<qorMemFile>();
  qorMemLogger logger(store);
  const std::string log = (dir_.path() / "hrefcache").string();
  const int slot = logger.open(log.c_str());
  ASSERT_GE(slot, 0);
  for (int i = 0; i < 5; ++i) logger.write("0123456789", 10, slot);
  ASSERT_GE(store->flush(slot), 0);
  EXPECT_EQ(tess_test::TempDir::Read(log).size(), 50u);
  for (int i = 0; i < 9; ++i) logger.write("0123456789", 10, slot);
  EXPECT_EQ(tess_test::TempDir::Read(log).size(), 50u);
  logger.write("0123456789", 10, slot);
  EXPECT_EQ(tess_test::TempDir::Read(log).size(), 150u);
  EXPECT_TRUE(logger.close(slot));
}

TEST_F(Writers, CacheLogThatCannotBeWrittenFailsItsClose) {
  std::string missing = (dir_.path() / "no-folder" / "hrefcache").string();
  int slot = logger_->open(missing.c_str());
  ASSERT_GE(slot, 0);
  logger_->write("http://h/", 9, slot);
  EXPECT_FALSE(logger_->close(slot));
  EXPECT_EQ(logger_->status(slot), 2);  // its bytes wait in the store for a later dump
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Writers, NothingIsDownloadedBeforeADownloadFolderIsSet) {
  const std::string anywhere = (dir_.path() / "anywhere.jpg").string();
  EXPECT_EQ(filler_->open(anywhere.c_str()), -1);
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  EXPECT_EQ(filler_->open(anywhere.c_str()), -1);
  const std::string inside = download_ + "/1/a.jpg";
  EXPECT_GE(filler_->open(inside.c_str()), 0);
}

// When the store finishes a download's slot by itself, the writer forgets it, so a cache log
// that gets the same slot next is not taken for a download; a file the store named that way
// is no stored download, since the committer alone names downloads.
TEST_F(Writers, ASlotTheStoreFinishedIsNoLongerTheDownloadWritersOwn) {
  auto store = std::make_shared<qorMemFile>();
  qorMemFiller filler(store);
  qorMemLogger logger(store);
  filler.setSink(&sink_);
  ASSERT_TRUE(filler.capacity(download_.c_str(), 100, true));
  const std::string path = download_ + "/1/a.jpg";
  const int slot = filler.open(path.c_str());
  ASSERT_GE(slot, 0);
  filler.write("jpeg", 4, slot);
  ASSERT_TRUE(store->close(slot));
  ASSERT_GT(store->flush(slot), 0);

  const std::string log = (dir_.path() / "hrefcache").string();
  ASSERT_EQ(logger.open(log.c_str()), slot);
  logger.write("http://h/\n", 10, slot);
  EXPECT_TRUE(logger.close(slot));
  EXPECT_FALSE(filler.close(slot));
  EXPECT_EQ(filler.filesStored(), 0);
  EXPECT_TRUE(sink_.notices.empty());
  EXPECT_TRUE(sink_.kept.empty());
}

// The temp files of the store in `folder`.
size_t TempFilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().starts_with(".tess-");
  return n;
}

TEST_F(Writers, FailedDownloadsAreRemovedNeverReportedAndSayWhy) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  std::string sub = download_ + "/1";
  ASSERT_EQ(symlink("/dev/full", (sub + "/linked.jpg").c_str()), 0);
  fs::create_directories(sub + "/taken.jpg");  // a folder where the file should go

  struct Case {
    std::string name;
    size_t bytes;
    rlim_t cap;  // the largest file this process may write (the disk fills up); 0: none
    int error;
  } cases[] = {
      {sub + "/full.jpg", 5000, 2000, EFBIG},
      {sub + "/big.jpg", 9 << 20, 1 << 20, EFBIG},  // more than the store holds: an early dump fails, writes fall short
      {sub + "/linked.jpg", 100, 0, EEXIST},        // a name taken is never written through or replaced
      {sub + "/taken.jpg", 100, 0, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<tess_test::FileSizeCap> cap;
    if (c.cap) cap.emplace(c.cap);
    int slot = filler_->open(c.name.c_str());
    ASSERT_GE(slot, 0);
    std::string bytes(c.bytes, 'x');
    filler_->write(bytes.data(), static_cast<uint32_t>(bytes.size()), slot);
    int error = 0;
    EXPECT_FALSE(filler_->close(slot, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(filler_->status(slot), 0);
    EXPECT_EQ(TempFilesIn(sub), 0u);
  }
  EXPECT_TRUE(sink_.notices.empty());
  EXPECT_EQ(filler_->filesStored(), 0);
  EXPECT_FALSE(fs::exists(sub + "/full.jpg"));
  EXPECT_TRUE(fs::is_symlink(sub + "/linked.jpg"));

  // Names that would leave the download folder, or not fit the notice, are refused.
  for (const std::string& bad : {sub + "/../../../escape.jpg", dir_.str() + "/outside.jpg",
                                 std::string("/etc/x.jpg"), sub + "/" + std::string(300, 'n')})
    EXPECT_EQ(filler_->open(bad.c_str()), -1) << bad;
}

// Bytes that the store could not take (its memory held by a log it cannot write) would leave
// the file cut short: the file is not stored, and the close tells no disk failure, for there
// was none.
TEST_F(Writers, ADownloadWhoseWritesFellShortIsNotStored) {
  auto store = std::make_shared<qorMemFile>(64 * 1024);
  qorMemFiller filler(store);
  qorMemLogger logger(store);
  ASSERT_TRUE(filler.capacity(download_.c_str(), 100, true));
  const std::string path = download_ + "/1/a.jpg";
  const int slot = filler.open(path.c_str());
  ASSERT_GE(slot, 0);
  const int log = logger.open((dir_.path() / "removed" / "hrefcache").c_str());
  const std::string page(4000, 'p');
  while (logger.write(page.data(), static_cast<uint32_t>(page.size()), log) == static_cast<int>(page.size())) {
  }
  const std::string bytes(20000, 'j');
  EXPECT_LT(filler.write(bytes.data(), static_cast<uint32_t>(bytes.size()), slot), 20000);
  int error = -1;
  EXPECT_FALSE(filler.close(slot, &error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(TempFilesIn(download_ + "/1"), 0u);
  EXPECT_EQ(filler.filesStored(), 0);
  logger.remove(log);
}

// What a kill leaves (the temp files of downloads cut short) goes when the next task starts on
// the folder; the pictures and any other file stay.
TEST_F(Writers, ATaskStartingOnAFolderRemovesTheTempFilesAKillLeft) {
  for (const char* name : {"1/.tess-Ab12Cd", "1/0001.jpg", "2/.tess-zz99ZZ", "2/.hidden", "2/.tess-long-name"})
    dir_.Write("Nevlora/site/" + std::string(name), "bytes");
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(download_))
    if (e.is_regular_file()) left.push_back(fs::relative(e.path(), download_).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1/0001.jpg", "2/.hidden", "2/.tess-long-name"}));
}

// A folder removed while the task runs is made again: the next file is stored in it.
TEST_F(Writers, ARemovedDownloadFolderIsMadeAgain) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  fs::remove_all(download_);
  bool stored = false;
  const std::string path = Download("http://h.test/a.jpg", "after", &stored);
  EXPECT_TRUE(stored);
  EXPECT_EQ(tess_test::TempDir::Read(path), "after");
}

TEST_F(Writers, ANameOf255CharactersIsStoredWholeAndOneOf256IsRefused) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  const std::string sub = download_ + "/1/";
  ASSERT_LT(sub.size() + 200, 255u);
  const std::string longest = sub + std::string(255 - sub.size(), 'n');
  EXPECT_EQ(filler_->open((longest + "n").c_str()), -1);
  const int slot = filler_->open(longest.c_str());
  ASSERT_GE(slot, 0);
  EXPECT_EQ(filler_->write("data", 4, slot), 4);
  EXPECT_TRUE(filler_->close(slot));
  filler_->flush();
  EXPECT_EQ(tess_test::TempDir::Read(longest), "data");
  ASSERT_EQ(sink_.notices.size(), 1u);
  EXPECT_EQ(sink_.notices[0].path, longest);
}

TEST_F(Writers, ReleaseRemovesUnfinishedDownloadsAndLaterCallsFail) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  std::string name, folder;
  MakeSaveName("http://h/unfinished.jpg", name, folder);
  std::string path = folder + "/" + name;
  int slot = filler_->open(path.c_str());
  std::string bytes(20000, 'u');
  filler_->write(bytes.data(), 20000, slot);
  qorIOController::instance()->flush();  // only closed files are written by a flush
  EXPECT_FALSE(fs::exists(path));
  qorIOController::instance()->release();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(sink_.notices.empty());
  // A job that still holds the writer gets refusals, not freed memory.
  EXPECT_EQ(filler_->open((folder + "/late.jpg").c_str()), -1);
  EXPECT_EQ(filler_->write("x", 1, slot), 0);
  EXPECT_FALSE(filler_->close(slot));
  EXPECT_EQ(qorIOController::instance()->filler(), nullptr);
}

// A close writes its file to disk with the locks let go: while one download is held on its
// way to disk, another is stored from start to end, and the held one is stored when it gets
// through.
TEST_F(Writers, AFileOnItsWayToDiskHoldsUpNoOtherDownload) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  tess_test::io_shim::Watch watch(download_);
  watch.HoldNext();
  const std::string bytes(1 << 20, 's');
  bool slow_stored = false;
  std::string slow_path;
  std::thread slow([&] { slow_path = Download("http://h.test/slow.jpg", bytes, &slow_stored); });
  ASSERT_TRUE(tess_test::WaitUntil([&] { return watch.Held(); }));
  bool io_free = qorIOLock::lock().try_lock();
  if (io_free) qorIOLock::lock().unlock();
  bool stored = false;
  std::string other;
  if (io_free) other = Download("http://h.test/other.jpg", "other", &stored);
  const int stored_while_held = filler_->filesStored();
  watch.Release();
  slow.join();
  EXPECT_TRUE(io_free);
  EXPECT_TRUE(stored);
  EXPECT_EQ(stored_while_held, 1);
  EXPECT_EQ(tess_test::TempDir::Read(other), "other");
  EXPECT_TRUE(slow_stored);
  EXPECT_TRUE(tess_test::TempDir::Read(slow_path) == bytes);
  ASSERT_EQ(sink_.notices.size(), 2u);
  EXPECT_EQ(sink_.notices[0].path, other);
  EXPECT_EQ(sink_.notices[1].path, slow_path);
  EXPECT_EQ(sink_.notices[1].bytes, bytes.size());
}

// A download's close hands its written file to the committer and returns; the file takes its
// name only once its own data is synced, the files that queued up meanwhile share one folder
// sync, each batch is noted in the journal before its renames, and each file is reported with
// its URL once its folder's sync has made its name durable.
TEST_F(Writers, DownloadsTakeTheirNamesAfterTheirDataInBatches) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  const std::string journal = download_ + "/journal";
  ASSERT_TRUE(filler_->startJournal(journal));
  tess_test::io_shim::Watch watch(download_);
  sink_.watch = &watch;
  watch.HoldNext("fdatasync");
  std::vector<std::string> paths;
  auto close_one = [&](int i) {
    std::string name, folder, url = "http://h.test/" + std::to_string(i) + ".jpg";
    MakeSaveName(url.c_str(), name, folder);
    paths.push_back(folder + "/" + name);
    int slot = filler_->openDownload(paths.back().c_str(), url.c_str());
    filler_->write(url.data(), static_cast<uint32_t>(url.size()), slot);
    EXPECT_TRUE(filler_->close(slot));
  };
  close_one(0);
  ASSERT_TRUE(tess_test::WaitUntil([&] { return watch.Held(); }));
  for (int i = 1; i < 5; ++i) close_one(i);  // each returns while the first batch is held
  EXPECT_FALSE(fs::exists(paths[0]));
  watch.Release();
  filler_->flush();

  std::vector<std::string> order;
  const std::vector<tess_test::io_shim::Call> calls = watch.calls();
  for (const auto& c : calls) {
    if (c.op == "fsync" && c.path == download_ + "/1") order.push_back("folder");
    if (c.op == "write" && c.path == journal) order.push_back("journal");
    if (c.op == "syncfs") ADD_FAILURE() << "a sync of the whole file system";
    if (c.op != "rename") continue;
    const auto target = std::find(paths.begin(), paths.end(), c.to);
    ASSERT_NE(target, paths.end()) << c.to;
    // Between its last write and its rename, its data reached the disk through its own sync.
    const auto renamed = calls.begin() + (&c - calls.data());
    const auto written = std::find_if(std::make_reverse_iterator(renamed), calls.rend(), [&](const auto& f) {
      return f.op == "writev" && f.path == c.path;
    });
    ASSERT_NE(written, calls.rend()) << c.to;
    EXPECT_TRUE(std::any_of(written.base(), renamed, [&](const auto& f) {
      return f.op == "fdatasync" && f.path == c.path;
    })) << "renamed before its data was synced: " << c.to;
    order.push_back("rename");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"journal", "rename", "folder", "journal", "rename", "rename", "rename",
                                             "rename", "folder"}));
  ASSERT_EQ(sink_.kept.size(), 5u);
  auto folder_syncs_before = [&](size_t end) {
    return std::count_if(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(end),
                         [&](const auto& c) { return c.op == "fsync" && c.path == download_ + "/1"; });
  };
  const std::vector<NamingRecord> noted = ReadNamingJournal(journal);
  ASSERT_EQ(noted.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(folder_syncs_before(sink_.kept[i].calls_seen), i == 0 ? 1 : 2);
    EXPECT_EQ(tess_test::TempDir::Read(paths[i]), "http://h.test/" + std::to_string(i) + ".jpg");
    EXPECT_EQ(sink_.kept[i].url, "http://h.test/" + std::to_string(i) + ".jpg");
    EXPECT_EQ(sink_.kept[i].error, 0);
    EXPECT_TRUE(sink_.kept[i].named);
    EXPECT_EQ(sink_.notices[i].path, paths[i]);
    EXPECT_EQ(noted[i].path, paths[i]);
    EXPECT_EQ(noted[i].origin, sink_.kept[i].url);
  }
  EXPECT_EQ(filler_->filesStored(), 5);
  filler_->endJournal();
  EXPECT_FALSE(fs::exists(journal));
  sink_.watch = nullptr;
}

// A sync that fails leaves no file under a name that would not survive a power loss: a file
// whose data did not sync never takes its name, and the files of a folder whose sync failed
// give theirs up again; each says why, and the rest of the batch is stored.
TEST_F(Writers, AFailedSyncNamesNothingItDidNotMakeDurable) {
  struct Case {
    const char* what;
    const char* op;
    bool one_file;  // the sync of the first file only, else that of the sub-folder
    int stored;
  };
  for (const Case& c : {Case{"data", "fdatasync", true, 1}, Case{"folder", "fsync", false, 0}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(qorIOController::instance()->setup(&sink_));
    filler_ = qorIOController::instance()->filler();
    sink_.kept.clear();
    sink_.notices.clear();
    fs::remove_all(download_);
    ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
    tess_test::io_shim::Watch watch(download_);
    watch.HoldNext("fdatasync");
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
      std::string name, folder, url = "http://h.test/" + std::string(c.what) + std::to_string(i) + ".jpg";
      MakeSaveName(url.c_str(), name, folder);
      paths.push_back(folder + "/" + name);
      int slot = filler_->openDownload(paths.back().c_str(), url.c_str());
      filler_->write(url.data(), static_cast<uint32_t>(url.size()), slot);
      EXPECT_TRUE(filler_->close(slot));
      // The first file waits in its sync until the other two queued up behind it.
      if (i == 0) ASSERT_TRUE(tess_test::WaitUntil([&] { return watch.Held(); }));
    }
    const std::string sub = fs::path(paths[0]).parent_path().string();
    // The held batch is the first file alone; the next one carries the other two, and is held
    // at its first sync until the fault is armed.
    watch.Release();
    watch.HoldNext("fdatasync");
    ASSERT_TRUE(tess_test::WaitUntil([&] { return sink_.KeptCount() == 1 && watch.Held(); }));
    watch.FailNext(c.op, EIO, c.one_file ? std::string() : sub);
    watch.Release();
    filler_->flush();
    ASSERT_EQ(sink_.kept.size(), 3u);
    int stored = 0;
    for (size_t i = 1; i < 3; ++i) {
      SCOPED_TRACE(i);
      const bool named = fs::exists(paths[i]);
      stored += named;
      EXPECT_EQ(sink_.kept[i].error, named ? 0 : EIO);
    }
    EXPECT_EQ(stored, c.stored);
    EXPECT_TRUE(fs::exists(paths[0]));
    EXPECT_EQ(sink_.kept[0].error, 0);
    EXPECT_EQ(filler_->filesStored(), 1 + c.stored);
    EXPECT_EQ(sink_.notices.size(), static_cast<size_t>(1 + c.stored));
    EXPECT_EQ(TempFilesIn(sub), 0u);
    qorIOController::instance()->release();
  }
}

// A file that takes a download's name while the download waits for it is left as it is; the
// download is reported as not kept, and nothing of it stays behind.
TEST_F(Writers, ANameTakenWhileADownloadWaitsForItIsLeftAlone) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 100, true));
  tess_test::io_shim::Watch watch(download_);
  watch.HoldNext("fdatasync");
  std::string name, folder;
  MakeSaveName("http://h.test/a.jpg", name, folder);
  const std::string path = folder + "/" + name;
  int slot = filler_->openDownload(path.c_str(), "http://h.test/a.jpg");
  filler_->write("download", 8, slot);
  EXPECT_TRUE(filler_->close(slot));
  ASSERT_TRUE(tess_test::WaitUntil([&] { return watch.Held(); }));
  dir_.Write(fs::relative(path, dir_.path()).string(), "the user's");
  watch.Release();
  filler_->flush();
  EXPECT_EQ(tess_test::TempDir::Read(path), "the user's");
  ASSERT_EQ(sink_.kept.size(), 1u);
  EXPECT_EQ(sink_.kept[0].url, "http://h.test/a.jpg");
  EXPECT_EQ(sink_.kept[0].error, EEXIST);
  EXPECT_TRUE(sink_.notices.empty());
  EXPECT_EQ(TempFilesIn(folder), 0u);
  EXPECT_EQ(filler_->filesStored(), 0);
}

TEST_F(Writers, ManyThreadsStoreEveryFileOnce) {
  ASSERT_TRUE(filler_->capacity(download_.c_str(), 20, true));
  constexpr int kThreads = 8, kFiles = 40;
  std::vector<std::vector<std::string>> paths(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      NextJobSerial();
      for (int i = 0; i < kFiles; ++i) {
        std::string url = "http://h.test/" + std::to_string(t) + "/" + std::to_string(i) + ".jpg";
        bool stored = false;
        std::string path = Download(url, url, &stored);
        EXPECT_TRUE(stored) << url;
        paths[t].push_back(path);
      }
    });
  }
  // The search loop appends to a cache log meanwhile.
  std::string log = (dir_.path() / "hrefcache").string();
  threads.emplace_back([&] {
    int slot = logger_->open(log.c_str());
    for (int i = 0; i < 500; ++i) logger_->write("http://h.test/page\n", 19, slot);
    EXPECT_TRUE(logger_->close(slot));
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(tess_test::TempDir::Read(log).size(), 500u * 19);
  std::set<std::string> unique;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string& p = paths[t][i];
      unique.insert(p);
      EXPECT_EQ(tess_test::TempDir::Read(p),
                "http://h.test/" + std::to_string(t) + "/" + std::to_string(i) + ".jpg");
      std::string sub = fs::path(p).parent_path().filename().string();
      EXPECT_GE(std::stoi(sub), 1);
    }
  }
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kFiles));
  EXPECT_EQ(sink_.notices.size(), static_cast<size_t>(kThreads * kFiles));
  EXPECT_GT(std::distance(fs::directory_iterator(download_), fs::directory_iterator()), 1);
}

}  // namespace
