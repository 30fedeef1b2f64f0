#include "platform/os/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace {

class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { AppSettings = AppSettingsRecord(); }
  std::string file() const { return (dir_.path() / "setting.ini").string(); }
  tess_test::TempDir dir_;
};

TEST_F(AppSettingsTest, ImageHasTheFixedLayout) {
  AppSettingsRecord r;
  r.ImageFormat = 0x10000002;
  r.FilesPerFolder = 0x01020304;
  std::strcpy(r.DownloadFolder, "/d");
  r.FirstStart = 0;
  std::string image = EncodeSettings(r);
  ASSERT_EQ(image.size(), 288u);
  EXPECT_EQ(image.substr(0, 4), std::string("\x02\x00\x00\x10", 4));
  EXPECT_EQ(image.substr(16, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(image[20], 1);
  EXPECT_EQ(image.substr(21, 3), std::string("/d\0", 3));
  EXPECT_EQ(image[284], 1);
  EXPECT_EQ(image[287], 0);
}

TEST_F(AppSettingsTest, RunOnlyFieldsNeverSurviveLoadOrSave) {
  AppSettingsRecord stored;
  stored.ThreadCount = 3;
  stored.HistoryFilter = 0;
  stored.ShutdownWhenDone = 1;
  stored.Dirty = 1;
  stored.MinFileSize = 1234;
  dir_.Write("setting.ini", EncodeSettings(stored));

  LoadSettingsFrom(file(), dir_.str());
  EXPECT_EQ(AppSettings.ThreadCount, 10u);
  EXPECT_EQ(AppSettings.HistoryFilter, 1);
  EXPECT_EQ(AppSettings.ShutdownWhenDone, 0);
  EXPECT_EQ(AppSettings.Dirty, 0);
  EXPECT_EQ(AppSettings.MinFileSize, 1234u);

  AppSettings.ThreadCount = 4;
  AppSettings.ShutdownWhenDone = 1;
  ASSERT_TRUE(SaveSettingsTo(file()));
  AppSettingsRecord back;
  ASSERT_TRUE(DecodeSettings(tess_test::TempDir::Read(file()), &back));
  EXPECT_EQ(back.ThreadCount, 10u);
  EXPECT_EQ(back.ShutdownWhenDone, 0);
  EXPECT_EQ(back.MinFileSize, 1234u);
}

TEST_F(AppSettingsTest, FirstStartMakesTheDefaultDownloadFolder) {
  LoadSettingsFrom(file(), dir_.str());
  std::string expected = dir_.str() + "/Nevlora";
  EXPECT_STREQ(AppSettings.DownloadFolder, expected.c_str());
  struct stat st;
  EXPECT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(AppSettings.Dirty, 0);
}

TEST_F(AppSettingsTest, AFileOfAnotherSizeIsKeptAsideAndDefaultsStay) {
  for (size_t size : {0u, 100u, 287u, 289u}) {
    AppSettings = AppSettingsRecord();
    dir_.Write("setting.ini", std::string(size, '\x07'));
    LoadSettingsFrom(file(), dir_.str());
    EXPECT_EQ(AppSettings.ImageFormat, 0x100000FFu) << size;
    EXPECT_EQ(tess_test::TempDir::Read(file() + ".bad").size(), size);
  }
}

// What lies at "setting.ini" may be anything; none of it is read whole or stops the start.
TEST_F(AppSettingsTest, ASettingsFileThatCannotBeReadGivesTheDefaults) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a folder", [](const std::string& f) { fs::create_directory(f); }},
      {"a pipe", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const std::string& f) { fs::create_symlink("/dev/zero", f); }},
      {"a file of 1 GiB", [](const std::string& f) {
         std::ofstream(f).put('x');
         fs::resize_file(f, size_t{1} << 30);  // sparse: no disk space taken
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppSettings = AppSettingsRecord();
    AppSettings.DownloadFolder[0] = 'x';  // keeps the default folder out of the way
    c.make(file());
    testing::internal::CaptureStderr();
    LoadSettingsFrom(file(), dir_.str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(AppSettings.ImageFormat, 0x100000FFu);
    EXPECT_NE(err.find(file()), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file())));  // moved aside
    fs::remove_all(file() + ".bad");
  }
}

TEST_F(AppSettingsTest, SetDownloadFolderMarksOnlyRealChanges) {
  const char* folder = "/home/u/pics";
  const char* end = SetDownloadFolder(folder);
  EXPECT_EQ(end, AppSettings.DownloadFolder + std::strlen(folder));
  EXPECT_EQ(AppSettings.Dirty, 1);
  AppSettings.Dirty = 0;
  EXPECT_EQ(SetDownloadFolder(folder), folder);
  EXPECT_EQ(AppSettings.Dirty, 0);

  std::string too_long(263, 'a');
  EXPECT_EQ(SetDownloadFolder(too_long.c_str()), nullptr);
  EXPECT_STREQ(AppSettings.DownloadFolder, folder);
}

TEST_F(AppSettingsTest, AFailedSaveReportsItAndLeavesNoTempFile) {
  // A folder in the file's place cannot be renamed over, whoever runs the test.
  std::filesystem::create_directory(file());
  EXPECT_FALSE(SaveSettingsTo(file()));
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
