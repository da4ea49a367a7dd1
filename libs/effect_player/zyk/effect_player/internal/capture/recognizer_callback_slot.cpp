#include <zyk/effect_player/internal/capture/recognizer_callback_slot.hpp>

#include <zyk/recognizer/recognizer.hpp>

namespace zyk {

recognizer_callback_slot::recognizer_callback_slot(recognizer& recognizer)
    : m_forwarder(std::make_shared<frame_callback>([weak_state = std::weak_ptr(m_state)](frame_data& frame) {
        std::shared_ptr<frame_callback> callback;
        if (const auto owner = weak_state.lock()) {
            const std::lock_guard lock(owner->mutex);
            callback = owner->current.lock();
        }
        // Called without the slot's lock: a callback may wait for a switch
        // that is replacing it.
        if (callback) {
            (*callback)(frame);
        }
    }))
{
    recognizer.set_on_data_processed_callback(m_forwarder);
}

void recognizer_callback_slot::install(const std::shared_ptr<frame_callback>& callback)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->current = callback;
}

} // namespace zyk
