#pragma once
// Playing a short sound file (the download hint). The player is replaceable so that tests and
// builds without a sound system can swap it; the default starts `aplay` on the file without
// waiting (never through a shell) and stays silent when that is not installed.
// Any thread; set the player on the user-interface thread before other threads play.
#include <string>

using SoundPlayerFn = void (*)(const std::string& file);

// Installs `player` (null: the default) and returns the previous one.
SoundPlayerFn SetSoundPlayer(SoundPlayerFn player);
// Plays `file` asynchronously through the installed player.
void PlaySoundFile(const std::string& file);
