// The face tracker's planes: how a picture is fitted and turned into the
// 640 x 480 luminance and 320 x 240 chrominance planes, the edges repeated
// outside the fit, and the errors of pictures the planes cannot be made of.

#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/types/yuv.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace zyk::features {
namespace {

using interfaces::pixel_format;
using test::rgb_colour;

// The source location that the errors of the preprocessing must carry, without a file extension;
// EXPECT_LOCATED_THROW gets it in the last test.
const std::string preprocessing_source = "libs/recognizer/zyk/recognizer/internal/features/ftk/preprocessing";

// One picture shape and the placement expected for it in the 640 x 480 plane. The first four
// fields go in; the rest are compared with what ftk_basis returns.
struct basis_case {
    std::uint32_t width;
    std::uint32_t height;
    camera_orientation orientation;
    std::int32_t face_orientation;
    std::uint32_t rotation;
    // In plane pixels. The scale below is plane pixels for one picture pixel, so 1280 pixels
    // across 640 give 0.5.
    rect fitted;
    float scale;
    bool exact = true; // else the fitted rectangle within 2 pixels
};

TEST(ftk_basis, fits_and_turns_the_picture_by_its_shape_and_orientations)
{
    using enum camera_orientation;
    // The scale is the smaller of the two side ratios, and the rest is split evenly. 1280 x 720
    // gives min(640/1280, 480/720) = 0.5, so 640 x 360 with 60 free rows above and below. 640 x
    // 720 is exactly 8 : 9 and stays upright at 480/720, about 427 wide. 639 x 720 is just under
    // it and lies sideways: 480/639 is about 0.75, so its 720 rows become about 540 columns.
    const basis_case cases[] = {
        // Landscape from an upright camera: as it is, half the size.
        {1280, 720, deg_0, 0, 0, {0, 60, 640, 360}, 0.5f},
        {1280, 720, deg_180, 0, 0, {0, 60, 640, 360}, 0.5f},
        {1280, 720, deg_0, 90, 180, {0, 60, 640, 360}, 0.5f},
        {1280, 720, deg_0, 180, 0, {0, 60, 640, 360}, 0.5f},
        // Landscape from a turned camera: fitted sideways.
        {1280, 720, deg_90, 0, 270, {0, 60, 640, 360}, 0.5f},
        {1280, 720, deg_270, 0, 270, {0, 60, 640, 360}, 0.5f},
        {1280, 720, deg_90, 180, 90, {0, 60, 640, 360}, 0.5f},
        {1280, 720, deg_90, -180, 90, {0, 60, 640, 360}, 0.5f},
        // Portrait from an upright camera: sideways; from a turned one: as it is.
        {720, 1280, deg_0, 0, 270, {0, 60, 640, 360}, 0.5f},
        {480, 640, deg_0, 0, 270, {0, 0, 640, 480}, 1.0f},
        {720, 1280, deg_90, 0, 0, {0, 60, 640, 360}, 0.5f},
        // A square counts as landscape, and so does anything down to 8 : 9.
        {640, 640, deg_0, 0, 0, {80, 0, 480, 480}, 0.75f},
        {640, 720, deg_0, 0, 0, {107, 0, 427, 480}, 2.0f / 3.0f, false},
        {639, 720, deg_0, 0, 270, {50, 0, 540, 480}, 0.75f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " orientation " << static_cast<int>(c.orientation)
                                        << " face " << c.face_orientation);
        // Only the shape matters here, so the picture is black. The size 1 x 1 in the format is a
        // placeholder that painted_image replaces with the case's own size.
        const full_image_t image = test::painted_image(c.width, c.height, pixel_format::rgb,
            [](std::uint32_t, std::uint32_t) { return rgb_colour{}; }, image_format(1, 1, c.orientation, false, c.face_orientation));
        const auto basis = ftk_basis(image.get_format(), image.frame_rect, rect{0, 0, 640, 480});
        const auto params = basis.transform.get_rotation();
        // Has to stop the test, as the checks below read through params.
        ASSERT_TRUE(params.has_value());
        EXPECT_EQ(params->rotation, c.rotation);
        EXPECT_NEAR(params->scale_x, c.scale, 0.01f);
        EXPECT_NEAR(params->scale_y, c.scale, 0.01f);
        // The fitted rectangle: exact where the sizes divide evenly.
        if (c.exact) {
            EXPECT_EQ(basis.target_rect, c.fitted);
        } else {
            EXPECT_NEAR(basis.target_rect.x, c.fitted.x, 2);
            EXPECT_NEAR(basis.target_rect.y, c.fitted.y, 2);
            EXPECT_NEAR(basis.target_rect.width, c.fitted.width, 2);
            EXPECT_NEAR(basis.target_rect.height, c.fitted.height, 2);
        }
        // The centre of the picture lands on the centre of the fit.
        const point2d centre = basis.transform.transform_point({0.0f, 0.0f});
        // The transform's input has its origin in the middle of the picture, so (0, 0) is the
        // centre and not a corner. For the fit {0, 60, 640, 360} it must land on (0 + 320, 60 +
        // 180) = (320, 240).
        EXPECT_NEAR(centre.x, static_cast<float>(basis.target_rect.x) + static_cast<float>(basis.target_rect.width) / 2.0f, 1.0f);
        EXPECT_NEAR(centre.y, static_cast<float>(basis.target_rect.y) + static_cast<float>(basis.target_rect.height) / 2.0f, 1.0f);
    }
}

// The weights add up to 1, so the result stays within a byte. It is rounded to the nearest value:
// (200, 30, 30) gives 59.8 + 17.61 + 3.42 = 80.83, so 81.
std::uint8_t luma_of(const rgb_colour& c)
{
    return static_cast<std::uint8_t>(std::lround(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]));
}

