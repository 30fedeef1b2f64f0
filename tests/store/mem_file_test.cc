#include "store/mem_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/file_size_cap.h"
#include "support/io_shim/io_shim.h"
#include "support/temp_dir.h"

namespace {

using tess_test::FileSizeCap;

struct Notice {
  int slot, code, bytes;
  std::string name;  // from the record, when one came
  bool operator==(const Notice&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Notice& n) {
  return o << "{" << n.slot << "," << n.code << "," << n.bytes << "," << n.name << "}";
}

class Recorder : public qorMemFileObserver {
 public:
  void notify(int slot, int code, int bytes, const qorMemSlot* record) override {
    notices.push_back({slot, code, bytes, record ? record->name : ""});
  }
  std::vector<Notice> notices;
};

// The names in `folder`, sorted; the store's temp files among them start with ".tess-".
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::filesystem::path> TempFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> temps;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".tess-")) temps.push_back(e.path());
  return temps;
}

std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
  return s;
}

class MemFile : public testing::Test {
 protected:
  void Make(size_t heap = qorMemFile::kHeapBytes) {
    store_ = std::make_unique<qorMemFile>(heap);
    store_->addObserver(&rec_);
  }
  void SetUp() override { Make(); }
  void TearDown() override {
    if (store_) {
      store_->removeObserver(&rec_);
      EXPECT_EQ(Ram_CheckHeap(store_->heap()), nullptr);
    }
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  int Write(int slot, const std::string& bytes) {
    return store_->write(bytes.data(), static_cast<uint32_t>(bytes.size()), slot);
  }

  tess_test::TempDir dir_;
  Recorder rec_;
  std::unique_ptr<qorMemFile> store_;
};

TEST_F(MemFile, TenThousandBytesTakeThreeChunksAndGoToDiskAtFlush) {
  std::string path = Path("a.jpg");
  int slot = store_->open(path.c_str(), 0);
  ASSERT_EQ(slot, 0);
  std::string data = Bytes(10000, 1);
  EXPECT_EQ(Write(slot, data), 10000);
  int chunks = 0, held = 0, fill = 0;
  ASSERT_TRUE(store_->inspect(slot, &chunks, &held, &fill));
  EXPECT_EQ(chunks, 3);
  EXPECT_EQ(held, 10000);
  EXPECT_EQ(fill, 1808);
  EXPECT_FALSE(std::filesystem::exists(path));  // nothing on disk before the flush

  EXPECT_TRUE(store_->close(slot));
  EXPECT_EQ(store_->status(slot), 2);
  EXPECT_EQ(store_->flush(slot), 12300);
  EXPECT_EQ(tess_test::TempDir::Read(path), data);
  EXPECT_EQ(store_->status(slot), 0);
  EXPECT_EQ(rec_.notices, (std::vector<Notice>{{0, 3, 10000, path}, {0, 0, 0, ""}}));
}

// A download is made as any program's new file is: 0666 less the user's umask.
TEST_F(MemFile, AStoredFileFollowsTheUmask) {
  const mode_t saved = ::umask(022);
  for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {002, 0664}}) {
    SCOPED_TRACE(mask);
    const std::string path = Path("u" + std::to_string(mask) + ".jpg");
    ::umask(mask);
    const int slot = store_->open(path.c_str(), kSlotCreate);
    EXPECT_EQ(Write(slot, Bytes(5000, 3)), 5000);
    store_->close(slot);
    store_->flush(slot);
    ::umask(022);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  ::umask(saved);
}

TEST_F(MemFile, AFileOfHundredsOfChunksReachesDiskWhole) {
  std::string path = Path("big.jpg");
  std::string data = Bytes((1 << 20) + 5, 11);  // several gathered writes, the last one short
  int slot = store_->open(path.c_str(), 0);
  ASSERT_EQ(Write(slot, data), static_cast<int>(data.size()));
  store_->close(slot);
  EXPECT_EQ(store_->flush(slot), 257 * 4100);
  EXPECT_TRUE(tess_test::TempDir::Read(path) == data);
}

