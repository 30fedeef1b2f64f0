// The process-wide hooks that tests fill are back at the program's own values in the next test,
// whether or not the test that filled them put them back (support/hook_reset.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "catalogue/catalogue_file.h"
#include "imaging/picture_reader.h"
#include "netenginer/net_log.h"
#include "netenginer/pool_wait.h"
#include "netenginer/zt/clock.h"
#include "platform/inet/http_share.h"
#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "platform/os/sound.h"
#include "platform/os/trash.h"
#include "support/fake_clock.h"
#include "webengine/download_limits.h"
#include "webengine/transport/transport.h"
#include "webengine/webjob_service.h"

namespace {

// Each entry pairs a change a test may make with a check that reads true only while the program's
// starting value is in place; the first test expects the check false right after the fill, so a
// fill that changes nothing is caught.
struct Hook {
  const char* name;
  std::function<void()> fill;            // what a test puts there
  std::function<bool()> programs_own;    // the value the program starts with
};

// The pointer checks below compare the installed function against these by address, so a reading
// of false means one of them is installed.
void NoSleep(int) {}
void NoSound(const std::string&) {}
int AnyName(const char*) { return 1; }
// Reports success with one byte for any name, so the picture reader check can succeed only while
// this reader is set.
bool AnyPicture(std::string_view, ByteBuffer&, size_t& count) {
  count = 1;
  return true;
}
// With a sink installed the engine log check sees a non-null sink and reads false.
class Silent : public IPrinter {
 public:
  void print(const char*) override {}
  void show(const char*) override {}
};
Silent g_silent;
tess_test::FakeClock g_clock;

const Hook kHooks[] = {
    {"process clock", [] { zt::SetClock(&g_clock); }, [] { return &zt::GetClock() == &zt::SystemClock(); }},
    {"wall seconds", [] { tess_test::SetWallSeconds([]() -> std::int64_t { return 7; }); },
     [] { return zt::GetClock().WallSeconds() > 7; }},
    {"engine log", [] { NetLog_Enable(1), NetLog_SetLevel(0), qorNetPrinter::instance()->setSink(&g_silent); },
     [] { return !NetLog_IsEnabled() && NetLog_GetLevel() == 4 && !qorNetPrinter::instance()->sink(); }},
    {"engine hook", [] { SetEngineHook([](std::uintptr_t, std::uintptr_t, std::uintptr_t) { return 1; }); },
     [] { return !HasEngineHook(); }},
    {"pool sleeper", [] { pool_wait::SetSleeper(NoSleep); },
     [] {
       // The setter hands back the sleeper it replaces: setting null reads the current one and the
       // next line puts it back, so the check leaves the hook as it found it.
       const pool_wait::Sleeper now = pool_wait::SetSleeper(nullptr);
       pool_wait::SetSleeper(now);
       return now != NoSleep;
     }},
    {"data folder", [] { UseDataFolder("/tmp/elsewhere"); }, [] { return DataFolder().empty() && VmgrFolder().empty(); }},
    {"main frame", [] { MainFrameHwnd = 5; }, [] { return MainFrameHwnd == 0; }},
    {"trash folder", [] { UseTrashFolder("/tmp/elsewhere/trash"); },
     [] { return TrashFolder() != "/tmp/elsewhere/trash"; }},
    {"sound player", [] { SetSoundPlayer(NoSound); },
     [] {
       // Same read-and-restore through the setter's return value as for the sleeper.
       const SoundPlayerFn now = SetSoundPlayer(nullptr);
       SetSoundPlayer(now);
       return now != NoSound;
     }},
    {"certificate bundle", [] { HttpSetCaBundle("/tmp/elsewhere/ca.pem"); }, [] { return HttpCaBundle().empty(); }},
    {"network mode", [] { SetNetMode(NETMODE_LOCAL, 0); }, [] { return GetNetMode() == NETMODE_WEB; }},
    {"cut flag", [] { JobCutFlag = 1; }, [] { return JobCutFlag == 0; }},
    {"download limits", [] { SetDownloadLimits({5, 6, 7}); },
     [] {
       // `programs` is value-initialized, and each of the three fields is compared with the {5, 6,
       // 7} a test sets.
       const DownloadLimits now = GetDownloadLimits(), programs = {};
       return now.min_size == programs.min_size && now.max_size == programs.max_size &&
              now.magic_length == programs.magic_length;
     }},
    {"login host", [] { SetJobCredentialHost("127.0.0.1"); }, [] { return JobCredentialHost().empty(); }},
    {"picture reader", [] { tess::SetPictureReader(AnyPicture); },
     [] {
       ByteBuffer buffer;
       size_t count = 0;
       // Reads true only when the read of "a.jpg" fails, which AnyPicture never lets happen.
       return !tess::ReadPictureBytes("a.jpg", buffer, count);
     }},
    {"settings", [] { AppSettings.MinFileSize = 12345; }, [] { return AppSettings.MinFileSize != 12345; }},
    {"home folder", [] { setenv("HOME", "/tmp/elsewhere", 1); },
     [] {
       // An unset HOME also counts as the program's own value.
       const char* home = std::getenv("HOME");
       return !home || std::string(home) != "/tmp/elsewhere";
     }},
    {"catalogue filter", [] { VFile_SetFilter(AnyName), VFile_SetCancel(true); },
     [] { return VFile_Filter() == nullptr && !VFile_Cancelled(); }},
};

// Runs first in the program's own order; a shuffled run puts it anywhere, and the test below
// still holds.
TEST(ProcessHooks, ATestThatFillsEveryHookAndResetsNone) {
  // Fills and checks one hook at a time, so a failure names the hook whose fill did not take.
  for (const Hook& hook : kHooks) {
    hook.fill();
    EXPECT_FALSE(hook.programs_own()) << hook.name << ": the filled value reads as the program's";
  }
}

// Holds in any order: the hooks may have been filled by the test above or by none.
TEST(ProcessHooks, TheNextTestFindsThemAsTheProgramStarts) {
  for (const Hook& hook : kHooks) EXPECT_TRUE(hook.programs_own()) << hook.name;
}

}  // namespace