// Four quadrants of their own colours.
const rgb_colour quadrant_colours[4] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}};

// Index 0 is top left, 1 top right, 2 bottom left and 3 bottom right; a pixel on the middle line
// belongs to the right or lower half. In 1280 x 720, (640, 100) gives 1280 >= 1280 and 200 < 720,
// so quadrant 1. The four lumas are 81, 130, 49 and 199, far enough apart that a wrongly turned or
// mirrored plane shows.
rgb_colour quadrant_at(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height)
{
    return quadrant_colours[(y * 2 >= height ? 2 : 0) + (x * 2 >= width ? 1 : 0)];
}

// Runs one plane feature on a frame of the picture and returns its event.
template<typename Feature, typename Plane>
const Plane& plane_of(frame_data& frame)
{
    // The feature ends with this call, but the plane belongs to the frame. The returned reference
    // therefore holds only as long as the frame keeps that event.
    Feature feature;
    feature.process_impl(frame);
    const auto* plane = frame.find_event<Plane>();
    EXPECT_NE(plane, nullptr);
    return *plane;
}

// At scale 0.5 the picture covers the plane rows 60 to 419. The rows 0 to 59 must equal row 60,
// and the rows 420 to 479 must equal row 419.
TEST(ftk_planes, a_landscape_picture_fills_the_middle_rows_and_the_rows_above_and_below_repeat_its_edges)
{
    const std::uint32_t w = 1280;
    const std::uint32_t h = 720;
    frame_data frame = test::frame_of(test::painted_image(w, h, pixel_format::rgb,
        [&](std::uint32_t x, std::uint32_t y) { return quadrant_at(x, y, w, h); }));
    const auto& y_plane = plane_of<ftk_preprocessing_y, ftk_y_plane>(frame);
    const auto& uv_plane = plane_of<ftk_preprocessing_uv, ftk_uv_plane>(frame);

    const auto params = y_plane.basis_transform.get_rotation();
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->rotation, 0U);
    EXPECT_FLOAT_EQ(params->scale_x, 0.5f);

    const auto luma = [&](int x, int y) { return static_cast<int>(y_plane.bytes[static_cast<std::size_t>(y) * 640 + x]); };
    for (int x = 0; x < 640; x += 7) {
        // Each step checks one row from either end: y = 0 looks at rows 0 and 479, y = 59 at rows
        // 59 and 420, the last ones outside the fit.
        for (int y = 0; y < 60; ++y) {
            ASSERT_EQ(luma(x, y), luma(x, 60)) << x << "," << y;
            ASSERT_EQ(luma(x, 479 - y), luma(x, 419)) << x << "," << 479 - y;
        }
    }
    // The columns 100 and 540 lie on either side of the middle at 320, the rows 100 and 400 on
    // either side of 240. The last two checks read rows 0 and 479, where the repeated edge must
    // show its own quadrant's colour.
    EXPECT_NEAR(luma(100, 100), luma_of(quadrant_colours[0]), 1);
    EXPECT_NEAR(luma(540, 100), luma_of(quadrant_colours[1]), 1);
    EXPECT_NEAR(luma(100, 400), luma_of(quadrant_colours[2]), 1);
    EXPECT_NEAR(luma(540, 400), luma_of(quadrant_colours[3]), 1);
    EXPECT_NEAR(luma(100, 0), luma_of(quadrant_colours[0]), 1);
    EXPECT_NEAR(luma(540, 479), luma_of(quadrant_colours[3]), 1);

    // Chroma in the shared definition, on half the rows and columns.
    const auto chroma = [&](int x, int y, int c) {
        // The two chroma values of a place lie side by side, 320 pairs a row; c picks the first or
        // the second of the pair.
        return static_cast<float>(uv_plane.bytes[(static_cast<std::size_t>(y) * 320 + x) * 2 + c]);
    };
    // On this plane the fit covers rows 30 to 209, so the samples at rows 0 and 239 test the
    // repeated edges and the other four the quadrants themselves.
    const struct {
        int x;
        int y;
        int quadrant;
    } samples[] = {{50, 50, 0}, {270, 50, 1}, {50, 200, 2}, {270, 200, 3}, {50, 0, 0}, {270, 239, 3}};
    for (const auto& s : samples) {
        const rgb_colour& c = quadrant_colours[s.quadrant];
        const auto expected = yuv::rgb_to_yuv({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])});
        // Capped because a plane byte cannot hold more than 255, while the conversion works in
        // floats. The tolerance leaves room for rounding.
        EXPECT_NEAR(chroma(s.x, s.y, 0), std::min(expected[1], 255.0f), 1.5f) << s.x << "," << s.y;
        EXPECT_NEAR(chroma(s.x, s.y, 1), std::min(expected[2], 255.0f), 1.5f) << s.x << "," << s.y;
    }
}

