/*
 * Checks how the global AppSettings record becomes a fixed 288-byte image, how it is loaded from a
 * settings file, and how it is saved back. Each test resets AppSettings first. LoadSettingsFrom
 * takes a file path and a data folder. A missing file gives the defaults plus a download folder
 * made under the data folder. A file of the wrong size, or one with nothing usable, is moved to
 * the same name plus ".bad". Otherwise each field is checked on its own. SaveSettingsTo writes the
 * image and clears Dirty only when the write succeeds.
 */
#include "platform/os/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "support/temp_dir.h"

namespace {

class AppSettingsTest : public ::testing::Test {
 protected:
  // AppSettings is process-wide state, so without this reset a value loaded by one test would
  // carry into the next.
  void SetUp() override { AppSettings = AppSettingsRecord(); }
  std::string file() const { return (dir_.path() / "setting.ini").string(); }
  tess_test::TempDir dir_;
};

// Numbers are stored least significant byte first, so 0x10000002 becomes 02 00 00 10 at offset 0
// and 0x01020304 becomes 04 03 02 01 at 16; the folder text starts at 21 and fills 263 bytes up to
// 284.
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
  // Bytes 20 and 284 are never set here, so their 1 comes from the record's default constructor.
  EXPECT_EQ(image[20], 1);
  EXPECT_EQ(image.substr(21, 3), std::string("/d\0", 3));
  EXPECT_EQ(image[284], 1);
  EXPECT_EQ(image[287], 0);
}

// Run-only fields are reset on load (3, 0, 1, 1 come back as 10, 1, 0, 0), while stored choices
// such as MinFileSize pass through.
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

  // Changing the run-only fields first shows that the save writes their reset values, not the
  // current ones.
  AppSettings.ThreadCount = 4;
  AppSettings.ShutdownWhenDone = 1;
  AppSettings.Dirty = 1;
  ASSERT_TRUE(SaveSettingsTo(file()));
  AppSettingsRecord back;
  ASSERT_TRUE(DecodeSettings(tess_test::TempDir::Read(file()), &back));
  EXPECT_EQ(back.ThreadCount, 10u);
  EXPECT_EQ(back.ShutdownWhenDone, 0);
  EXPECT_EQ(back.Dirty, 0);
  EXPECT_EQ(back.MinFileSize, 1234u);
  // A write while the program runs leaves this run's choices as they are.
  EXPECT_EQ(AppSettings.ThreadCount, 4u);
  EXPECT_EQ(AppSettings.ShutdownWhenDone, 1);
  // Only Dirty changes in memory, because the record now matches the file.
  EXPECT_EQ(AppSettings.Dirty, 0);
}

// With no file at all, the default folder is made under the data folder and the record is not
// marked Dirty.
TEST_F(AppSettingsTest, FirstStartMakesTheDefaultDownloadFolder) {
  LoadSettingsFrom(file(), dir_.str());
  std::string expected = dir_.str() + "/Nevlora";
  EXPECT_STREQ(AppSettings.DownloadFolder, expected.c_str());
  struct stat st;
  EXPECT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(AppSettings.Dirty, 0);
}

// Any size other than 288, including empty and one byte either side, goes aside with its bytes
// intact, and ImageFormat keeps its default 0x100000FF.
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
    // If the load opened the pipe for reading in blocking mode it would wait forever, since no
    // writer comes; reading /dev/zero or the sparse file to the end would fill memory.
    c.make(file());
    testing::internal::CaptureStderr();
    LoadSettingsFrom(file(), dir_.str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(AppSettings.ImageFormat, 0x100000FFu);
    EXPECT_NE(err.find(file()), std::string::npos) << err;
    // symlink_status counts a link itself, so the name must be empty of any entry once the load
    // returns.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file())));  // moved aside
    fs::remove_all(file() + ".bad");
  }
}

