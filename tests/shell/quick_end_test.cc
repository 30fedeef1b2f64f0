// The quick end: Qt's warning that the display connection broke ends the program at once with
// the changed settings written, while a QuickEnd lives; without one it stays a warning.
#include "shell/quick_end.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The warning as Qt's xcb plug-in gives it before it calls exit(1).
void WarnAsQtDoes() { qWarning("%s (error 1). Did the X11 server die?", kBrokenDisplayWarning); }

TEST(QuickEndTest, ABrokenDisplayEndsAtOnceWithTheChangedSettingsWritten) {
  const struct {
    const char* what;
    bool armed;
    bool blocked;  // a folder in the settings file's place: no write can replace it
    int code;
    const char* says;
    bool stored;
  } cases[] = {
      {"armed", true, false, 0, "the display is gone", true},
      {"armed, the file blocked", true, true, 1, "the settings could not be written", false},
      // Qt's own exit(1) follows the warning; the test's 7 stands for it.
      {"no longer armed", false, false, 7, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tess_test::TempDir home;
    setenv("HOME", home.str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    ASSERT_TRUE(InitAppFolders());
    const fs::path settings = fs::path(DataFolder()) / "setting.ini";
    if (c.blocked) fs::create_directory(settings);
    EXPECT_EXIT(
        {
          AppSettings.ImageFormat = 0x10000002;
          AppSettings.Dirty = 1;  // changed, not yet written
          if (c.armed) {
            const QuickEnd quick_end;
            WarnAsQtDoes();
          } else {
            { const QuickEnd quick_end; }
            WarnAsQtDoes();
          }
          std::exit(7);
        },
        ::testing::ExitedWithCode(c.code), c.says);
    ASSERT_EQ(fs::is_regular_file(settings), c.stored);
    if (c.stored) {
      AppSettingsRecord stored;
      ASSERT_TRUE(DecodeSettings(tess_test::TempDir::Read(settings), &stored));
      EXPECT_EQ(stored.ImageFormat, 0x10000002u);
    }
  }
}

}  // namespace
