#pragma once

// Turns the host's touches and gestures into events on the player's event
// manager, and remembers the touches that began and have not ended, so that
// pausing or stopping playback can end them.
//
// No lock of its own: the calls, end_all_touches included, must not overlap.

#include <zyk/effect_player/interfaces/input_manager.hpp>

#include <zyk/types/touch.hpp>

namespace zyk {

class event_manager;

class input_manager : public interfaces::input_manager {
public:
    explicit input_manager(event_manager& events);

    void on_touches_began(const touch_map& touches) override;
    void on_touches_moved(const touch_map& touches) override;
    void on_touches_ended(const touch_map& touches) override;
    void on_touches_cancelled(const touch_map& touches) override;

    void on_rotation_gesture(float angle) override;
    void on_scale_gesture(float scale) override;
    // The direction is truncated toward zero into whole numbers, clamped to
    // the 64-bit range; a direction that is not a number is no swipe.
    void on_swipe_gesture(float dir_x, float dir_y) override;
    void on_double_tap_gesture(const point2d& point) override;
    void on_long_tap_gesture(const point2d& point) override;
    void on_gesture_ended(const std::string& name) override;

    // Delivers an ended event holding every active touch (also when there is
    // none) and forgets them.
    void end_all_touches();

    [[nodiscard]] const touch_map& active_touches() const noexcept { return m_active_touches; }

private:
    void deliver_touches(std::int32_t kind, const touch_map& touches);
    void deliver_gesture(std::int32_t kind, gesture_event::value_t value);

    event_manager& m_events;
    touch_map m_active_touches;
};

} // namespace zyk