// A file of the right size is still checked field by field: what the program never writes
// takes the default, and what it would write is taken, on both sides of each range's edge.
class CheckedSettingsTest : public AppSettingsTest {
 protected:
  // base_ has every checked field in range and a folder that exists outside the data folder; each
  // case changes one field of it.
  void SetUp() override {
    AppSettingsTest::SetUp();
    std::filesystem::create_directories(elsewhere());
    std::filesystem::create_directories(data());
    base_.ImageFormat = 0x10000002;
    base_.MinFileSize = 51200;
    base_.MaxFileSize = 153600;
    base_.FilesPerFolder = 300;
    std::strcpy(base_.DownloadFolder, elsewhere().c_str());
    base_.SoundHint = 0;
    base_.FirstStart = 0;
  }
  std::string data() const { return dir_.str() + "/data"; }
  std::string elsewhere() const { return dir_.str() + "/elsewhere"; }
  // Loads `image` as "setting.ini" and returns what went to the standard error stream.
  std::string Load(const std::string& image) {
    dir_.Write("setting.ini", image);
    testing::internal::CaptureStderr();
    LoadSettingsFrom(file(), data());
    return testing::internal::GetCapturedStderr();
  }
  // A file in which any field passes must stay in place.
  bool KeptAside() const { return std::filesystem::exists(file() + ".bad"); }
  AppSettingsRecord base_;
};

