#pragma once

// Where the points of a face result fall on the face tracker's planes.
//
// The measures of the first face (eyes, gaze, light, colours, pulse) sample
// the luminance and chrominance planes in the tracking engine's portrait
// frame of 480 x 640: point (x, y) lies on plane row 479 - trunc(x) and
// column trunc(y). The engine's faces are in that frame; the faces of the
// head-model pipelines are in frames of the picture (face_frames.hpp), and
// their points are carried into the engine frame first.

#include <zyk/types/frame_data.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/types/transformation.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace zyk::features {

// The first face record of the frame's face-tracking result; null without a
// result or when it holds no records.
[[nodiscard]] const face_data* first_face_record(const frame_data& frame);

// From a face result's frame into the engine frame.
class engine_frame_mapping {
public:
    // The identity: the first face is the engine's, in the engine frame, or
    // the frame has no picture to relate the two.
    engine_frame_mapping() = default;
    engine_frame_mapping(const frame_data& frame, const ftk_recognition_result& result);
    // Through a map of its own.
    explicit engine_frame_mapping(const transformation& to_engine);

    [[nodiscard]] point2d operator()(point2d p) const;
    // The engine-frame bounds of a rectangle of the result's frame, given by
    // two opposite corners.
    [[nodiscard]] std::array<point2d, 2> bounds(point2d a, point2d b) const;

private:
    std::optional<transformation> m_to_engine;
};

// Regions laid "above" or "beside" a face (the hair band) are laid where
// the picture stands upright (face_frames.hpp), whichever way its pixels are
// stored and whether or not it is shown mirrored: the face result's points
// are carried into the upright frame, and the regions from there into the
// engine frame. Without a picture to relate the frames, the result's frame
// stands for the upright one, as it stands for the engine frame.
class upright_face_mapping {
public:
    upright_face_mapping(const frame_data& frame, const ftk_recognition_result& result);

    // A point of the result's frame in the upright frame.
    [[nodiscard]] point2d to_upright(point2d p) const;
    // From the upright frame into the engine frame.
    [[nodiscard]] const engine_frame_mapping& to_engine() const noexcept { return m_to_engine; }

private:
    std::optional<transformation> m_to_upright;
    engine_frame_mapping m_to_engine;
};

inline constexpr int plane_rows = 480;
inline constexpr int plane_columns = 640;

// The luminance byte under an engine-frame point; empty off the plane.
[[nodiscard]] std::optional<std::uint8_t> luma_at(const ftk_y_plane& plane, point2d engine_point) noexcept;

// The U and V bytes under an engine-frame point; empty off the plane.
[[nodiscard]] std::optional<std::array<std::uint8_t, 2>> chroma_at(
    const ftk_uv_plane& plane, point2d engine_point) noexcept;

} // namespace zyk::features