// Works backwards from the plane: each sampled plane pixel is mapped into the stored picture, and
// its luma is compared with the colour painted there. This ties the pixels to the published
// transform for every combination of orientation, face orientation and mirroring listed.
TEST(ftk_planes, every_plane_pixel_shows_the_picture_pixel_its_basis_maps_there)
{
    const std::uint32_t w = 1280;
    const std::uint32_t h = 720;
    for (const auto orientation : {camera_orientation::deg_0, camera_orientation::deg_90, camera_orientation::deg_180,
             camera_orientation::deg_270}) {
        for (const std::int32_t face : {0, 90, 180}) {
            for (const bool mirrored : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "orientation " << static_cast<int>(orientation) << " face " << face
                                                << (mirrored ? " mirrored" : ""));
                // BGR makes the channel order count: the first quadrant (200, 30, 30) read as RGB
                // by mistake would give luma 49 instead of 81.
                frame_data frame = test::frame_of(test::painted_image(w, h, pixel_format::bgr,
                    [&](std::uint32_t x, std::uint32_t y) { return quadrant_at(x, y, w, h); },
                    image_format(1, 1, orientation, mirrored, face)));
                const auto& image = frame.get_event<full_image_t>();
                const auto& plane = plane_of<ftk_preprocessing_y, ftk_y_plane>(frame);
                // The left factor applies first: from the plane back to the picture's centred
                // coordinates, then on to its stored pixels. Swapping the factors would map to
                // other places.
                const transformation plane_to_pixels = plane.basis_transform.inverse() * image.basis_transform;
                int checked = 0;
                for (int py = 0; py < 480; py += 13) {
                    for (int px = 0; px < 640; px += 17) {
                        // The half steps take the middle of the plane pixel instead of its corner.
                        const point2d p = plane_to_pixels.transform_point({px + 0.5f, py + 0.5f});
                        // Only points well inside a quadrant of the picture.
                        if (p.x < 8 || p.y < 8 || p.x > w - 8 || p.y > h - 8 || std::abs(p.x - w / 2.0f) < 8
                            || std::abs(p.y - h / 2.0f) < 8) {
                            continue;
                        }
                        const auto expected = luma_of(quadrant_at(static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y), w, h));
                        ASSERT_NEAR(plane.bytes[static_cast<std::size_t>(py) * 640 + px], expected, 1) << px << "," << py;
                        ++checked;
                    }
                }
                // Keeps the test from passing on nothing, as a wrong transform could send all
                // samples outside the picture and skip them. The fit holds 28 of the sampled rows
                // with 38 columns each, 1064 points before the margins are taken off.
                EXPECT_GT(checked, 500);
            }
        }
    }
}

