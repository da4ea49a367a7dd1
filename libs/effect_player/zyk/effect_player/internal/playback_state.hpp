#pragma once

// Which playback changes are allowed: play from paused or stopped, pause
// from playing, stop from playing or paused.

#include <atomic>
#include <cstdint>

namespace zyk::playback_state {

// Stores `new_value` (0 stopped, 1 playing, 2 paused) when the change is
// allowed from the current value and returns whether it was; a refused change
// leaves the value as it is. The test and the store are one atomic step, so
// of two requests racing for the same change only one succeeds.
// std::invalid_argument for a null `to_switch` or another `new_value`.
bool switch_state(std::atomic<std::int32_t>* to_switch, std::int32_t new_value);

} // namespace zyk::playback_state
