/*
 * Checks the geometry that places one picture inside another: snapping ratios and sizes to simple
 * fractions, fitting two rectangles by mode, and building the transformations that follow from
 * such a fit. Most tests run tables of inputs with results worked out by hand. Snapping and
 * fitting change their arguments in place, so those loops work on fresh copies of each row.
 */
#include <zyk/types/fitting.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <array>

namespace {

using zyk::point2d;
using zyk::rect;
using zyk::transformation;

// Compares with a tolerance because the coordinates pass through float matrix arithmetic.
void expect_point_near(point2d actual, point2d expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
}

TEST(fitting, snap_to_simple_ratio)
{
    struct row {
        float value;
        float tolerance;
        float expected;
    };
    // 1.142 lies within 0.01 of 8/7 (about 1.1429) and snaps to it, while 1.9 and 0.7 come back
    // unchanged.
    const row rows[] = {
        {1.49f, 0.01f, 1.5f},
        {1.9f, 0.01f, 1.9f},
        {2.004f, 0.01f, 2.0f},
        {1.334f, 0.01f, 4.0f / 3.0f},
        {1.142f, 0.01f, 8.0f / 7.0f},
        {0.7f, 0.01f, 0.7f},
    };
    for (const auto& r : rows) {
        EXPECT_FLOAT_EQ(zyk::snap_to_simple_ratio(r.value, r.tolerance), r.expected) << r.value;
    }
}

TEST(fitting, snap_size_pair)
{
    struct row {
        std::int32_t a, b;
        std::int32_t expected_a, expected_b;
    };
    const row rows[] = {
        {640, 960, 640, 960}, // already 3:2
        {641, 960, 640, 960}, // one pixel off 3:2
        {960, 641, 960, 640}, // the same, exchanged
        {500, 1002, 500, 1000}, // two pixels off 1:2
        {500, 777, 500, 777}, // nothing simple within two pixels
        {0, 10, 0, 10},
    };
    for (const auto& r : rows) {
        std::int32_t a = r.a;
        std::int32_t b = r.b;
        // The last argument is the most pixels a side may move, so 1002 can still drop to 1000.
        zyk::snap_size_pair(a, b, 2);
        EXPECT_EQ(a, r.expected_a) << r.a << "x" << r.b;
        EXPECT_EQ(b, r.expected_b) << r.a << "x" << r.b;
    }
}

TEST(fitting, fit_640x480_into_1280x720_in_each_mode)
{
    struct row {
        int mode;
        rect content;
        rect area;
    };
    // Mode 0 scales by 1280 / 640 = 2, so only 720 / 2 = 360 content rows fit, starting at (480 -
    // 360) / 2 = 60. Mode 1 scales by 720 / 480 = 1.5, so the area shrinks to 640 * 1.5 = 960
    // columns, starting at (1280 - 960) / 2 = 160. Mode 2 agrees with the smaller scale and mode 3
    // with the larger.
    const row rows[] = {
        {0, {0, 60, 640, 360}, {0, 0, 1280, 720}}, // scale by width: 2
        {1, {0, 0, 640, 480}, {160, 0, 960, 720}}, // scale by height: 1.5
        {2, {0, 0, 640, 480}, {160, 0, 960, 720}}, // inside
        {3, {0, 60, 640, 360}, {0, 0, 1280, 720}}, // covering
    };
    for (const auto& r : rows) {
        rect content{0, 0, 640, 480};
        rect area{0, 0, 1280, 720};
        content.fit(area, r.mode);
        EXPECT_EQ(content, r.content) << r.mode;
        EXPECT_EQ(area, r.area) << r.mode;
    }
}

TEST(fitting, fit_edge_cases)
{
    // A zero side leaves both unchanged.
    rect content{5, 5, 0, 480};
    rect area{0, 0, 1280, 720};
    content.fit(area, 2);
    EXPECT_EQ(content, (rect{5, 5, 0, 480}));
    EXPECT_EQ(area, (rect{0, 0, 1280, 720}));

    // A downscale snaps to a simple fraction and both keep their centres.
    rect big{100, 100, 1920, 1080};
    rect small{0, 0, 640, 480};
    // The scale is 640 / 1920 = 1/3, so the height becomes 1080 / 3 = 360 and the top (480 - 360)
    // / 2 = 60.
    big.fit(small, 2);
    EXPECT_EQ(small, (rect{0, 60, 640, 360}));
    EXPECT_EQ(big, (rect{100, 100, 1920, 1080}));

    rect any{0, 0, 10, 10};
    rect other{0, 0, 20, 20};
    // The modes tested above run from 0 to 3, and 4 is refused with an exception.
    EXPECT_THROW(any.fit(other, 4), std::logic_error);
}

TEST(fitting, fit_transformation_to_device_coordinates)
{
    const auto t = zyk::make_fit_transformation(rect{0, 0, 1280, 720}, rect{0, 0, 640, 480}, 1);
    // The picture lands on the centred 960x720 part, y up.
    expect_point_near(t.transform_point({0, 0}), {-0.75f, 1});
    expect_point_near(t.transform_point({640, 480}), {0.75f, -1});
    expect_point_near(t.transform_point({320, 240}), {0, 0});
}

TEST(fitting, projection_corrected_fit_transformation)
{
    std::array<float, 16> plain{};
    // Elements 0 and 5 hold the x and y scales of the projection.
    plain[0] = plain[5] = 1;
    std::array<float, 16> wide = plain;
    wide[0] = 2;
    const rect image{0, 0, 100, 50};

    // Device coordinates back to the picture.
    const auto back = zyk::make_fit_transformation(plain, plain, image, transformation());
    expect_point_near(back.transform_point({-1, 1}), {0, 0});
    expect_point_near(back.transform_point({1, -1}), {100, 50});

    // The source projection widens the input, the target one narrows the output.
    expect_point_near(zyk::make_fit_transformation(wide, plain, image, transformation()).transform_point({-0.5f, 1}),
        {0, 0});
    expect_point_near(zyk::make_fit_transformation(plain, wide, image, transformation()).transform_point({-1, 1}),
        {0, 0});
    // The right edge would be at 100 and is halved to 50, while the left edge stays at 0: the
    // narrowing is about pixel 0, not about the centre of the picture.
    expect_point_near(zyk::make_fit_transformation(plain, wide, image, transformation()).transform_point({1, 1}),
        {50, 0});

    std::array<float, 16> flipped = plain;
    // A negative y scale breaks the precondition that both scales are positive.
    flipped[5] = -1;
    EXPECT_LOCATED_THROW((void)zyk::make_fit_transformation(flipped, plain, image, transformation()), std::logic_error,
        "libs/types/zyk/types/transformation", "scale_x > 0 && scale_y > 0");
}

} // namespace
