#pragma once

// Which playback changes are allowed: play from paused or stopped, pause
// from playing, stop from playing or paused.

#include <atomic>
#include <cstdint>

namespace zyk::playback_state {

// Stores `new_value` (0 stopped, 1 playing, 2 paused) when the change is
// allowed and returns whether it was.
bool switch_state(std::atomic<std::int32_t>* to_switch, std::int32_t new_value);

} // namespace zyk::playback_state
