#include <zyk/effect_player/internal/playback_state.hpp>

namespace zyk::playback_state {

bool switch_state(std::atomic<std::int32_t>* to_switch, std::int32_t new_value)
{
    if (to_switch == nullptr || to_switch->load() == new_value) {
        return false;
    }
    to_switch->exchange(new_value);
    return true;
}

} // namespace zyk::playback_state
