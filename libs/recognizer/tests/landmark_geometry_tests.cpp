/*
 * Checks the functions that turn face landmarks into rectangles, corner quads, a roll angle and a
 * crop transform, along with point scaling and record conversions, mostly against values worked
 * out by hand. level_face gives a face with a known eye line and turned rotates it, so the
 * expected angle or crop follows from the turn applied. The alignment test chains the roll angle,
 * the quad and the transform, and relies on the quad's corner order. Error cases go through
 * expect_located, which wants a std::logic_error that names its source module.
 */
#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace zyk::nn::helpers {
namespace {

// 68 landmarks of a level face whose outer eye corners (36, 45) sit at
// (100, 100) and (200, 100); the rest fill a 140 x 160 box.
landmarks level_face()
{
    landmarks points(68);
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = {80.0f + static_cast<float>(i % 8) * 20.0f, 60.0f + static_cast<float>(i / 8) * 20.0f};
    }
    // The eye corners must be set after the grid, which would leave 36 at (160, 140) and 45 at
    // (180, 160), a line sloping by 45 degrees instead of a level one.
    points[36] = {100.0f, 100.0f};
    points[45] = {200.0f, 100.0f};
    return points;
}

// The same landmarks turned by `degrees` about the origin.
landmarks turned(const landmarks& points, double degrees)
{
    const double r = degrees * std::numbers::pi / 180.0;
    landmarks out;
    for (const auto p : points) {
        // The sums run in double and narrow to float once at the end. With y pointing down, (100,
        // 50) turned by 90 degrees becomes (-50, 100).
        out.push_back({static_cast<float>(p.x * std::cos(r) - p.y * std::sin(r)),
            static_cast<float>(p.x * std::sin(r) + p.y * std::cos(r))});
    }
    return out;
}

void expect_located(const std::function<void()>& call, const std::string& message)
{
    try {
        call();
        // FAIL() returns from the enclosing function, which is why this helper has to return void.
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        const std::string text = e.what();
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // message below may stand anywhere in the text.
        EXPECT_EQ(text.rfind("At libs/recognizer/zyk/recognizer/internal/algorithms/landmark_geometry:", 0), 0u) << text;
        EXPECT_NE(text.find(message), std::string::npos) << text;
    }
}

TEST(landmark_geometry, square_face_rect_widens_and_squares_about_the_points)
{
    struct test_case {
        landmarks points;
        rect expected;
    };
    // In the first case the heights -5 to 60 have their middle at 27.5; less half of 200 that is
    // -72.5, which truncates to the expected -72.
    const test_case cases[] = {
        // W 100, H 50: left -50, right 150, top -5, bottom 60 (the chin side
        // grows by a tenth of the width), then squared upwards to 200.
        {{{0.0f, 0.0f}, {100.0f, 50.0f}}, {-50, -72, 200, 200}},
        // All x negative: the right side still comes from the largest x.
        {{{-100.0f, 0.0f}, {-20.0f, 40.0f}, {-60.0f, 20.0f}}, {-140, -58, 160, 160}},
        // Tall: W 20, H 100 -> 40 x 112, widened to 112 about the centre.
        {{{0.0f, 0.0f}, {20.0f, 100.0f}}, {-46, -10, 112, 112}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(square_face_rect(c.points), c.expected) << c.points.size() << " points";
    }
}

TEST(landmark_geometry, points_bounding_rect_truncates_and_a_single_point_gives_an_empty_rect)
{
    EXPECT_EQ(points_bounding_rect({{12.7f, 3.2f}}), (rect{12, 3, 0, 0}));
    // Truncation goes toward zero, so -5.5 gives -5. The size comes from the untruncated span:
    // 10.9 + 5.5 = 16.4 gives 16, while the truncated edges 10 and -5 would give 15.
    EXPECT_EQ(points_bounding_rect({{-5.5f, 2.0f}, {10.9f, 30.6f}, {1.0f, -1.5f}}), (rect{-5, -1, 16, 32}));
}

TEST(landmark_geometry, make_face_box_lists_the_corners_clockwise_from_the_origin)
{
    const ftk_face_box box = make_face_box({10, 20, 30, 40});
    EXPECT_EQ(box.valid, 1);
    EXPECT_EQ((std::array{box.x0, box.y0, box.x1, box.y1, box.x2, box.y2, box.x3, box.y3}),
        (std::array{10.0f, 20.0f, 40.0f, 20.0f, 40.0f, 60.0f, 10.0f, 60.0f}));
}

TEST(landmark_geometry, roll_angle_is_zero_for_a_level_face_and_follows_a_turn)
{
    const landmarks face = level_face();
    EXPECT_NEAR(landmark_roll_angle(face), 0.0f, 1e-4f);
    // The angle comes out in (-360, 0]: a turn by +30 degrees reads -330.
    EXPECT_NEAR(landmark_roll_angle(turned(face, 30.0)), -330.0f, 1e-3f);
    // -45 already lies in the range and stays as it is, while 170 lies above it and reads 170 -
    // 360 = -190.
    EXPECT_NEAR(landmark_roll_angle(turned(face, -45.0)), -45.0f, 1e-3f);
    EXPECT_NEAR(landmark_roll_angle(turned(face, 170.0)), -190.0f, 1e-3f);
}

TEST(landmark_geometry, rotated_face_quad_grows_by_the_margins_and_squares_about_the_centre)
{
    // A 100 x 50 cloud: 120 x 60 with the margins, then 120 x 120 about the
    // middle of the heights (y 25).
    const landmarks cloud{{0.0f, 0.0f}, {100.0f, 50.0f}, {30.0f, 10.0f}};
    // The margins are percentages of the cloud's own sides: 10 on each side of the width 100, but
    // 5 on each side of the height 50.
    const face_quad quad = rotated_face_quad(cloud, 0.0f, {10.0f, 10.0f, 10.0f, 10.0f});
    // Corners run top left, bottom left, bottom right, top right, the opposite way round from
    // make_face_box. The 120 high square spans 25 - 60 = -35 to 25 + 60 = 85.
    const face_quad expected{point2d{-10.0f, -35.0f}, point2d{-10.0f, 85.0f}, point2d{110.0f, 85.0f}, point2d{110.0f, -35.0f}};
    EXPECT_EQ(quad, expected);

    // Turned by 90 degrees, the same cloud gives the same box turned back:
    // corners are whole numbers and still 120 apart.
    const face_quad q90 = rotated_face_quad(turned(cloud, 90.0), 90.0f, {10.0f, 10.0f, 10.0f, 10.0f});
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(q90[i].x, std::trunc(q90[i].x));
        // A quarter turn takes (x, y) to (-y, x), so the corner (-10, -35) is expected near (35,
        // -10). The two pixels of slack leave room for corners held to whole numbers.
        EXPECT_NEAR(q90[i].x, -expected[i].y, 2.0f) << i;
        EXPECT_NEAR(q90[i].y, expected[i].x, 2.0f) << i;
    }
}

