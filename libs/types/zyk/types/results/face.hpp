#pragma once

// Result records of the face attribute features, as the frame data reads
// them.

#include <zyk/types/events.hpp>
#include <zyk/types/interfaces/frame_data.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/results/kinds.hpp>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace zyk {

// The action units of the tracked faces (the first face at most).
class action_units_data : public base_event<action_units_data, 6> {
public:
    action_units_data() = default;
    explicit action_units_data(std::vector<action_unit> units)
        : items(std::move(units))
    {
    }

    std::vector<action_unit> items;
};

// Rectangles of skin blemishes, in the event's own coordinates.
class acne_regions_result : public transformable_event<acne_regions_result> {
public:
    std::vector<rect> regions;
};

// Whether each eye is open; both are when no decision was made.
class eye_state : public base_event<eye_state, 6> {
public:
    bool first_open = true;
    bool second_open = true;
};

// The lips without the mouth opening, with two brightness values.
class lips_shine_mask : public base_event<lips_shine_mask, 6>, public transformed_mask<byte_vector> {
public:
    float min_brightness = 0.0f;
    float max_brightness = 0.0f;
};

// The masks of both eyes in one event, on the CPU and on the GPU.
class eyes_mask : public base_event<eyes_mask, 6> {
public:
    transformed_mask<byte_vector> left;
    transformed_mask<byte_vector> right;
};

class eyes_mask_gpu : public base_event<eyes_mask_gpu, 6> {
public:
    transformed_mask<std::uint32_t> left;
    transformed_mask<std::uint32_t> right;
};

// The sight direction, a unit vector.
struct point3d {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    friend bool operator==(const point3d&, const point3d&) = default;
};

// The heart rate estimate: progress in percent until a rate is known, then
// 100 with the rate in beats per minute.
struct pulse_value {
    std::int16_t progress = 0;
    float bpm = 0.0f;

    friend bool operator==(const pulse_value&, const pulse_value&) = default;
};

using sight_direction_event = simple_event<point3d, result_kind::sight_direction>;
using pulse_event = simple_event<pulse_value, result_kind::pulse>;

// The eyes of the first tracked face, in the face result's frame: the outline
// points as pairs (36, 45), (37, 44), (38, 43), (39, 42), (40, 47), (41, 46),
// the first point of each pair from landmarks 36-41; the centres of both
// eyes, their midpoint and first centre minus second.
class eye_position : public base_event<eye_position, 6> {
public:
    std::array<point2d, 12> points{};
    point2d first_center;
    point2d second_center;
    point2d middle;
    point2d difference;
};

// Mean Y, U and V of the skin and of the hair above the forehead; `hair`
// repeats `skin` when no hair was sampled.
class colors_t : public base_event<colors_t, 6> {
public:
    std::array<std::uint8_t, 3> skin{};
    std::array<std::uint8_t, 3> hair{};
    bool hair_found = false;
};

} // namespace zyk
