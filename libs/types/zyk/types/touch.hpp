#pragma once

// Touches and gestures that the host hands to the engine. Their events are
// made on the heap and shared between the event manager's two deliveries.

#include <zyk/types/events.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/utils/error.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

namespace zyk {

struct touch {
    float x = 0.0f;
    float y = 0.0f;
    std::uint32_t id = 0;

    friend bool operator==(const touch&, const touch&) = default;
};

// Touches by their 64-bit identifier.
using touch_map = std::unordered_map<std::int64_t, touch>;

class touch_event : public base_event<touch_event, 6> {
public:
    enum kind_t : std::int32_t { began = 1, moved = 2, ended = 3, cancelled = 4 };

    touch_event() = default;
    touch_event(std::int32_t k, touch_map t)
        : kind(k)
        , touches(std::move(t))
    {
    }

    std::int32_t kind = 0;
    touch_map touches;
};

class gesture_event : public base_event<gesture_event, 6> {
public:
    // The value each kind carries: a point for the taps, a pair for a swipe,
    // a float for scale and rotation, a text for the end of a gesture.
    enum kind_t : std::int32_t { long_tap = 1, double_tap = 2, swipe = 3, scale = 4, rotation = 5, ended = 6 };
    using value_t = std::variant<point2d, std::pair<std::int64_t, std::int64_t>, float, std::string>;

    gesture_event() = default;
    gesture_event(std::int32_t k, value_t v)
        : kind(k)
        , value(std::move(v))
    {
    }

    std::int32_t kind = 0;
    value_t value;
};

// The gesture's value as the alternative T; another alternative raises
// std::logic_error "invalid type".
template<typename T>
[[nodiscard]] const T& gesture_value(const gesture_event& event)
{
    const T* value = std::get_if<T>(&event.value);
    ZYK_ASSERT_MSG(value != nullptr, "invalid type");
    return *value;
}

} // namespace zyk
