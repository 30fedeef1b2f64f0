// Linux services' hooks: the data folder, the main frame's handle, the Trash folder and the
// sound player.
#include <cstdint>
#include <string>

#include "platform/os/app_folders.h"
#include "platform/os/sound.h"
#include "platform/os/trash.h"
#include "support/hook_reset.h"

namespace {

[[maybe_unused]] const bool added = tess_test::AddProcessHook([] {
  const std::string data = DataFolder();
  const std::uintptr_t frame = MainFrameHwnd.load();
  const SoundPlayerFn player = SetSoundPlayer(nullptr);
  SetSoundPlayer(player);
  return [data, frame, player] {
    if (DataFolder() != data) UseDataFolder(data);
    MainFrameHwnd = frame;
    UseTrashFolder("");
    SetSoundPlayer(player);
  };
});

}  // namespace
