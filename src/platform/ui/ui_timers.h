#pragma once
// The toolkit's timers, by (owner, id) as windows and controls set them. Due times come from
// the process clock (zt::GetClock), so tests that install a fake clock move the timers by
// advancing it and calling RunDueTimers. One Qt timer wakes the user-interface thread at the
// next due time of the real clock. User-interface thread only.
#include <cstdint>
#include <functional>

namespace DuiLib {

// Starts or restarts the timer `id` of `owner`: `fire` runs every `ms` milliseconds (at least
// 1) until the timer is killed. Setting an existing (owner, id) replaces it.
void SetUiTimer(const void* owner, std::uint32_t id, std::uint32_t ms, std::function<void()> fire);
// Stops one timer; false when it was not running.
bool KillUiTimer(const void* owner, std::uint32_t id);
// Stops every timer of `owner` (a closing window or a destroyed control).
void KillUiTimers(const void* owner);
// True while the timer runs.
bool HasUiTimer(const void* owner, std::uint32_t id);

// Fires every timer whose due time has come, each at most once per call, earliest first.
// Returns how many fired.
int RunDueTimers();

}  // namespace DuiLib
