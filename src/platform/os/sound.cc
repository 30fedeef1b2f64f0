/*
 * Keeps the player in an atomic function pointer; the default starts aplay on a detached thread
 * that waits for the child so that it is reaped.
 */
#include "platform/os/sound.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "netenginer/zt/signal_stack.h"

extern char** environ;

namespace {

void SpawnPlayer(const std::string& file) {
  // The lambda copies the file name, since the caller's string may be gone before the thread runs.
  std::thread([file] {
    zt::SignalStack signal_stack;
    const char* argv[] = {"aplay", "-q", file.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "aplay", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}

std::atomic<SoundPlayerFn> g_player{SpawnPlayer};

}  // namespace

SoundPlayerFn SetSoundPlayer(SoundPlayerFn player) {
  return g_player.exchange(player ? player : SpawnPlayer);
}

void PlaySoundFile(const std::string& file) { g_player.load()(file); }