TEST(ftk_planes, argb_and_rgba_pictures_give_the_same_planes_on_both_orders_of_conversion_and_scaling)
{
    // The fixed seed gives the same noise in every run, and noise leaves no flat areas in which a
    // shifted or swapped byte could hide.
    std::mt19937 random(7);
    // 1280 x 720 is three times the plane's 307200 pixels and so above the limit of 19/8 tested
    // below; the other two sizes are under it. Together they take both orders.
    for (const auto& [w, h] : {std::pair{1280U, 720U}, std::pair{640U, 480U}, std::pair{300U, 200U}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        std::vector<rgb_colour> colours(static_cast<std::size_t>(w) * h);
        for (auto& c : colours) {
            c = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
        }
        // Reads from the table instead of drawing numbers, so that all three pictures get
        // identical colours.
        const auto paint = [&](std::uint32_t x, std::uint32_t y) { return colours[static_cast<std::size_t>(y) * w + x]; };
        frame_data rgba = test::frame_of(test::painted_image(w, h, pixel_format::rgba, paint));
        frame_data argb = test::frame_of(test::painted_image(w, h, pixel_format::argb, paint));
        frame_data rgb = test::frame_of(test::painted_image(w, h, pixel_format::rgb, paint));
        const auto& y_rgba = plane_of<ftk_preprocessing_y, ftk_y_plane>(rgba);
        const auto& y_argb = plane_of<ftk_preprocessing_y, ftk_y_plane>(argb);
        const auto& y_rgb = plane_of<ftk_preprocessing_y, ftk_y_plane>(rgb);
        EXPECT_TRUE(y_argb.bytes == y_rgba.bytes);
        EXPECT_TRUE(y_rgb.bytes == y_rgba.bytes);
        const auto& uv_rgba = plane_of<ftk_preprocessing_uv, ftk_uv_plane>(rgba);
        const auto& uv_argb = plane_of<ftk_preprocessing_uv, ftk_uv_plane>(argb);
        EXPECT_TRUE(uv_argb.bytes == uv_rgba.bytes);
    }
}

// 19/8 of 307200 is exactly 729600, so the first two checks stand on both sides of the limit:
// 729600 pixels are scaled first, 729599 are not. The scratch of seven planes is larger than these
// sources, which leaves the decision to the ratio.
TEST(ftk_planes, the_larger_source_is_scaled_before_its_luma_is_taken_from_nineteen_eighths_of_the_plane_on)
{
    const std::size_t plane = 640 * 480;
    const std::size_t scratch = 7 * plane;
    EXPECT_TRUE(luma_scales_first(plane * 19 / 8, plane, scratch));
    EXPECT_FALSE(luma_scales_first(plane * 19 / 8 - 1, plane, scratch));
    EXPECT_FALSE(luma_scales_first(plane, plane, scratch));
    // Luma that would not fit the scratch is never taken of the whole picture.
    EXPECT_TRUE(luma_scales_first(100, plane, 99));
}

TEST(ftk_planes, two_plane_pictures_are_warped_plane_by_plane)
{
    const std::uint32_t w = 1280;
    const std::uint32_t h = 720;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h);
    for (std::uint32_t row = 0; row < h; ++row) {
        std::fill_n(y.begin() + static_cast<std::ptrdiff_t>(row) * w, w, row < h / 2 ? 50 : 200);
    }
    // Half the columns times half the rows times two bytes: 640 * 360 * 2 = 460800, the same as w
    // * h / 2.
    std::vector<std::uint8_t> uv(static_cast<std::size_t>(w) * h / 2);
    for (std::size_t i = 0; i < uv.size(); i += 2) {
        uv[i] = 90;
        uv[i + 1] = 160;
    }
    frame_data frame = test::frame_of(
        full_image_t(yuv_image_t(image_format(w, h), color_plane_vector(std::move(y)), color_plane_vector(std::move(uv)))));
    const auto& y_plane = plane_of<ftk_preprocessing_y, ftk_y_plane>(frame);
    const auto& uv_plane = plane_of<ftk_preprocessing_uv, ftk_uv_plane>(frame);
    // Row 0 lies in the repeated edge, rows 100 and 400 in the upper and lower half of the fit,
    // and the last check reads the very last byte of the plane.
    EXPECT_EQ(y_plane.bytes[10], 50);
    EXPECT_EQ(y_plane.bytes[100 * 640 + 10], 50);
    EXPECT_EQ(y_plane.bytes[400 * 640 + 10], 200);
    EXPECT_EQ(y_plane.bytes[479 * 640 + 639], 200);
    // Scaling a constant plane must leave it constant, so the bytes are compared exactly; swapped
    // or mixed chroma channels would show at once.
    for (std::size_t i = 0; i < uv_plane.bytes.size(); i += 2) {
        ASSERT_EQ(uv_plane.bytes[i], 90) << i;
        ASSERT_EQ(uv_plane.bytes[i + 1], 160) << i;
    }
}