// The kernel may take part of a gathered write (a signal, a pipe, a file system's own limit);
// the rest follows until every byte is on disk, for a download and for a log alike.
TEST_F(MemFile, ShortDiskWritesAreContinuedUntilTheFileIsWhole) {
  tess_test::io_shim::Watch watch(dir_.str(), 1000);  // each writev takes at most 1000 bytes
  const std::string data = Bytes(10000, 12);
  for (int mode : {kSlotCreate, kSlotAppend}) {
    SCOPED_TRACE(mode);
    const std::string path = Path("short" + std::to_string(mode));
    int slot = store_->open(path.c_str(), mode);
    ASSERT_EQ(Write(slot, data), 10000);
    store_->close(slot);
    EXPECT_EQ(store_->flush(slot), 3 * 4100);
    EXPECT_TRUE(tess_test::TempDir::Read(path) == data);
  }
  size_t writes = 0;
  for (const auto& call : watch.calls()) writes += call.op == "writev";
  EXPECT_GE(writes, 20u);
}

TEST_F(MemFile, WriteEndingAtAChunkBoundaryLeavesNoEmptyChunk) {
  int slot = store_->open(Path("b").c_str(), 0);
  EXPECT_EQ(Write(slot, Bytes(4096, 2)), 4096);
  int chunks = 0, held = 0, fill = 0;
  store_->inspect(slot, &chunks, &held, &fill);
  EXPECT_EQ(chunks, 1);
  EXPECT_EQ(fill, 4096);
  EXPECT_EQ(Write(slot, "x"), 1);
  store_->inspect(slot, &chunks, &held, &fill);
  EXPECT_EQ(chunks, 2);
  EXPECT_EQ(fill, 1);
  EXPECT_EQ(held, 4097);
  store_->remove(slot);
}

TEST_F(MemFile, SlotsRunOutAndInvalidSlotsDoNothing) {
  std::vector<int> slots;
  for (int i = 0; i < 25; ++i) slots.push_back(store_->open(Path("f" + std::to_string(i)).c_str(), 0));
  EXPECT_EQ(slots.back(), 24);
  EXPECT_EQ(store_->open(Path("one-more").c_str(), 0), -1);
  store_->remove(7);
  EXPECT_EQ(store_->status(7), 0);
  EXPECT_EQ(store_->open(std::string(260, 'n').c_str(), 0), -1);  // would not fit the record
  EXPECT_EQ(store_->open(std::string(259, 'n').c_str(), 0), 7);
  store_->remove(7);
  for (int bad : {-1, 25, 7}) {
    EXPECT_EQ(Write(bad, "data"), 0) << bad;
    EXPECT_FALSE(store_->close(bad)) << bad;
    EXPECT_EQ(store_->status(bad), 0) << bad;
    EXPECT_EQ(store_->flush(bad), 0) << bad;
    store_->remove(bad);
  }
  EXPECT_EQ(store_->open(Path("again").c_str(), 0), 7);
  for (int s = 0; s < 25; ++s) store_->remove(s);
  EXPECT_TRUE(rec_.notices.empty());
}

TEST_F(MemFile, AppendModeAddsEachDumpAndRemoveKeepsWhatWasWritten) {
  std::string path = dir_.Write("log", "earlier searches\n").string();
  int slot = store_->open(path.c_str(), 1);
  Write(slot, "one\n");
  EXPECT_GT(store_->flush(slot), 0);
  Write(slot, "two\n");
  EXPECT_GT(store_->flush(slot), 0);
  EXPECT_EQ(store_->status(slot), 1);
  EXPECT_EQ(tess_test::TempDir::Read(path), "earlier searches\none\ntwo\n");
  // An open slot's dump sends only its status.
  EXPECT_EQ(rec_.notices, (std::vector<Notice>{{0, 1, 0, ""}, {0, 1, 0, ""}}));
  store_->remove(slot);
  EXPECT_EQ(tess_test::TempDir::Read(path), "earlier searches\none\ntwo\n");

}

// A download's name only ever holds the whole file: what goes to disk before the download is
// finished lies under a temp name beside it, which becomes the name once the file is whole,
// and goes when the download is dropped or the store goes without finishing it.
TEST_F(MemFile, AnUnfinishedDownloadIsOnDiskOnlyUnderATempName) {
  enum End { kFinished, kRemoved, kStoreGone };
  for (End end : {kFinished, kRemoved, kStoreGone}) {
    SCOPED_TRACE(end);
    Make();
    const std::filesystem::path folder = dir_.path() / std::to_string(end);
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "a.jpg").string();
    const std::string first = Bytes(5000, 3), rest = Bytes(3000, 4);
    int slot = store_->open(path.c_str(), 0);
    Write(slot, first);
    ASSERT_GT(store_->flush(slot), 0);  // early, as when memory runs short
    ASSERT_EQ(TempFiles(folder).size(), 1u);
    EXPECT_EQ(Names(folder).size(), 1u);
    EXPECT_EQ(tess_test::TempDir::Read(TempFiles(folder)[0]), first);
    Write(slot, rest);
    if (end == kFinished) {
      store_->close(slot);
      ASSERT_GT(store_->flush(slot), 0);
      EXPECT_EQ(Names(folder), std::vector<std::string>{"a.jpg"});
      EXPECT_EQ(tess_test::TempDir::Read(path), first + rest);
    } else {
      if (end == kRemoved) store_->remove(slot);
      if (end == kStoreGone) store_.reset();
      EXPECT_EQ(Names(folder), std::vector<std::string>{});
    }
  }
}

