/*
 * Changes a playback state held in an atomic. The arguments are checked first, then the table in
 * allowed judges the current value, and a compare-and-exchange stores the new one only if the
 * judged value is still there.
 */
#include <zyk/effect_player/internal/playback_state.hpp>

#include <zyk/utils/error.hpp>

#include <stdexcept>

namespace zyk::playback_state {

namespace {

constexpr std::int32_t stopped = 0;
constexpr std::int32_t playing = 1;
constexpr std::int32_t paused = 2;

// Whether the table lets `current` change to `requested`.
bool allowed(std::int32_t current, std::int32_t requested)
{
    switch (requested) {
    case playing:
    case stopped:
        return current != requested;
    case paused:
        return current == playing;
    default:
        return false;
    }
}

} // namespace

bool switch_state(std::atomic<std::int32_t>* to_switch, std::int32_t new_value)
{
    if (to_switch == nullptr) {
        ZYK_THROW(std::invalid_argument, "argument \"to_switch\" value is null");
    }
    if (new_value != stopped && new_value != playing && new_value != paused) {
        ZYK_THROW(std::invalid_argument, "\"switch_state\" call attempt with unexpected \"new_value\" argument");
    }
    std::int32_t current = to_switch->load();
    // A failed exchange reloads current, so the table is asked again: a pause that loses the race
    // to a stop then sees 0 and is refused.
    while (allowed(current, new_value)) {
        if (to_switch->compare_exchange_weak(current, new_value)) {
            return true;
        }
    }
    return false;
}

} // namespace zyk::playback_state
