#pragma once

// What features hand to the frame: copies of result pictures as shared byte
// planes, and the recognition events of the triggers, the ruler, the light
// direction and the action units. Each event comes from its type's pool of
// six (the heap once the pool is used up) and goes back there when its
// pointer lets go of it; the caller adds it to the frame with add_event.

#include <zyk/types/events.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zyk::features {

// A plane that owns a copy of `size` bytes from `bytes` (which may be null
// when `size` is 0): the copy shares no memory with the caller's buffers.
[[nodiscard]] color_plane make_color_plane_copy(const std::uint8_t* bytes, std::size_t size);

// The recognition results made here, with what they start from: both eyes
// open (eye_state), the given value (the ruler's float; the light
// direction's and the four triggers' flags), no action units.
template<typename E>
concept recognition_event = std::same_as<E, eye_state> || std::same_as<E, ruler_event>
    || std::same_as<E, light_direction_event> || std::same_as<E, mouth_open_event> || std::same_as<E, smile_event>
    || std::same_as<E, brows_raised_event> || std::same_as<E, brows_shifted_event>
    || std::same_as<E, action_units_data>;

// make_recognition_event<smile_event>(true), make_recognition_event<eye_state>().
template<recognition_event E, typename... Value>
    requires(sizeof...(Value) <= 1)
[[nodiscard]] unique_event_ptr<E> make_recognition_event(Value&&... value)
{
    return allocate_unique<E>(std::forward<Value>(value)...);
}

} // namespace zyk::features