TEST_F(MemFile, FailedDiskWritesAreReportedWithTheirReasonAndLeaveNothingBehind) {
  const std::string not_a_dir = dir_.Write("plain", "x").string();
  const std::string taken = dir_.Write("taken.jpg", "an earlier picture").string();
  struct Case {
    std::string name;
    size_t bytes;
    rlim_t cap;  // the largest file this process may write; 0: none
    int error;
  } cases[] = {
      {Path("full.jpg"), 100, 50, EFBIG},         // the disk is full at the first chunk
      {Path("full.jpg"), 20000, 10000, EFBIG},    // ... or part way
      {not_a_dir + "/a.jpg", 100, 0, ENOTDIR},    // cannot be created
      {Path("missing/folder/a.jpg"), 100, 0, ENOENT},
      {taken, 100, 0, EEXIST},                    // never replaces a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.bytes));
    rec_.notices.clear();
    int slot = store_->open(c.name.c_str(), 0);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Write(slot, Bytes(c.bytes, 4)), static_cast<int>(c.bytes));
    EXPECT_TRUE(store_->close(slot));
    int error = 0;
    {
      std::optional<FileSizeCap> cap;
      if (c.cap) cap.emplace(c.cap);
      EXPECT_EQ(store_->flush(slot, &error), -1);
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(store_->status(slot), 0);  // the slot is free again
    EXPECT_EQ(rec_.notices, (std::vector<Notice>{{slot, 0, 0, ""}}));
    EXPECT_FALSE(std::filesystem::exists(Path("full.jpg")));
    EXPECT_TRUE(TempFiles(dir_.path()).empty());
  }
  EXPECT_EQ(tess_test::TempDir::Read(taken), "an earlier picture");

  // A download that fails while still open accepts nothing more, keeps the reason and fails
  // its close.
  rec_.notices.clear();
  int slot = store_->open(Path("early.jpg").c_str(), 0);
  Write(slot, Bytes(3000, 5));
  {
    FileSizeCap cap(1000);
    EXPECT_EQ(store_->flush(slot), -1);
  }
  EXPECT_EQ(store_->failure(slot), EFBIG);
  EXPECT_EQ(Write(slot, "more"), 0);
  EXPECT_TRUE(store_->close(slot));
  int error = 0;
  EXPECT_EQ(store_->flush(slot, &error), -1);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(store_->status(slot), 0);
  for (const Notice& n : rec_.notices) EXPECT_NE(n.code, 3);
  EXPECT_TRUE(TempFiles(dir_.path()).empty());
}

TEST_F(MemFile, AFailedDumpOfALogKeepsWhatWasWrittenAndTriesAgainLater) {
  std::string path = dir_.Write("log", "earlier searches\n").string();
  int slot = store_->open(path.c_str(), 1);
  Write(slot, "one\n");
  EXPECT_GT(store_->flush(slot), 0);
  Write(slot, "two\n");
  {
    FileSizeCap cap(std::filesystem::file_size(path) + 2);  // room for half of "two\n"
    EXPECT_EQ(store_->flush(slot), -1);
  }
  EXPECT_EQ(tess_test::TempDir::Read(path), "earlier searches\none\n");
  EXPECT_EQ(Write(slot, "three\n"), 6);
  EXPECT_GT(store_->flush(slot), 0);
  EXPECT_EQ(tess_test::TempDir::Read(path), "earlier searches\none\ntwo\nthree\n");
  EXPECT_TRUE(store_->close(slot));
  EXPECT_EQ(store_->flush(slot), 4100);
  EXPECT_EQ(store_->status(slot), 0);
}

