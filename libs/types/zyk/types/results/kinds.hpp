#pragma once

// The named kinds of the one-value and mask results that features put into
// the frame data. A kind's number only gives it a class, and so a type id, of
// its own; code names the kinds, never the numbers.

#include <zyk/types/events.hpp>

#include <cstdint>

namespace zyk {

namespace result_kind {

// One value each.
inline constexpr int ruler = 383;
inline constexpr int light_direction = 384;
inline constexpr int mouth_open = 385;
inline constexpr int smile = 386;
inline constexpr int brows_raised = 387;
inline constexpr int brows_shifted = 388;
// Read by the frame data; nothing produces it.
inline constexpr int float_value = 389;
inline constexpr int glasses = 390;
inline constexpr int sight_direction = 391;
inline constexpr int dirty_camera = 392;
inline constexpr int pulse = 406;
// Given by the host with a frame of a processed video.
inline constexpr int video_time = 407;

// Masks in memory.
inline constexpr int occlusion_mask = 355;
inline constexpr int lips_mask = 356;
inline constexpr int body_mask = 366;
inline constexpr int hair_mask = 367;
inline constexpr int hair_strands_mask = 368;
inline constexpr int background_mask = 369;
inline constexpr int skin_mask = 370;

// Masks on the GPU (texture names).
inline constexpr int background_mask_gpu = 377;
inline constexpr int hair_mask_gpu = 378;
inline constexpr int skin_mask_gpu = 379;
inline constexpr int lips_mask_gpu = 380;

} // namespace result_kind

using ruler_event = simple_event<float, result_kind::ruler>;
using light_direction_event = simple_event<bool, result_kind::light_direction>;
using mouth_open_event = simple_event<bool, result_kind::mouth_open>;
using smile_event = simple_event<bool, result_kind::smile>;
using brows_raised_event = simple_event<bool, result_kind::brows_raised>;
using brows_shifted_event = simple_event<bool, result_kind::brows_shifted>;
using float_value_event = simple_event<float, result_kind::float_value>;
using glasses_event = simple_event<bool, result_kind::glasses>;
using dirty_camera_event = simple_event<bool, result_kind::dirty_camera>;
// A processed video's frame carries its time in the video, in nanoseconds:
// face tracking looks for new faces on this clock, so that a run of the
// video gives the same faces every time.
using video_time_event = simple_event<std::uint64_t, result_kind::video_time>;

using occlusion_mask_event = transformed_mask_event<byte_vector, result_kind::occlusion_mask>;
using lips_mask_event = transformed_mask_event<byte_vector, result_kind::lips_mask>;
using body_mask_event = transformed_mask_event<byte_vector, result_kind::body_mask>;
using hair_mask_event = transformed_mask_event<byte_vector, result_kind::hair_mask>;
using hair_strands_mask_event = transformed_mask_event<byte_vector, result_kind::hair_strands_mask>;
using background_mask_event = transformed_mask_event<byte_vector, result_kind::background_mask>;
using skin_mask_event = transformed_mask_event<byte_vector, result_kind::skin_mask>;

using background_mask_gpu_event = transformed_mask_event<std::uint32_t, result_kind::background_mask_gpu>;
using hair_mask_gpu_event = transformed_mask_event<std::uint32_t, result_kind::hair_mask_gpu>;
using skin_mask_gpu_event = transformed_mask_event<std::uint32_t, result_kind::skin_mask_gpu>;
using lips_mask_gpu_event = transformed_mask_event<std::uint32_t, result_kind::lips_mask_gpu>;

// The frame-brightness feature's verdict on a frame: the centre-weighted
// mean luminance and whether it is enough for the features.
class image_brightness_t : public base_event<image_brightness_t, 6> {
public:
    image_brightness_t() = default;
    image_brightness_t(std::uint8_t brightness, bool is_bright_enough)
        : brightness(brightness)
        , is_bright_enough(is_bright_enough)
    {
    }

    std::uint8_t brightness = 0;
    // False when the picture is too dark for the features.
    bool is_bright_enough = true;
};

} // namespace zyk
