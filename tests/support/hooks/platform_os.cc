// Linux services' hooks: the data folder, the main frame's handle, the Trash folder, the
// sound player, the settings record and the user's home folder ($HOME, where the settings and
// the user's folders are found).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/os/app_folders.h"
#include "platform/os/app_settings.h"
#include "platform/os/sound.h"
#include "platform/os/trash.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] {
  const std::string data = DataFolder();
  const std::uintptr_t frame = MainFrameHwnd.load();
  const SoundPlayerFn player = SetSoundPlayer(nullptr);
  SetSoundPlayer(player);
  const AppSettingsRecord settings = AppSettings;
  const char* home_now = std::getenv("HOME");
  const std::optional<std::string> home = home_now ? std::optional<std::string>(home_now) : std::nullopt;
  return [data, frame, player, settings, home] {
    if (DataFolder() != data) UseDataFolder(data);
    MainFrameHwnd = frame;
    UseTrashFolder("");
    SetSoundPlayer(player);
    AppSettings = settings;
    if (home) setenv("HOME", home->c_str(), 1);
    else unsetenv("HOME");
  };
});

}  // namespace
