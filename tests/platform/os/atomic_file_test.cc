#include "platform/os/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <string>

#include "support/io_shim/io_shim.h"
#include "support/temp_dir.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

size_t Entries(const std::filesystem::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// A new file is made as open(2) makes one, its kind's mode less the user's umask, so that
// under umask 077 nothing is readable by others; a rewritten file keeps its mode exactly.
TEST(AtomicFile, ARewrittenFileKeepsItsModeAndANewOneFollowsTheUmask) {
  tess_test::TempDir dir;
  struct Case {
    const char* what;
    mode_t umask;
    mode_t before;  // 0: no file yet
    mode_t kind;
    mode_t after;
  } cases[] = {
      {"new, public, umask 022", 022, 0, tess::kPublicFileMode, 0644},
      {"new, public, umask 077", 077, 0, tess::kPublicFileMode, 0600},
      {"new, public, umask 002", 002, 0, tess::kPublicFileMode, 0664},
      {"new, private, umask 0", 0, 0, tess::kPrivateFileMode, 0600},
      {"rewritten, owner only", 022, 0600, tess::kPublicFileMode, 0600},
      {"rewritten, world writable, umask 077", 077, 0666, tess::kPrivateFileMode, 0666},
      {"rewritten, group readable", 022, 0640, tess::kPrivateFileMode, 0640},
  };
  const mode_t saved = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir.path() / c.what).string();
    if (c.before) {
      dir.Write(c.what, "old");
      ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    }
    umask(c.umask);
    const bool written = tess::WriteFileAtomic(path, "new", c.kind);
    umask(022);
    ASSERT_TRUE(written);
    EXPECT_EQ(tess_test::TempDir::Read(path), "new");
    EXPECT_EQ(ModeOf(path), c.after);
  }
  umask(saved);
  EXPECT_EQ(Entries(dir.path()), std::size(cases));  // no temp file left behind
}

// A file that must be new takes the first name no file has, whole: never one that is taken,
// and a name runs out without leaving anything behind.
TEST(AtomicFile, ANewFileTakesTheFirstFreeNameWholeAndAfterItsSync) {
  tess_test::TempDir dir;
  dir.Write("a.jpg", "theirs");
  dir.Write("a-1.jpg", "theirs too");
  const auto name_for = [&](int n) { return (dir.path() / (n == 0 ? "a.jpg" : "a-" + std::to_string(n) + ".jpg")).string(); };
  tess_test::io_shim::Watch watch(dir.str());
  tess::AtomicFileWriter writer(name_for(0), tess::kPrivateFileMode, tess::AtomicFileWriter::Target::kNew);
  ASSERT_TRUE(writer.Write("mine"));
  EXPECT_EQ(writer.CommitUnderFreeName(name_for, 5), name_for(2));
  EXPECT_EQ(tess_test::TempDir::Read(name_for(0)), "theirs");
  EXPECT_EQ(tess_test::TempDir::Read(name_for(1)), "theirs too");
  EXPECT_EQ(tess_test::TempDir::Read(name_for(2)), "mine");
  EXPECT_EQ(ModeOf(name_for(2)), 0600u);  // not the mode of the file at the first name
  // The taken names were tried by renames that failed; none of them replaced a file.
  EXPECT_EQ(tess_test::io_shim::PlacingSteps(watch.calls(), dir.str(), name_for(2)),
            (std::vector<std::string>{"fsync file", "rename", "fsync folder"}));

  tess::AtomicFileWriter second(name_for(0), tess::kPublicFileMode, tess::AtomicFileWriter::Target::kNew);
  ASSERT_TRUE(second.Write("no room"));
  EXPECT_EQ(second.CommitUnderFreeName(name_for, 3), "");
  EXPECT_EQ(Entries(dir.path()), 3u);
}

