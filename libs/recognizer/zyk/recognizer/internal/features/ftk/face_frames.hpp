#pragma once

// The coordinate frames of face tracking and the maps between them, each
// reached from the picture's upright frame: `picture_pixels` (the stored
// pixel grid), `upright` (the picture as shown, mirrored when its format
// asks, centred: full_image_t::frame_rect), `engine` (the tracking engine's
// 480 x 640 portrait frame), `landmark` (the shown picture turned as its
// pixels are stored) and `host` (upright, origin at the top-left corner).
// A face result's `basis_transform` maps the upright frame into its own,
// whose rectangle is its `frame_rect`: {0, 0, 480, 640} for the engine, the
// stored size for the landmark chain, the upright size for host faces.

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/transformation.hpp>

#include <cstdint>

namespace zyk::features {

enum class coordinate_frame : std::uint8_t {
    picture_pixels,
    upright,
    engine,
    landmark,
    host,
};

inline constexpr std::int32_t engine_frame_width = 480;
inline constexpr std::int32_t engine_frame_height = 640;

// From the picture's upright frame into `to`.
[[nodiscard]] transformation from_upright(const full_image_t& image, coordinate_frame to);

// From `from` into `to`.
[[nodiscard]] transformation frame_map(const full_image_t& image, coordinate_frame from, coordinate_frame to);

// The rectangle of a frame, in its own coordinates.
[[nodiscard]] rect frame_rect_of(const full_image_t& image, coordinate_frame frame);

// From the upright frame into the frame of the frame's picture's engine
// (`from_upright` of its zyk::full_image_t, which the frame must hold).
[[nodiscard]] transformation engine_frame_transform(const frame_data& frame);

// Places a result's faces in a frame: its `basis_transform` and `frame_rect`.
void place_result(ftk_recognition_result& result, const full_image_t& image, coordinate_frame frame);

// From the upright frame into the result's frame, and back.
[[nodiscard]] const transformation& upright_to_result(const ftk_recognition_result& result) noexcept;
[[nodiscard]] transformation result_to_upright(const ftk_recognition_result& result);

// From the result's frame into `to`.
[[nodiscard]] transformation result_to(const ftk_recognition_result& result, const full_image_t& image, coordinate_frame to);

} // namespace zyk::features
