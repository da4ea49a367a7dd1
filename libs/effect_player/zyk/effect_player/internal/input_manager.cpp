/*
 * Turns each host call into one immutable shared event and gives it to the event manager twice,
 * sent first and posted second. Touch calls also maintain the map of active touches, from which
 * end_all_touches ends whatever is still down. Gestures leave no state behind. Touches and
 * gestures meet in deliver, so the sent and the posted event are the same object.
 */
#include <zyk/effect_player/internal/input_manager.hpp>

#include <zyk/utils/event_manager.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace zyk {
namespace {

// Handlers of the type run at once; then every subscriber gets it queued.
template<typename E>
void deliver(event_manager& events, std::shared_ptr<const E> event)
{
    events.send_event(event, E::id);
    events.post_event(event, E::id);
}

// A swipe direction truncated toward zero, clamped to the 64-bit range
// (2^63 and beyond do not fit).
std::int64_t whole_direction(float value)
{
    // A float holds 2^63 exactly but not 2^63 - 1, so the comparison uses the former. Casting a
    // value outside the range would be undefined. For example, -2.7 gives -2 and 1e19 gives the
    // largest 64-bit value.
    constexpr float beyond = 0x1p63F;
    if (value >= beyond) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -beyond) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

} // namespace

input_manager::input_manager(event_manager& events)
    : m_events(events)
{
}

void input_manager::on_touches_began(const touch_map& touches)
{
    // A touch that is already active keeps the record it began with.
    m_active_touches.insert(touches.begin(), touches.end());
    deliver_touches(touch_event::began, touches);
}

void input_manager::on_touches_moved(const touch_map& touches)
{
    // The active map is left alone: a moved touch keeps the record it began with, and one that
    // never began is not added.
    deliver_touches(touch_event::moved, touches);
}

void input_manager::on_touches_ended(const touch_map& touches)
{
    // Forgotten by id before the event goes out, so a handler that looks at the active touches no
    // longer finds these.
    for (const auto& [id, t] : touches) {
        m_active_touches.erase(id);
    }
    deliver_touches(touch_event::ended, touches);
}

void input_manager::on_touches_cancelled(const touch_map& touches)
{
    for (const auto& [id, t] : touches) {
        m_active_touches.erase(id);
    }
    deliver_touches(touch_event::cancelled, touches);
}

void input_manager::end_all_touches()
{
    // The event is made from the active touches, so they are cleared only after it.
    deliver_touches(touch_event::ended, m_active_touches);
    m_active_touches.clear();
}

void input_manager::on_rotation_gesture(float angle)
{
    deliver_gesture(gesture_event::rotation, angle);
}

void input_manager::on_scale_gesture(float scale)
{
    deliver_gesture(gesture_event::scale, scale);
}

void input_manager::on_swipe_gesture(float dir_x, float dir_y)
{
    // Not a number is no direction.
    if (std::isnan(dir_x) || std::isnan(dir_y)) {
        return;
    }
    deliver_gesture(gesture_event::swipe,
        std::pair<std::int64_t, std::int64_t>(whole_direction(dir_x), whole_direction(dir_y)));
}

void input_manager::on_double_tap_gesture(const point2d& point)
{
    deliver_gesture(gesture_event::double_tap, point);
}

void input_manager::on_long_tap_gesture(const point2d& point)
{
    deliver_gesture(gesture_event::long_tap, point);
}

void input_manager::on_gesture_ended(const std::string& name)
{
    deliver_gesture(gesture_event::ended, name);
}

void input_manager::deliver_touches(std::int32_t kind, const touch_map& touches)
{
    deliver(m_events, std::make_shared<const touch_event>(kind, touches));
}

void input_manager::deliver_gesture(std::int32_t kind, gesture_event::value_t value)
{
    deliver(m_events, std::make_shared<const gesture_event>(kind, std::move(value)));
}

} // namespace zyk