// The temp name must not grow with the final name: a name of 255 bytes, the file system's
// limit, is written like any other.
TEST(AtomicFile, ANameAtTheLengthLimitIsWritten) {
  tess_test::TempDir dir;
  for (size_t length : {200u, 245u, 255u}) {
    SCOPED_TRACE(length);
    const std::string path = (dir.path() / std::string(length, 'n')).string();
    ASSERT_TRUE(tess::WriteFileAtomic(path, "picture"));
    EXPECT_EQ(tess_test::TempDir::Read(path), "picture");
    tess::AtomicFileWriter writer(path);
    ASSERT_TRUE(writer.ok());
    EXPECT_TRUE(writer.Write("second") && writer.Commit());
    EXPECT_EQ(tess_test::TempDir::Read(path), "second");
  }
  EXPECT_EQ(Entries(dir.path()), 3u);
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTempFile) {
  tess_test::TempDir dir;
  const std::string path = dir.Write("catalogue.snap", "old").string();
  {
    tess::AtomicFileWriter writer(path);
    ASSERT_TRUE(writer.Write("half"));
  }  // dropped without a commit
  EXPECT_EQ(tess_test::TempDir::Read(path), "old");
  // A folder in the way of the rename.
  std::filesystem::create_directory(dir.path() / "taken");
  EXPECT_FALSE(tess::WriteFileAtomic((dir.path() / "taken").string(), "new"));
  EXPECT_EQ(Entries(dir.path()), 2u);
}

// The data reaches the disk before the name does, and the name before the write is done, so
// a power loss leaves the old file or the whole new one, for a rewrite and a new file alike.
TEST(AtomicFile, TheFileIsSyncedBeforeItsRenameAndTheFolderAfterIt) {
  tess_test::TempDir dir;
  const std::string path = dir.Write("setting.ini", "old").string();
  for (bool rewrite : {true, false}) {
    SCOPED_TRACE(rewrite);
    tess_test::io_shim::Watch watch(dir.str());
    const std::string target = rewrite ? path : (dir.path() / "new.jpg").string();
    ASSERT_TRUE(rewrite ? tess::WriteFileAtomic(target, "new") : tess::WriteNewFileAtomic(target, "new"));
    std::vector<std::string> order;
    std::string temp;
    for (const auto& c : watch.calls()) {
      if (c.op == "rename" && c.to == target) {
        temp = c.path;
        order.push_back("rename");
      } else if (c.op == "fsync") {
        order.push_back(c.path == dir.str() ? "fsync folder" : "fsync " + c.path);
      }
    }
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(order, (std::vector<std::string>{"fsync " + temp, "rename", "fsync folder"}));
    EXPECT_EQ(tess_test::TempDir::Read(target), "new");
  }
}

TEST(AtomicFile, ANewFileNeverReplacesOneThatTookItsName) {
  tess_test::TempDir dir;
  const std::string path = dir.Write("a.jpg", "the user's").string();
  EXPECT_FALSE(tess::WriteNewFileAtomic(path, "converted"));
  EXPECT_EQ(tess_test::TempDir::Read(path), "the user's");
  EXPECT_EQ(Entries(dir.path()), 1u);
}

// What a kill leaves is removed at the next start: files named as the temp files are, and
// nothing else.
TEST(AtomicFile, StaleTempFilesAreRemovedAndNothingElse) {
  tess_test::TempDir dir;
  for (const char* name : {".tess-Ab12Cd", "sub/.tess-000000", ".tess-short", ".tess-toolong7", "tess-Ab12Cd",
                           "a.jpg", ".tess-Ab12C!"})
    dir.Write(name, "x");
  std::filesystem::create_directory(dir.path() / ".tess-Dir123");
  std::filesystem::create_symlink(dir.path() / "a.jpg", dir.path() / ".tess-Lnk123");
  EXPECT_EQ(tess::RemoveStaleTempFiles(dir.str(), false), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sub/.tess-000000"));
  EXPECT_EQ(tess::RemoveStaleTempFiles(dir.str(), true), 1);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    left.push_back(e.path().lexically_relative(dir.path()).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tess-Ab12C!", ".tess-Dir123", ".tess-Lnk123", ".tess-short",
                                            ".tess-toolong7", "a.jpg", "sub", "tess-Ab12Cd"}));
}

}  // namespace