TEST(landmark_geometry, alignment_maps_the_quad_onto_the_square_crop)
{
    const box_margins margins{10.0f, 10.0f, 10.0f, 10.0f};
    for (const double degrees : {0.0, 25.0, -60.0}) {
        const landmarks face = turned(level_face(), degrees);
        // The quad needs the same angle and margins that the transform works from, or its corners
        // would not land on the crop's.
        const face_quad quad = rotated_face_quad(face, landmark_roll_angle(face), margins);
        const transformation t = face_alignment_transform(face, 1024, margins);
        // The crop's corners in the quad's order, so that index i means the same corner in both.
        const point2d expected[] = {{0.0f, 0.0f}, {0.0f, 1024.0f}, {1024.0f, 1024.0f}, {1024.0f, 0.0f}};
        for (std::size_t i = 0; i < 4; ++i) {
            const point2d p = t.transform_point(quad[i]);
            EXPECT_NEAR(p.x, expected[i].x, 0.05f) << degrees << " corner " << i;
            EXPECT_NEAR(p.y, expected[i].y, 0.05f) << degrees << " corner " << i;
        }
        // The eyes come out level in the crop.
        const point2d left_eye = t.transform_point(face[36]);
        const point2d right_eye = t.transform_point(face[45]);
        // At 0 degrees the 160 high face gives a quad of side 192, so one picture pixel is about
        // 5.3 crop pixels and the slack of 3 is little more than half a picture pixel.
        EXPECT_NEAR(left_eye.y, right_eye.y, 3.0f) << degrees;
        // Level eyes alone would also pass in a crop turned upside down; the order from left to
        // right rules that out.
        EXPECT_LT(left_eye.x, right_eye.x) << degrees;
    }
}

TEST(landmark_geometry, scale_points_scales_then_transforms_in_place)
{
    landmarks points{{1.0f, 2.0f}, {-3.0f, 4.0f}};
    // Scaling has to come first: (1, 2) doubles to (2, 4) and shifts to (12, 24), whereas shifting
    // first would give (22, 44).
    scale_points(points, transformation(1.0f, 1.0f, 10.0f, 20.0f, 0, false, false), 2.0f);
    EXPECT_EQ(points, (landmarks{{12.0f, 24.0f}, {4.0f, 28.0f}}));
}

