/*
 * Turns facial landmark points into boxes and into the transformation that brings a face upright
 * into a square input. The path for alignment runs from landmark_roll_angle through
 * rotated_face_quad to face_alignment_transform, which relies on the quad's corner order. Box
 * edges are bounded whole numbers in 64 bits, so the sums that make a box square cannot overflow.
 * No function keeps state between calls.
 */
#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>

#include <zyk/ftk_engine/shape_model.hpp>
#include <zyk/utils/error.hpp>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace zyk::nn::helpers {

namespace {

struct extent {
    float min_x = std::numeric_limits<float>::max();
    float min_y = std::numeric_limits<float>::max();
    float max_x = std::numeric_limits<float>::lowest();
    float max_y = std::numeric_limits<float>::lowest();

    void add(point2d p) noexcept
    {
        // The order of the arguments matters: std::min and std::max return the first one when a
        // comparison with NaN fails, so a NaN coordinate leaves the bound as it was.
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
};

// Turns p about the origin by the angle whose cosine and sine are given.
point2d turn(point2d p, float c, float s) noexcept
{
    return {p.x * c - p.y * s, p.x * s + p.y * c};
}

// Box edges are whole pixels as the engine's face boxes are (truncated, 0
// when not finite, held to +-2e9) and are added up in 64 bits; what leaves
// as an int32 is held to the same range. Points far out or not finite give
// a box that is wrong but whole, never an overflow.
std::int64_t whole(float v) noexcept
{
    return lbf::pixel_coordinate(v);
}

std::int32_t held(std::int64_t v) noexcept
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -lbf::pixel_coordinate_limit, lbf::pixel_coordinate_limit));
}

} // namespace

void scale_points(landmarks& points, const transformation& t, float factor)
{
    for (auto& p : points) {
        p = t.transform_point({factor * p.x, factor * p.y});
    }
}

float landmark_roll_angle(const landmarks& points)
{
    ZYK_ASSERT_MSG(points.size() >= roll_landmark_count,
        "The roll angle needs " << roll_landmark_count << " landmarks, got " << points.size());
    const point2d left_eye = points[36];
    const point2d right_eye = points[45];
    // For an upright face points[36] lies level with points[45] and to its left, so atan2(0,
    // negative) is 180 degrees and the result 0. With points[36] 10 lower and 10 to the left it is
    // 135 - 180 = -45. The result runs from -360 to 0, so the opposite tilt gives -315 and not 45;
    // coinciding eyes give -180.
    const float half_turns = std::atan2(left_eye.y - right_eye.y, left_eye.x - right_eye.x) * 180.0f;
    return static_cast<float>(static_cast<double>(half_turns) / std::numbers::pi - 180.0);
}

rect square_face_rect(const landmarks& points)
{
    ZYK_ASSERT_MSG(!points.empty(), "A face rectangle needs at least one landmark");
    extent e;
    for (const auto p : points) {
        e.add(p);
    }
    const float w = e.max_x - e.min_x;
    const float h = e.max_y - e.min_y;
    // Half the width is added on either side. Points spanning x 100 to 200 and y 100 to 220 give a
    // 200 x 142 box from (50, 88); the top then moves up by 29 and the result is 200 x 200 at (50,
    // 59).
    auto left = whole(e.min_x - w / 2.0f);
    auto right = whole(e.max_x + w / 2.0f);
    auto top = whole(e.min_y - h / 10.0f);
    // The chin side grows with the width, which keeps tall faces' chins in.
    auto bottom = whole(e.max_y + w / 10.0f);

    const std::int64_t width = right - left;
    const std::int64_t height = bottom - top;
    if (width < height) {
        left += -((height - width) / 2);
        right = left + height;
    }
    if (right - left > height) {
        top += -((right - left - height) / 2);
        bottom = top + (right - left);
    }

    const auto side = static_cast<float>(((bottom - top) + (right - left)) / 2);
    const float x = std::round(static_cast<float>((left + right) / 2) - side / 2.0f);
    const float y = std::round(static_cast<float>((top + bottom) / 2) - side / 2.0f);
    return {held(whole(x)), held(whole(y)), held(whole(side)), held(whole(side))};
}