TEST(ftk_planes, a_frame_that_holds_a_plane_keeps_it)
{
    frame_data frame = test::frame_of(test::painted_image(64, 48, pixel_format::rgb,
        [](std::uint32_t, std::uint32_t) { return rgb_colour{10, 20, 30}; }));
    auto own = allocate_unique<ftk_y_plane>();
    own->bytes.fill(77);
    // Taken before the move, which leaves own empty. The frame owns the plane from then on, and
    // the address tells whether the feature replaced it.
    const auto* kept = own.get();
    frame.add_event(std::move(own));
    ftk_preprocessing_y feature;
    feature.process_impl(frame);
    EXPECT_EQ(frame.find_event<ftk_y_plane>(), kept);
    // The picture's colour (10, 20, 30) has luma 18, so a plane that had been filled again would
    // not read 77 here.
    EXPECT_EQ(kept->bytes[12345], 77);
    // The first take removes the plane and the second must find none: the feature put no second
    // plane beside the one it found.
    EXPECT_NE(frame.take_event<ftk_y_plane>(), nullptr);
    EXPECT_EQ(frame.take_event<ftk_y_plane>(), nullptr);
}

TEST(ftk_planes, pictures_the_planes_cannot_be_made_of_fail_with_located_errors_and_add_nothing)
{
    const auto paint = [](std::uint32_t, std::uint32_t) { return rgb_colour{1, 2, 3}; };
    // A pixel format that is none of the five: nothing of the picture is read.
    {
        frame_data frame = test::frame_of(full_image_t(bpc8_image_t(
            image_format(64, 48), color_plane_vector(std::vector<std::uint8_t>(64 * 48 * 4)), static_cast<pixel_format>(7))));
        ftk_preprocessing_y y;
        ftk_preprocessing_uv uv;
        EXPECT_LOCATED_THROW(y.process_impl(frame), std::invalid_argument, preprocessing_source, "Unexpected pixel format value: 7");
        EXPECT_LOCATED_THROW(uv.process_impl(frame), std::invalid_argument, preprocessing_source, "Unexpected pixel format value: 7");
        EXPECT_EQ(frame.find_event<ftk_y_plane>(), nullptr);
        EXPECT_EQ(frame.find_event<ftk_uv_plane>(), nullptr);
    }
    // A picture so narrow that its fit leaves no plane rows, and a picture
    // without pixels.
    for (const bool narrow : {true, false}) {
        // 3000 columns fitted into 640 give a scale of about 0.21, so the single row shrinks to
        // less than half a plane row. The default image stands for the case without pixels, and
        // both must end in the same error.
        frame_data frame = test::frame_of(narrow ? test::painted_image(3000, 1, pixel_format::rgb, paint) : full_image_t());
        ftk_preprocessing_y y;
        EXPECT_LOCATED_THROW(y.process_impl(frame), std::logic_error, preprocessing_source, "unsupported preprocessing image source");
        EXPECT_EQ(frame.find_event<ftk_y_plane>(), nullptr);
    }
    // No picture at all: the frame's own error.
    frame_data empty;
    ftk_preprocessing_uv uv;
    // Only the type is checked, as the error comes from the frame and not from the preprocessing.
    // A runtime_error cannot be mistaken for the two errors above, which are both logic errors.
    EXPECT_THROW(uv.process_impl(empty), std::runtime_error);
    EXPECT_EQ(empty.find_event<ftk_uv_plane>(), nullptr);
}

} // namespace
} // namespace zyk::features