TEST(landmark_geometry, copy_detection_marks_the_face_present_and_keeps_every_byte)
{
    engine_face_record source;
    for (std::size_t i = 0; i < source.values.size(); ++i) {
        // The half makes every value nonzero and would be lost in a conversion through an integer.
        source.values[i] = static_cast<float>(i) + 0.5f;
    }
    for (std::size_t i = 0; i < source.block.size(); ++i) {
        source.block[i] = static_cast<std::uint8_t>(255 - i);
    }
    const tracked_face_record copy = copy_detection(source);
    EXPECT_EQ(copy.flag, 1);
    EXPECT_EQ(copy.values, source.values);
    EXPECT_EQ(copy.block, source.block);
}

// Points far out or not finite give boxes of whole pixels held to +-2e9 (0
// for what is not finite), as the engine's face boxes, never an overflow.
TEST(landmark_geometry, far_or_unfinished_points_give_held_boxes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    constexpr std::int32_t limit = 2'000'000'000;
    EXPECT_EQ(points_bounding_rect({{1e30f, 5.0f}, {0.0f, 0.0f}}), (rect{0, 0, limit, 5}));
    // A single point has no span, so the size stays 0 even where both coordinates are held at the
    // limit.
    EXPECT_EQ(points_bounding_rect({{-3e9f, -1e20f}}), (rect{-limit, -limit, 0, 0}));
    EXPECT_EQ(points_bounding_rect({{nan, 7.5f}}), (rect{0, 7, 0, 0}));
    // The smallest x is the finite 2, but the width up to infinity is not finite and becomes 0;
    // the same happens to the top and the height.
    EXPECT_EQ(points_bounding_rect({{inf, 1.0f}, {2.0f, -inf}}), (rect{2, 0, 0, 0}));

    // The spans matter as much as the points: 3e38 - (-3e38) overflows a float, and 2.1e9 fits an
    // int32 while the span of 4.2e9 does not.
    const landmarks far_cases[] = {
        {{nan, nan}, {10.0f, 10.0f}},
        {{inf, 0.0f}, {0.0f, -inf}},
        {{-3e38f, 3e38f}, {3e38f, -3e38f}},
        {{1e30f, 0.0f}, {0.0f, 0.0f}, {0.0f, 1e9f}},
        {{2.1e9f, 2.1e9f}, {-2.1e9f, -2.1e9f}},
    };
    const auto held = [](std::int32_t v) { return v >= -limit && v <= limit; };
    for (std::size_t i = 0; i < std::size(far_cases); ++i) {
        const rect box = points_bounding_rect(far_cases[i]);
        EXPECT_TRUE(held(box.x) && held(box.y) && box.width >= 0 && box.height >= 0) << "case " << i;
        const rect square = square_face_rect(far_cases[i]);
        EXPECT_TRUE(held(square.x) && held(square.y) && held(square.width)) << "case " << i;
        EXPECT_EQ(square.width, square.height) << "case " << i;
        for (const float degrees : {0.0f, 30.0f}) {
            for (const point2d corner : rotated_face_quad(far_cases[i], degrees, {10.0f, 10.0f, 10.0f, 10.0f})) {
                // A NaN corner fails this comparison too, so the bound also shows that the corners
                // are finite.
                EXPECT_LE(std::abs(corner.x), 1e10f) << "case " << i << " at " << degrees;
                EXPECT_LE(std::abs(corner.y), 1e10f) << "case " << i << " at " << degrees;
            }
        }
    }

    // A turn that is not finite has no box: refused.
    expect_located([&] { (void)rotated_face_quad(level_face(), nan, {}); }, "A face quad needs a finite angle, got nan");
    landmarks blind = level_face();
    // Landmark 45 feeds the roll angle, so its NaN makes the angle NaN and the quad refuses it. As
    // a mere cloud point a NaN is accepted, as the cases above show.
    blind[45] = {nan, 100.0f};
    expect_located([&] { (void)face_alignment_transform(blind, 128, {}); }, "A face quad needs a finite angle");
}

TEST(landmark_geometry, too_few_landmarks_raise_a_located_error_instead_of_reading_past_the_list)
{
    // 45 points end at index 44, one short of the outer eye corner 45 that the roll angle reads.
    const landmarks short_list(45, point2d{1.0f, 1.0f});
    expect_located([&] { (void)landmark_roll_angle(short_list); }, "The roll angle needs 46 landmarks, got 45");
    // The alignment reports the roll angle's message because it needs that angle before it can
    // build a quad.
    expect_located([&] { (void)face_alignment_transform(short_list, 256, {}); }, "The roll angle needs 46 landmarks");
    expect_located([] { (void)points_bounding_rect({}); }, "A bounding rectangle needs at least one point");
    expect_located([] { (void)square_face_rect({}); }, "A face rectangle needs at least one landmark");
    expect_located([] { (void)rotated_face_quad({}, 0.0f, {}); }, "A face quad needs at least one landmark");
}

} // namespace
} // namespace zyk::nn::helpers
