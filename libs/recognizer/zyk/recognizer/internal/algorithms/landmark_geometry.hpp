#pragma once

// Geometry on lists of 2D face landmarks: the roll of the face, boxes around
// the points and the transformation that crops a level, square face for a
// network. Free functions without state.

#include <zyk/ftk_engine/ftk_records.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/transformation.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace zyk::nn::helpers {

// Image pixels, one point per landmark. The roll angle reads the outer eye
// corners at indices 36 and 45, so it needs at least 46 points.
using landmarks = std::vector<point2d>;

inline constexpr std::size_t roll_landmark_count = 46;

// Each value is a divisor: the box grows on that side by its extent divided
// by the value (10 adds a tenth).
struct box_margins {
    float left = 10.0f;
    float right = 10.0f;
    float top = 10.0f;
    float bottom = 10.0f;
};

// Corners (left, top), (left, bottom), (right, bottom), (right, top) of the
// box before it is turned back; each coordinate is a whole number.
using face_quad = std::array<point2d, 4>;

// The face record the tracking engine reports: twelve 4-byte values, then a
// 128-byte block.
struct engine_face_record {
    std::array<float, 12> values{};
    std::array<std::uint8_t, 128> block{};
};

// The same face as the tracker keeps it, with a presence flag in front.
struct tracked_face_record {
    std::int32_t flag = 0;
    std::array<float, 12> values{};
    std::array<std::uint8_t, 128> block{};
};

// Every point p becomes t applied to (factor * p.x, factor * p.y).
void scale_points(landmarks& points, const transformation& t, float factor);

// The roll of the face in degrees, 0 for a level face whose point 36 lies
// left of point 45.
[[nodiscard]] float landmark_roll_angle(const landmarks& points);

// Boxes of points are made of whole pixels as the engine's face boxes are:
// truncated, held to +-2e9, and 0 for a coordinate that is not finite. Points
// far out or not finite give a wrong box, never an overflow.

// A square around the points, widened by half the width on either side.
[[nodiscard]] rect square_face_rect(const landmarks& points);

// The square box around the points in a frame turned by -angle_degrees,
// grown by the margins, its corners turned back into the image. The angle
// must be finite.
[[nodiscard]] face_quad rotated_face_quad(const landmarks& points, float angle_degrees, const box_margins& margins);

// Maps image points into a square crop of `side` pixels in which the face is
// level: the quad's corners go to (0, 0), (0, side), (side, side), (side, 0).
// Eye corners that are not finite give no angle and are refused.
[[nodiscard]] transformation face_alignment_transform(
    const landmarks& points, std::uint32_t side, const box_margins& margins);

// Presence flag 1 and the rectangle's corners, clockwise from (x, y).
[[nodiscard]] ftk_face_box make_face_box(const rect& r);

// The bounding rectangle of the points (at least one point).
[[nodiscard]] rect points_bounding_rect(const landmarks& points);

// The engine's record with presence flag 1.
[[nodiscard]] tracked_face_record copy_detection(const engine_face_record& source);

} // namespace zyk::nn::helpers
