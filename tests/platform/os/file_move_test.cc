#include "platform/os/file_move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A temp folder on another file system than the system temp folder (a tmpfs at /dev/shm), or
// none where there is no such place.
std::optional<fs::path> OtherFileSystem(const tess_test::TempDir& here) {
  struct stat a, b;
  if (stat(here.str().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return {};
  char name[] = "/dev/shm/tess-move-XXXXXX";
  if (!mkdtemp(name)) return {};
  return fs::path(name);
}

// A file and a folder (with a link inside) move within a file system and across to another;
// a target that exists is never replaced and nothing moves then.
TEST(MoveNoReplace, MovesFilesAndFoldersAnywhereAndNeverReplaces) {
  tess_test::TempDir dir;
  const std::optional<fs::path> other = OtherFileSystem(dir);
  std::vector<fs::path> places = {dir.path() / "here"};
  if (other) places.push_back(*other);
  for (const fs::path& place : places) {
    SCOPED_TRACE(place.string());
    fs::create_directories(place);
    dir.Write("a.jpg", "picture");
    dir.Write("Snap/1.jpg", "one");
    fs::create_symlink("1.jpg", dir.path() / "Snap/link.jpg");
    ASSERT_TRUE(MoveNoReplace((dir.path() / "a.jpg").string(), (place / "a.jpg").string()));
    ASSERT_TRUE(MoveNoReplace((dir.path() / "Snap").string(), (place / "Snap").string()));
    EXPECT_FALSE(fs::exists(dir.path() / "a.jpg"));
    EXPECT_FALSE(fs::exists(dir.path() / "Snap"));
    EXPECT_EQ(tess_test::TempDir::Read(place / "a.jpg"), "picture");
    EXPECT_EQ(tess_test::TempDir::Read(place / "Snap/1.jpg"), "one");
    EXPECT_EQ(fs::read_symlink(place / "Snap/link.jpg"), "1.jpg");

    dir.Write("a.jpg", "second");
    dir.Write("Snap/2.jpg", "two");
    errno = 0;
    EXPECT_FALSE(MoveNoReplace((dir.path() / "a.jpg").string(), (place / "a.jpg").string()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(MoveNoReplace((dir.path() / "Snap").string(), (place / "Snap").string()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(tess_test::TempDir::Read(place / "a.jpg"), "picture");
    EXPECT_FALSE(fs::exists(place / "Snap/2.jpg"));
    EXPECT_EQ(tess_test::TempDir::Read(dir.path() / "a.jpg"), "second");
    EXPECT_EQ(tess_test::TempDir::Read(dir.path() / "Snap/2.jpg"), "two");
    fs::remove_all(dir.path() / "a.jpg");
    fs::remove_all(dir.path() / "Snap");
  }
  if (other) fs::remove_all(*other);
  if (!other) GTEST_SKIP() << "no second file system to move across";
}

}  // namespace