// Each case expects its edit back or the field's default, with an "unusable" message exactly when
// the default is used. For example, MinFileSize 153601 against MaxFileSize 153600 resets both
// sizes together.
TEST_F(CheckedSettingsTest, NumbersAndSwitchesOutOfTheirRangesTakeTheirDefaults) {
  using Edit = std::function<void(AppSettingsRecord&)>;
  const AppSettingsRecord d;
  struct Case {
    const char* what;
    Edit stored;  // applied to the good record that is written
    bool taken;   // false: the field is loaded with its default
    Edit fallback;
  } cases[] = {
      {"all types", [](auto& r) { r.ImageFormat = 0x100000FF; }, true, nullptr},
      {"third type", [](auto& r) { r.ImageFormat = 0x10000003; }, true, nullptr},
      {"type after the third", [](auto& r) { r.ImageFormat = 0x10000004; }, false,
       [&](auto& r) { r.ImageFormat = d.ImageFormat; }},
      {"type before the first", [](auto& r) { r.ImageFormat = 0x10000000; }, false,
       [&](auto& r) { r.ImageFormat = d.ImageFormat; }},
      {"equal sizes", [](auto& r) { r.MinFileSize = r.MaxFileSize = 1; }, true, nullptr},
      {"largest size", [](auto& r) { r.MaxFileSize = 0x7FFFFFFF; }, true, nullptr},
      {"smallest above largest", [](auto& r) { r.MinFileSize = r.MaxFileSize + 1; }, false,
       [&](auto& r) { r.MinFileSize = d.MinFileSize, r.MaxFileSize = d.MaxFileSize; }},
      {"size past 2^31-1", [](auto& r) { r.MaxFileSize = 0x80000000; }, false,
       [&](auto& r) { r.MinFileSize = d.MinFileSize, r.MaxFileSize = d.MaxFileSize; }},
      {"largest size 0", [](auto& r) { r.MinFileSize = r.MaxFileSize = 0; }, false,
       [&](auto& r) { r.MinFileSize = d.MinFileSize, r.MaxFileSize = d.MaxFileSize; }},
      {"one file per folder", [](auto& r) { r.FilesPerFolder = 1; }, true, nullptr},
      {"most files per folder", [](auto& r) { r.FilesPerFolder = 0x7FFFFFFF; }, true, nullptr},
      {"no file per folder", [](auto& r) { r.FilesPerFolder = 0; }, false,
       [&](auto& r) { r.FilesPerFolder = d.FilesPerFolder; }},
      {"files per folder past 2^31-1", [](auto& r) { r.FilesPerFolder = 0x80000000; }, false,
       [&](auto& r) { r.FilesPerFolder = d.FilesPerFolder; }},
      {"sound on", [](auto& r) { r.SoundHint = 1; }, true, nullptr},
      {"sound 2", [](auto& r) { r.SoundHint = 2; }, false, [&](auto& r) { r.SoundHint = d.SoundHint; }},
      {"first start 1", [](auto& r) { r.FirstStart = 1; }, true, nullptr},
      {"first start 2", [](auto& r) { r.FirstStart = 2; }, false, [&](auto& r) { r.FirstStart = d.FirstStart; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppSettings = AppSettingsRecord();
    AppSettingsRecord stored = base_, expected = base_;
    // Taken cases apply the same edit to expected; refused ones apply the fallback, which restores
    // the edited field's default.
    c.stored(stored);
    (c.taken ? c.stored : c.fallback)(expected);
    const std::string err = Load(EncodeSettings(stored));
    // Comparing whole images checks every field at once, so a refused field must leave the others
    // as stored.
    EXPECT_EQ(EncodeSettings(AppSettings), EncodeSettings(expected));
    EXPECT_EQ(err.find("unusable") != std::string::npos, !c.taken) << err;
    EXPECT_FALSE(KeptAside());
  }
}

// A stored folder is taken when it is absolute and exists, or when it lies inside the data folder,
// where it is then made. "*" stands for the default folder and raises no message. Anything else
// gives the default, a "download folder" message, and nothing created.
TEST_F(CheckedSettingsTest, ADownloadFolderIsTakenOnlyWhenAbsoluteAndThereOrMadeInTheData) {
  namespace fs = std::filesystem;
  const std::string fallback = data() + "/Nevlora";
  struct Case {
    const char* what;
    std::string stored;
    bool taken;
  } cases[] = {
      {"an existing folder outside the data", elsewhere(), true},
      {"a missing folder inside the data", data() + "/later/pics", true},
      {"the default marker", "*", true},
      {"a missing folder outside the data", dir_.str() + "/gone/pics", false},
      {"a missing folder that leaves the data by ..", data() + "/../outside", false},
      {"a relative folder", "pics/new", false},
      {"a relative folder that exists from here", ".", false},
      {"an empty folder", "", false},
      {"a file", dir_.str() + "/setting.ini", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppSettings = AppSettingsRecord();
    AppSettingsRecord stored = base_;
    std::memset(stored.DownloadFolder, 0, sizeof stored.DownloadFolder);
    // The memset leaves the field's last byte NUL, since copy writes at most 262 bytes and adds no
    // terminator.
    c.stored.copy(stored.DownloadFolder, sizeof stored.DownloadFolder - 1);
    const std::string err = Load(EncodeSettings(stored));
    const std::string expected = c.taken && c.stored != "*" ? c.stored : fallback;
    EXPECT_EQ(AppSettings.DownloadFolder, expected) << err;
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(err.find("download folder") != std::string::npos, !c.taken) << err;
    // A refused folder costs only that field; FilesPerFolder still arrives as 300.
    EXPECT_EQ(AppSettings.FilesPerFolder, 300u);  // the rest of the file is taken
    EXPECT_FALSE(KeptAside());
  }
  EXPECT_FALSE(fs::exists(dir_.str() + "/gone"));
  EXPECT_FALSE(fs::exists(dir_.str() + "/outside"));

  // 263 bytes without their NUL, a folder inside the data: nothing of it is taken, not even
  // its first 262 bytes.
  std::string image = EncodeSettings(base_);
  // data().size() + 1 + (262 - data().size()) = 263 bytes, filling offsets 21 to 283 with no NUL.
  const std::string unended = data() + "/" + std::string(262 - data().size(), 'a');
  ASSERT_EQ(unended.size(), 263u);
  image.replace(21, 263, unended);
  const std::string err = Load(image);
  // A field with no NUL is refused whole, so the default is used, not a truncated path.
  EXPECT_EQ(AppSettings.DownloadFolder, fallback) << err;
}

// Zeros and random bytes are no settings of ours: the file goes aside as the other damaged
// forms do and the defaults stay, so nothing of it is written back at exit. One field that
// passes is enough for the file to count.
TEST_F(CheckedSettingsTest, AnImageWithNothingUsableIsKeptAsideAndTheDefaultsStay) {
  std::string garbage(kSettingsFileSize, '\0');
  std::mt19937 random(7);
  for (char& c : garbage) c = static_cast<char>(random());
  // All zeros except an existing absolute folder, so the folder is the only field that passes.
  std::string folder_only(kSettingsFileSize, '\0');
  elsewhere().copy(folder_only.data() + 21, 262);
  AppSettingsRecord numbers_only = base_;
  std::strcpy(numbers_only.DownloadFolder, "relative");
  struct Case {
    const char* what;
    std::string image;
    bool kept_aside;
  } cases[] = {{"zeros", std::string(kSettingsFileSize, '\0'), true},
               {"random bytes", garbage, true},
               {"only the folder usable", folder_only, false},
               {"only the numbers usable", EncodeSettings(numbers_only), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppSettings = AppSettingsRecord();
    // Cleared each time so KeptAside reflects only this load.
    std::filesystem::remove(file() + ".bad");
    const std::string err = Load(c.image);
    EXPECT_EQ(KeptAside(), c.kept_aside) << err;
    if (c.kept_aside) {
      EXPECT_EQ(tess_test::TempDir::Read(file() + ".bad"), c.image);
      AppSettingsRecord expected;
      std::strcpy(expected.DownloadFolder, (data() + "/Nevlora").c_str());
      EXPECT_EQ(EncodeSettings(AppSettings), EncodeSettings(expected));
      EXPECT_NE(err.find("the default settings are used"), std::string::npos) << err;
    }
    // Whatever the load did, a save right after must hold an absolute folder that exists.
    ASSERT_TRUE(SaveSettingsTo(file()));
    AppSettingsRecord saved;
    ASSERT_TRUE(DecodeSettings(tess_test::TempDir::Read(file()), &saved));
    EXPECT_EQ(saved.DownloadFolder[0], '/');
    EXPECT_TRUE(std::filesystem::is_directory(saved.DownloadFolder)) << saved.DownloadFolder;
  }
}

// A change returns a pointer to the end of the stored text and sets Dirty; the same text returns
// the argument pointer itself and leaves Dirty alone.
TEST_F(AppSettingsTest, SetDownloadFolderMarksOnlyRealChanges) {
  const char* folder = "/home/u/pics";
  const char* end = SetDownloadFolder(folder);
  EXPECT_EQ(end, AppSettings.DownloadFolder + std::strlen(folder));
  EXPECT_EQ(AppSettings.Dirty, 1);
  AppSettings.Dirty = 0;
  EXPECT_EQ(SetDownloadFolder(folder), folder);
  EXPECT_EQ(AppSettings.Dirty, 0);

  // 263 characters plus their NUL need 264 bytes, one more than the field, so the call returns
  // null and keeps the old folder.
  std::string too_long(263, 'a');
  EXPECT_EQ(SetDownloadFolder(too_long.c_str()), nullptr);
  EXPECT_STREQ(AppSettings.DownloadFolder, folder);
}

TEST_F(AppSettingsTest, AFailedSaveReportsItAndLeavesNoTempFile) {
  // A folder in the file's place cannot be renamed over, whoever runs the test.
  std::filesystem::create_directory(file());
  AppSettings.Dirty = 1;
  EXPECT_FALSE(SaveSettingsTo(file()));
  EXPECT_EQ(AppSettings.Dirty, 1) << "the change waits for a write that succeeds";
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  // The folder must be the only entry, so the failed save left no temp file.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
