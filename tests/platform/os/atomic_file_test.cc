#include "platform/os/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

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

TEST(AtomicFile, ARewrittenFileKeepsItsModeAndANewOneGetsThatOfItsKind) {
  tess_test::TempDir dir;
  struct Case {
    const char* what;
    mode_t before;  // 0: no file yet
    mode_t kind;
    mode_t after;
  } cases[] = {
      {"new, public", 0, tess::kPublicFileMode, 0644},
      {"new, private", 0, tess::kPrivateFileMode, 0600},
      {"rewritten, owner only", 0600, tess::kPublicFileMode, 0600},
      {"rewritten, group readable", 0640, tess::kPrivateFileMode, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir.path() / c.what).string();
    if (c.before) {
      dir.Write(c.what, "old");
      ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    }
    ASSERT_TRUE(tess::WriteFileAtomic(path, "new", c.kind));
    EXPECT_EQ(tess_test::TempDir::Read(path), "new");
    EXPECT_EQ(ModeOf(path), c.after);
  }
  EXPECT_EQ(Entries(dir.path()), std::size(cases));  // no temp file left behind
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

}  // namespace