TEST_F(MemFile, ShortMemoryWritesOutFinishedFilesFirstThenOtherOpenFiles) {
  Make(64 * 1024);  // room for about a dozen chunks
  std::string a = Path("a"), b = Path("b"), c = Path("c");
  std::string da = Bytes(20000, 5), db = Bytes(20000, 6), dc = Bytes(60000, 7);
  int sa = store_->open(a.c_str(), 0);
  ASSERT_EQ(Write(sa, da), 20000);
  store_->close(sa);
  int sb = store_->open(b.c_str(), 0);
  ASSERT_EQ(Write(sb, db), 20000);
  int sc = store_->open(c.c_str(), 0);

  // c's first chunks come from writing out the finished a; b stays in memory.
  ASSERT_EQ(Write(sc, dc.substr(0, 16000)), 16000);
  EXPECT_EQ(tess_test::TempDir::Read(a), da);
  EXPECT_FALSE(std::filesystem::exists(b));
  ASSERT_FALSE(rec_.notices.empty());
  EXPECT_EQ(rec_.notices.front(), (Notice{sa, 3, 20000, a}));

  // More of c needs b's memory: b's bytes so far go to disk early, under a temp name while its
  // file stays open.
  ASSERT_EQ(Write(sc, dc.substr(16000)), 44000);
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_FALSE(std::filesystem::exists(c));
  std::vector<std::string> early;
  for (const auto& temp : TempFiles(dir_.path())) early.push_back(tess_test::TempDir::Read(temp));
  EXPECT_NE(std::find(early.begin(), early.end(), db), early.end());
  EXPECT_EQ(store_->status(sb), 1);

  // b is closed with no further bytes: its flush finishes it and reports the whole file.
  rec_.notices.clear();
  store_->close(sb);
  store_->flush(sb);
  EXPECT_EQ(rec_.notices.front(), (Notice{sb, 3, 20000, b}));
  store_->close(sc);
  EXPECT_GT(store_->flush(sc), 0);
  EXPECT_EQ(tess_test::TempDir::Read(c), dc);
}

// A closed file can be written out in steps, its disk write outside the store lock; until
// the last step the slot belongs to that write alone, also when memory runs short.
TEST_F(MemFile, AFileWrittenOutsideTheLockIsLeftAloneUntilItsWriteEnds) {
  Make(64 * 1024);
  std::string a = Path("a.jpg"), b = Path("b.jpg");
  std::string da = Bytes(20000, 8), db = Bytes(60000, 9);
  qorMemFile::Writeout out;
  int sa = store_->open(a.c_str(), 0);
  ASSERT_EQ(Write(sa, da), 20000);
  EXPECT_FALSE(store_->beginWriteout(sa, &out));  // only a closed slot
  ASSERT_TRUE(store_->close(sa));
  ASSERT_TRUE(store_->beginWriteout(sa, &out));
  EXPECT_FALSE(store_->beginWriteout(sa, &out));

  EXPECT_EQ(store_->status(sa), 2);
  EXPECT_EQ(Write(sa, "more"), 0);
  EXPECT_FALSE(store_->close(sa));
  EXPECT_EQ(store_->flush(sa), 0);
  store_->remove(sa);
  int chunks = 0, held = 0, fill = 0;
  EXPECT_FALSE(store_->inspect(sa, &chunks, &held, &fill));
  // Short of memory, the store writes out the other file early, never the claimed one.
  int sb = store_->open(b.c_str(), 0);
  ASSERT_NE(sb, sa);
  ASSERT_EQ(Write(sb, db), 60000);
  EXPECT_EQ(TempFiles(dir_.path()).size(), 1u);  // b's, while it is open
  EXPECT_FALSE(std::filesystem::exists(a));
  for (const Notice& n : rec_.notices) EXPECT_NE(n.slot, sa) << n;

  rec_.notices.clear();
  store_->writeOutside(&out);
  EXPECT_EQ(store_->endWriteout(&out), 5 * 4100);
  EXPECT_EQ(tess_test::TempDir::Read(a), da);
  EXPECT_EQ(store_->status(sa), 0);
  EXPECT_EQ(rec_.notices, (std::vector<Notice>{{sa, 3, 20000, a}, {sa, 0, 0, ""}}));
  EXPECT_EQ(store_->endWriteout(&out), -1);  // a write ends once
  store_->close(sb);
  EXPECT_GT(store_->flush(sb), 0);
  EXPECT_EQ(tess_test::TempDir::Read(b), db);
}

