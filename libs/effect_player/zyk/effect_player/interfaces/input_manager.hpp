#pragma once

// The host's door for touches and gestures: each call becomes one event for
// the current effect's script.

#include <zyk/types/rect.hpp>
#include <zyk/types/touch.hpp>

#include <string>

namespace zyk::interfaces {

class input_manager {
public:
    virtual ~input_manager() = default;

    virtual void on_touches_began(const touch_map& touches) = 0;
    virtual void on_touches_moved(const touch_map& touches) = 0;
    virtual void on_touches_ended(const touch_map& touches) = 0;
    virtual void on_touches_cancelled(const touch_map& touches) = 0;

    virtual void on_rotation_gesture(float angle) = 0;
    virtual void on_scale_gesture(float scale) = 0;
    virtual void on_swipe_gesture(float dir_x, float dir_y) = 0;
    virtual void on_double_tap_gesture(const point2d& point) = 0;
    virtual void on_long_tap_gesture(const point2d& point) = 0;
    virtual void on_gesture_ended(const std::string& name) = 0;
};

} // namespace zyk::interfaces
