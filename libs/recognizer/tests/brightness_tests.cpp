// Frame brightness and the dirty-camera test.

#include "face_measures.hpp"
#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/frame/brightness.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace zyk::features {
namespace {

using namespace std::chrono_literals;
using test::add_luma;
using zyk::testing::manual_clock;

// Target rectangle of a picture that fills the whole luminance plane, 640 bytes a row and 480
// rows. Pictures of another shape need the rectangle that ftk_basis gives.
rect whole_plane()
{
    return {0, 0, 640, 480};
}

TEST(frame_brightness, the_aspect_factor_sets_the_weighed_rows)
{
    // One bright row in a black plane counts when that row is weighed.
    struct rows_case {
        image_format format;
        int row;
        bool weighed;
    };
    // The expected rows follow from k. For 720 x 1280, 720 / 1280 x 4 / 3 = 0.75, so 360 of the
    // 480 rows are weighed with 60 left out on either side. Sampling every fourth row from 60 ends
    // at 416.
    const rows_case cases[] = {
        {{480, 640}, 0, true}, // k = 1: all 120 sampled rows
        {{480, 640}, 476, true},
        {{640, 480, camera_orientation::deg_90}, 0, true},
        {{640, 480, camera_orientation::deg_90}, 476, true},
        {{480, 640}, 2, false}, // every fourth row only
        {{720, 1280}, 60, true}, // k = 0.75: rows 60 to 416
        {{720, 1280}, 416, true},
        {{720, 1280}, 56, false},
        {{720, 1280}, 420, false},
        {{0, 1280}, 0, true}, // k = 1 without a size
        // An odd margin (k = 0.99375, rows 1 to 477): each row is weighed
        // with its own weights, never past the table.
        {{477, 640}, 477, true},
        {{477, 640}, 0, false},
    };
    const frame_brightness feature;
    for (const auto& c : cases) {
        // A fresh plane for each case, or the bright row of the case before would still count.
        ftk_y_plane plane;
        std::fill_n(plane.bytes.begin() + c.row * 640, 640, std::uint8_t{255});
        EXPECT_EQ(feature.measure(plane, c.format, whole_plane()) > 0, c.weighed)
            << c.format.width << " x " << c.format.height << " row " << c.row;
    }
}

TEST(frame_brightness, wider_pictures_weigh_the_part_of_the_plane_they_fill)
{
    const frame_brightness feature;
    // 1280 x 720 upright fills rows 60 to 419 of the plane; the rest is
    // never weighed.
    const full_image_t picture = test::painted_image(
        1280, 720, interfaces::pixel_format::rgb, [](std::uint32_t, std::uint32_t) { return test::rgb_colour{}; });
    const image_format wide = picture.get_format();
    // The scale is 640 / 1280 = 0.5, so 720 rows become 360 and (480 - 360) / 2 = 60 remain above
    // them.
    const rect filled = ftk_basis(wide, picture.frame_rect, rect{0, 0, 640, 480}).target_rect;
    EXPECT_EQ(filled.y, 60);
    EXPECT_EQ(filled.height, 360);
    ftk_y_plane plane;
    plane.bytes.fill(255);
    // The margins stay at 255, so weighing even one of their rows would lift the result above 100.
    // The exact 100 also shows that the weights of the filled part add up to one.
    std::fill(plane.bytes.begin() + 60 * 640, plane.bytes.begin() + 420 * 640, std::uint8_t{100});
    EXPECT_EQ(feature.measure(plane, wide, filled), 100);
    // 640 x 480 upright fills the plane.
    plane.bytes.fill(50);
    EXPECT_EQ(feature.measure(plane, image_format(640, 480), whole_plane()), 50);

    // Through the feature, from the picture and its plane.
    for (const auto& [width, height] : {std::pair{1280U, 720U}, {640U, 480U}}) {
        frame_data frame = test::frame_of(test::painted_image(width, height, interfaces::pixel_format::rgb,
            [](std::uint32_t, std::uint32_t y) {
                // Eight white rows over a grey of 21 average about 24 to 25 over the picture, well
                // below 40. If the 60 margin rows repeated the white edge and were weighed, the
                // wide picture would come to about 52.
                const std::uint8_t v = y < 8 ? 255 : 21;
                return test::rgb_colour{v, v, v};
            }));
        // The luminance plane has to be in the frame before the brightness is measured from it.
        ftk_preprocessing_y{}.process_impl(frame);
        frame_brightness{}.process_impl(frame);
        const auto& verdict = frame.get_event<image_brightness_t>();
        EXPECT_GE(verdict.brightness, 21) << width;
        EXPECT_LT(verdict.brightness, 40) << width;
        EXPECT_TRUE(verdict.is_bright_enough) << width;
    }
}

TEST(frame_brightness, above_20_is_bright_enough_and_values_repeat_for_150_ms)
{
    manual_clock clock(1000ms);
    frame_brightness feature;
    // Each call builds a new frame but shares the feature, so a repeated value can come only from
    // what the feature remembers.
    const auto run = [&](std::uint8_t value) {
        frame_data frame = test::frame_of(test::painted_image(
            48, 64, interfaces::pixel_format::rgb, [](std::uint32_t, std::uint32_t) { return test::rgb_colour{}; }));
        // The plane is written directly, so the measured value is exactly the given one, whatever
        // the picture shows.
        add_luma(frame, value);
        feature.process_impl(frame);
        const auto& e = frame.get_event<image_brightness_t>();
        return std::pair{int{e.brightness}, e.is_bright_enough};
    };
    // 20 is the limit itself and does not pass; the comparison is strict.
    EXPECT_EQ(run(20), (std::pair{20, false}));
    clock.advance(100ms);
    EXPECT_EQ(run(21), (std::pair{20, false})); // 100 ms later: repeated
    // Now 149 ms after the measurement, one short of the period.
    clock.advance(49ms);
    EXPECT_EQ(run(21), (std::pair{20, false}));
    // The repeats at 100 and 149 ms must not restart the period. If they did, just 1 ms would have
    // passed here and 20 would come back again.
    clock.advance(1ms);
    EXPECT_EQ(run(21), (std::pair{21, true})); // 150 ms after the last measure
}

TEST(frame_brightness, the_first_frame_is_measured_whatever_the_clock_says)
{
    // Without a start time, unlike the 1000 ms above: a feature that took "never measured" for a
    // measurement at time zero could repeat an unset value here.
    manual_clock clock;
    frame_brightness feature;
    frame_data frame = test::frame_of(test::painted_image(
        48, 64, interfaces::pixel_format::rgb, [](std::uint32_t, std::uint32_t) { return test::rgb_colour{}; }));
    add_luma(frame, 90);
    feature.process_impl(frame);
    EXPECT_EQ(frame.get_event<image_brightness_t>().brightness, 90);
}

// Eye corners 36/39 and 42/45 of the first face, in the engine frame.
frame_data dirty_frame(point2d a, point2d b, std::uint8_t u, std::uint8_t v)
{
    frame_data frame;
    face_data& face = test::add_face(frame, 68).faces[0];
    // Both eyes get the same two corners, so their regions coincide and a case cannot have one eye
    // inside the plane and the other outside.
    test::set_landmark(face, 36, a);
    test::set_landmark(face, 39, b);
    test::set_landmark(face, 42, a);
    test::set_landmark(face, 45, b);
    add_luma(frame, 100);
    test::add_chroma(frame, u, v);
    return frame;
}

TEST(dirty_cam, blue_eye_regions_are_dirty_unless_they_leave_the_plane)
{
    struct dirty_case {
        const char* what;
        point2d a, b;
        std::uint8_t u, v;
        // Has to be set in each row, since the loop dereferences it.
        std::optional<bool> expected;
    };
    // The blue rows share one chroma pair and differ only in position, so a false among them comes
    // from the region leaving the plane and not from the colour.
    const dirty_case cases[] = {
        {"blue in the middle", {200, 300}, {200, 340}, 200, 90, true},
        {"grey in the middle", {200, 300}, {200, 340}, 128, 128, false},
        {"blue at the edge", {200, 2}, {200, 42}, 200, 90, false},
        {"blue past the last row", {470, 300}, {470, 340}, 200, 90, false},
    };
    for (const auto& c : cases) {
        frame_data frame = dirty_frame(c.a, c.b, c.u, c.v);
        dirty_cam{}.process_impl(frame);
        EXPECT_EQ(frame.get_event<dirty_camera_event>().value, *c.expected) << c.what;
    }

    // An absent face gives no event at all, whereas a region that leaves the plane gives an event
    // holding false.
    frame_data absent;
    test::add_face(absent, 68, false);
    dirty_cam{}.process_impl(absent);
    EXPECT_EQ(absent.find_event<dirty_camera_event>(), nullptr);
    frame_data no_records;
    // The result stays in the frame with an empty list, so the feature has to check the list
    // before it takes the first face.
    test::add_face(no_records, 68).faces.clear();
    dirty_cam{}.process_impl(no_records);
    EXPECT_EQ(no_records.find_event<dirty_camera_event>(), nullptr);
}

} // namespace
} // namespace zyk::features