TEST_F(MemFile, AFailedWriteOutsideTheLockIsReportedAndLeavesNothing) {
  struct Case {
    std::string name;
    rlim_t cap;  // the largest file this process may write; 0: none
  } cases[] = {
      {Path("missing/folder/a.jpg"), 0},  // cannot be created
      {Path("capped.jpg"), 10000},        // the disk fills up halfway
  };
  for (const Case& c : cases) {
    rec_.notices.clear();
    int slot = store_->open(c.name.c_str(), 0);
    ASSERT_EQ(Write(slot, Bytes(20000, 10)), 20000);
    ASSERT_TRUE(store_->close(slot));
    qorMemFile::Writeout out;
    ASSERT_TRUE(store_->beginWriteout(slot, &out));
    if (c.cap) {
      FileSizeCap cap(c.cap);
      store_->writeOutside(&out);
    } else {
      store_->writeOutside(&out);
    }
    EXPECT_EQ(store_->endWriteout(&out), -1) << c.name;
    EXPECT_EQ(store_->status(slot), 0) << c.name;
    EXPECT_FALSE(std::filesystem::exists(c.name)) << c.name;
    EXPECT_EQ(rec_.notices, (std::vector<Notice>{{slot, 0, 0, ""}})) << c.name;
  }
  // A download that already failed while open is not claimed; its flush finishes it.
  int slot = store_->open(Path("early.jpg").c_str(), 0);
  Write(slot, Bytes(3000, 5));
  {
    FileSizeCap cap(1000);
    EXPECT_EQ(store_->flush(slot), -1);
  }
  store_->close(slot);
  qorMemFile::Writeout out;
  EXPECT_FALSE(store_->beginWriteout(slot, &out));
  EXPECT_EQ(store_->flush(slot), -1);
  EXPECT_EQ(store_->status(slot), 0);
}

// Random opens, writes, closes, flushes and removes over a heap of a dozen chunks, so that
// collection keeps writing files out early; every finished file must hold exactly its bytes.
TEST_F(MemFile, RandomTrafficUnderMemoryPressureKeepsEveryFileWhole) {
  Make(64 * 1024);
  std::mt19937 rng(99);
  struct Open {
    std::string path, bytes;
  };
  std::map<int, Open> open;
  std::map<std::string, std::string> finished;
  std::vector<std::string> removed;
  int next_name = 0;
  for (int step = 0; step < 1500; ++step) {
    int op = static_cast<int>(rng() % 100);
    if (open.size() < 6 && op < 15) {
      std::string path = Path("f" + std::to_string(next_name++));
      int slot = store_->open(path.c_str(), 0);
      ASSERT_GE(slot, 0);
      open[slot] = Open{path, ""};
      continue;
    }
    if (open.empty()) continue;
    auto it = std::next(open.begin(), static_cast<long>(rng() % open.size()));
    int slot = it->first;
    Open& f = it->second;
    // Closing is followed by the flush at once, as the writers do: a closed slot may be
    // finished by any collection, after which its number belongs to the next open.
    if (op < 80) {
      std::string chunk = Bytes(1 + rng() % 9000, step);
      ASSERT_EQ(Write(slot, chunk), static_cast<int>(chunk.size()));
      f.bytes += chunk;
    } else if (op < 88) {
      ASSERT_TRUE(store_->close(slot));
      ASSERT_GE(store_->flush(slot), 0);
      finished[f.path] = f.bytes;
      open.erase(it);
    } else if (op < 95) {
      ASSERT_GE(store_->flush(slot), 0);  // an early write-out, as the cache logs get
    } else {
      store_->remove(slot);
      removed.push_back(f.path);
      open.erase(it);
    }
    if (step % 50 == 0) {
      ASSERT_EQ(Ram_CheckHeap(store_->heap()), nullptr);
    }
  }
  for (auto& [slot, f] : open) {
    store_->close(slot);
    ASSERT_GE(store_->flush(slot), 0);
    finished[f.path] = f.bytes;
  }
  // A file that was closed before it got a byte leaves nothing on disk.
  for (auto& [path, bytes] : finished) {
    if (bytes.empty()) {
      EXPECT_FALSE(std::filesystem::exists(path)) << path;
      continue;
    }
    EXPECT_EQ(tess_test::TempDir::Read(path), bytes) << path;
  }
  for (const std::string& path : removed) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(TempFiles(dir_.path()).empty());
  EXPECT_GT(finished.size(), 20u);
}

}  // namespace