face_quad rotated_face_quad(const landmarks& points, float angle_degrees, const box_margins& margins)
{
    ZYK_ASSERT_MSG(!points.empty(), "A face quad needs at least one landmark");
    ZYK_ASSERT_MSG(std::isfinite(angle_degrees), "A face quad needs a finite angle, got " << angle_degrees);
    // The points are measured in a frame turned back by the angle, where the face is upright and
    // the box has straight edges; its corners are turned forward again at the end.
    const double radians = static_cast<double>(angle_degrees) * std::numbers::pi / 180.0;
    const auto c = static_cast<float>(std::cos(-radians));
    const auto s = static_cast<float>(std::sin(-radians));
    extent e;
    for (const auto p : points) {
        e.add(turn(p, c, s));
    }

    const float w = e.max_x - e.min_x;
    const float h = e.max_y - e.min_y;
    // The margins are divisors: 4 adds a quarter of the extent on that side, so none may be 0.
    auto right = whole(e.max_x + w / margins.right);
    auto left = whole(e.min_x - w / margins.left);
    auto bottom = whole(e.max_y + h / margins.bottom);
    auto top = whole(e.min_y - h / margins.top);

    // Edges of at most 2e9 keep these within a few times that.
    const auto widened = [](std::int64_t edge, std::int64_t growth) {
        return static_cast<std::int64_t>(static_cast<double>(edge) - static_cast<double>(growth) * 0.5);
    };
    // The shorter side grows to the longer. A box 40 wide from x = 10 and 61 tall gets left = 10 -
    // 10.5, truncated to 0, and right = 0 + 61, so rounding does not make the sides unequal.
    if (right - left < bottom - top) {
        left = widened(left, (bottom - top) - (right - left));
        right = left + (bottom - top);
    }
    if (bottom - top < right - left) {
        top = widened(top, (right - left) - (bottom - top));
        bottom = top + (right - left);
    }

    const auto back_c = static_cast<float>(std::cos(radians));
    const auto back_s = static_cast<float>(std::sin(radians));
    const auto corner = [&](std::int64_t x, std::int64_t y) {
        const point2d p = turn({static_cast<float>(x), static_cast<float>(y)}, back_c, back_s);
        return point2d{std::trunc(p.x), std::trunc(p.y)};
    };
    return {corner(left, top), corner(left, bottom), corner(right, bottom), corner(right, top)};
}

transformation face_alignment_transform(const landmarks& points, std::uint32_t side, const box_margins& margins)
{
    const face_quad quad = rotated_face_quad(points, landmark_roll_angle(points), margins);
    const auto s = static_cast<float>(side);
    const std::array<cv::Point2f, 4> from{
        cv::Point2f{quad[0].x, quad[0].y},
        cv::Point2f{quad[1].x, quad[1].y},
        cv::Point2f{quad[2].x, quad[2].y},
        cv::Point2f{quad[3].x, quad[3].y},
    };
    // getPerspectiveTransform pairs the points by index, so this order (top left, bottom left,
    // bottom right, top right) must match the quad's.
    const std::array<cv::Point2f, 4> to{cv::Point2f{0.0f, 0.0f}, cv::Point2f{0.0f, s}, cv::Point2f{s, s}, cv::Point2f{s, 0.0f}};
    const cv::Mat m = cv::getPerspectiveTransform(from.data(), to.data());
    transformation::matrix_t values{};
    // The quad's corners were truncated after the turn and need not form an exact square, so the
    // perspective terms are kept as well.
    for (int i = 0; i < 9; ++i) {
        values[static_cast<std::size_t>(i)] = static_cast<float>(m.at<double>(i / 3, i % 3));
    }
    return transformation(values);
}

ftk_face_box make_face_box(const rect& r)
{
    // Sums in 64 bits cannot overflow where int32 edges could. The corners run clockwise on screen
    // from the top left, unlike the quad's.
    const std::int64_t x0 = r.x;
    const std::int64_t y0 = r.y;
    const std::int64_t x1 = x0 + r.width;
    const std::int64_t y1 = y0 + r.height;
    ftk_face_box box{};
    box.valid = 1;
    box.x0 = static_cast<float>(x0);
    box.y0 = static_cast<float>(y0);
    box.x1 = static_cast<float>(x1);
    box.y1 = static_cast<float>(y0);
    box.x2 = static_cast<float>(x1);
    box.y2 = static_cast<float>(y1);
    box.x3 = static_cast<float>(x0);
    box.y3 = static_cast<float>(y1);
    return box;
}

rect points_bounding_rect(const landmarks& points)
{
    ZYK_ASSERT_MSG(!points.empty(), "A bounding rectangle needs at least one point");
    extent e{points.front().x, points.front().y, points.front().x, points.front().y};
    for (const auto p : points) {
        e.add(p);
    }
    // The size is truncated from the float difference, apart from the corner: points from 1.6 to
    // 4.4 give x 1 and width 2.
    return {held(whole(e.min_x)), held(whole(e.min_y)), held(whole(e.max_x - e.min_x)), held(whole(e.max_y - e.min_y))};
}

tracked_face_record copy_detection(const engine_face_record& source)
{
    tracked_face_record result;
    result.flag = 1;
    // The target array's size sets the byte count, so the source array must be at least as large.
    std::memcpy(result.values.data(), source.values.data(), sizeof(result.values));
    std::memcpy(result.block.data(), source.block.data(), sizeof(result.block));
    return result;
}

} // namespace zyk::nn::helpers
