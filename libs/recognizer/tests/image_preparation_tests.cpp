#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/algorithms/network_helpers.hpp>
#include <zyk/types/yuv.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyk::nn::helpers {
namespace {

using interfaces::pixel_format;

full_image_t packed(std::uint32_t w, std::uint32_t h, pixel_format format, std::vector<std::uint8_t> bytes,
    std::int32_t face_orientation = 0)
{
    return full_image_t(bpc8_image_t(image_format(w, h, camera_orientation::deg_0, false, face_orientation),
        color_plane_vector(std::move(bytes)), format));
}

full_image_t two_plane(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t cb, std::uint8_t cr)
{
    std::vector<std::uint8_t> luma(w * h, y);
    std::vector<std::uint8_t> chroma;
    for (std::uint32_t i = 0; i < w * h / 4; ++i) {
        chroma.push_back(cb);
        chroma.push_back(cr);
    }
    return full_image_t(yuv_image_t(
        image_format(w, h), color_plane_vector(std::move(luma)), color_plane_vector(std::move(chroma))));
}

// A 4 x 4 BGR picture whose pixel i is (b, g, r) = (i, 100 + i, 200 + i).
std::vector<std::uint8_t> bgr_ramp()
{
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t i = 0; i < 16; ++i) {
        bytes.insert(bytes.end(), {i, static_cast<std::uint8_t>(100 + i), static_cast<std::uint8_t>(200 + i)});
    }
    return bytes;
}

std::array<int, 3> rounded(const yuv::pixel& p)
{
    const auto c = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 255.0f))); };
    return {c(p[0]), c(p[1]), c(p[2])};
}

TEST(image_preparation, frame_transform_fits_a_wide_picture_into_a_square_input_about_the_centre)
{
    const full_image_t image = packed(1280, 720, pixel_format::bgr, std::vector<std::uint8_t>(1280 * 720 * 3));
    const input_transform t = frame_transform(image, 256, 256, 0);
    EXPECT_EQ(t.target_rect.width, 256);
    EXPECT_NEAR(static_cast<double>(t.target_rect.height), 256.0 * 720.0 / 1280.0, 1.0);
    const point2d centre = t.transform.transform_point({0.0f, 0.0f});
    EXPECT_NEAR(centre.x, static_cast<float>(t.target_rect.x) + static_cast<float>(t.target_rect.width) / 2.0f, 0.5f);
    EXPECT_NEAR(centre.y, static_cast<float>(t.target_rect.y) + static_cast<float>(t.target_rect.height) / 2.0f, 0.5f);
    // The picture's left edge lands on the target's left edge.
    EXPECT_NEAR(t.transform.transform_point({-640.0f, 0.0f}).x, static_cast<float>(t.target_rect.x), 0.5f);
}

TEST(image_preparation, frame_transform_turns_by_the_rotation_relative_to_the_face_orientation)
{
    const std::vector<std::uint8_t> bytes(64 * 32 * 3);
    const full_image_t level = packed(64, 32, pixel_format::bgr, bytes);
    const full_image_t sideways = packed(64, 32, pixel_format::bgr, bytes, 90);

    // Rotation 90 against face orientation 90 is no turn at all.
    const input_transform same = frame_transform(sideways, 16, 16, 90);
    const auto r0 = same.transform.get_rotation();
    ASSERT_TRUE(r0.has_value());
    EXPECT_EQ(r0->rotation, 0u);
    EXPECT_EQ(same.target_rect, frame_transform(level, 16, 16, 0).target_rect);

    // Rotation 0 against face orientation 90 turns by 270: the fit is made
    // with the sides exchanged, so the content is tall in the input.
    const input_transform turned = frame_transform(sideways, 16, 16, 0);
    const auto r270 = turned.transform.get_rotation();
    ASSERT_TRUE(r270.has_value());
    EXPECT_EQ(r270->rotation, 270u);
    EXPECT_EQ(turned.target_rect.height, 16);
    EXPECT_EQ(turned.target_rect.width, 8);
}

// A part of the picture's space, past its edges too, fitted at its own
// scale (no snapping to simple ratios: 1290 pixels onto 256 stay 1290),
// turned like a whole frame.
TEST(image_preparation, region_transform_fits_a_region_at_its_exact_scale)
{
    const std::vector<std::uint8_t> bytes(64 * 32 * 3);
    const full_image_t level = packed(64, 32, pixel_format::bgr, bytes);
    const input_transform square = region_transform(level, rect{-600, -500, 1290, 1290}, 256, 256, 0);
    EXPECT_EQ(square.target_rect, (rect{0, 0, 256, 256}));
    const point2d corner = square.transform.transform_point({690.0f, 790.0f});
    EXPECT_NEAR(corner.x, 256.0f, 1e-3f);
    EXPECT_NEAR(corner.y, 256.0f, 1e-3f);

    // A wide region in a square input lies across its middle; with the faces
    // turned a quarter it stands up the middle.
    EXPECT_EQ(region_transform(level, rect{0, 0, 100, 50}, 16, 16, 0).target_rect, (rect{0, 4, 16, 8}));
    const full_image_t sideways = packed(64, 32, pixel_format::bgr, bytes, 90);
    const input_transform turned = region_transform(sideways, rect{0, 0, 100, 50}, 16, 16, 0);
    EXPECT_EQ(turned.target_rect, (rect{4, 0, 8, 16}));
    EXPECT_EQ(turned.transform.get_rotation()->rotation, 270u);
}

TEST(image_preparation, convert_to_rgb_orders_every_format_as_rgb_and_keeps_the_callers_pixels_unless_in_place)
{
    struct test_case {
        pixel_format format;
        int channels;
        std::vector<std::uint8_t> pixels; // two pixels: (1, 2, 3) and (4, 5, 6) as RGB
    };
    const test_case cases[] = {
        {pixel_format::rgb, 3, {1, 2, 3, 4, 5, 6}},
        {pixel_format::rgba, 4, {1, 2, 3, 9, 4, 5, 6, 9}},
        {pixel_format::bgr, 3, {3, 2, 1, 6, 5, 4}},
        {pixel_format::bgra, 4, {3, 2, 1, 9, 6, 5, 4, 9}},
        {pixel_format::argb, 4, {9, 1, 2, 3, 9, 4, 5, 6}},
    };
    const std::vector<std::uint8_t> rgb{1, 2, 3, 4, 5, 6};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> memory = c.pixels;
        cv::Mat copy(1, 2, CV_8UC(c.channels), memory.data());
        convert_to_rgb(copy, c.format, false);
        ASSERT_EQ(copy.type(), CV_8UC3) << static_cast<int>(c.format);
        EXPECT_EQ(std::vector<std::uint8_t>(copy.data, copy.data + 6), rgb) << static_cast<int>(c.format);
        EXPECT_EQ(memory, c.pixels) << static_cast<int>(c.format);

        cv::Mat in_place(1, 2, CV_8UC(c.channels), memory.data());
        convert_to_rgb(in_place, c.format, true);
        EXPECT_EQ(std::vector<std::uint8_t>(in_place.data, in_place.data + 6), rgb) << static_cast<int>(c.format);
        EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.begin() + 6), rgb) << static_cast<int>(c.format);
    }
}

TEST(image_preparation, image_to_mat_of_a_two_plane_picture_uses_the_full_range_colour_space)
{
    // Neutral chroma: grey equal to the luma.
    const full_image_t grey = two_plane(4, 4, 90, 128, 128);
    const cv::Mat g = image_to_mat(grey);
    ASSERT_EQ(g.type(), CV_8UC3);
    ASSERT_EQ(g.size(), cv::Size(4, 4));
    for (int i = 0; i < 16 * 3; ++i) {
        EXPECT_EQ(g.data[i], 90) << i;
    }

    // A coloured picture: Cb and Cr are read in their order and the planes
    // are left as they were.
    const full_image_t colour = two_plane(4, 4, 120, 60, 200);
    const cv::Mat c = image_to_mat(colour);
    const auto expected = rounded(yuv::yuv_to_rgb({120.0f, 60.0f, 200.0f}));
    for (int i = 0; i < 16; ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(c.data[i * 3 + k], expected[static_cast<std::size_t>(k)], 1) << i << " " << k;
        }
    }
    EXPECT_EQ(colour.get_yuv().uv_plane.get()[0], 60);
    EXPECT_EQ(colour.get_yuv().uv_plane.get()[1], 200);

    EXPECT_TRUE(image_to_mat(full_image_t()).empty());
}

TEST(image_preparation, crop_to_input_of_a_bgr_picture_writes_rgb_to_the_start_of_the_buffer)
{
    const full_image_t image = packed(4, 4, pixel_format::bgr, bgr_ramp());
    const input_transform t = frame_transform(image, 4, 4, 0);
    std::vector<std::uint8_t> buffer(4 * 4 * 3, 0);
    const cv::Mat rgb = crop_to_input(image, buffer.data(), 4, 4, t);
    ASSERT_EQ(rgb.type(), CV_8UC3);
    for (std::uint8_t i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer[i * 3u], 200 + i) << int{i};
        EXPECT_EQ(buffer[i * 3u + 1], 100 + i) << int{i};
        EXPECT_EQ(buffer[i * 3u + 2], i) << int{i};
        EXPECT_EQ(rgb.data[i * 3u], 200 + i) << int{i};
    }
    // The picture itself keeps its BGR order.
    EXPECT_EQ(image.get_bpc8().data.get()[0], 0);
}

// Where the picture does not reach (the bars of a fit, past its edges), the
// input takes the mean colour of what it reaches; the rest is the crop. A
// picture of two colours, half and half: the mean is neither, as black or
// the edge pixels drawn out would be. Stored turned by the camera and in two
// planes too; a crop inside the picture is the plain crop.
TEST(image_preparation, crop_to_input_mean_outside_fills_what_the_picture_does_not_reach_with_the_mean_of_the_rest)
{
    // w x h, left half (of the stored columns) one RGB colour, right half
    // another.
    const auto halves = [](std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> left,
                            std::array<std::uint8_t, 3> right, camera_orientation orientation) {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const auto& c = x < w / 2 ? left : right;
                bytes.insert(bytes.end(), c.begin(), c.end());
            }
        }
        return full_image_t(
            bpc8_image_t(image_format(w, h, orientation), color_plane_vector(std::move(bytes)), pixel_format::rgb));
    };
    std::vector<std::uint8_t> luma;
    for (int y = 0; y < 4; ++y) {
        luma.insert(luma.end(), {50, 50, 50, 50, 200, 200, 200, 200});
    }
    const full_image_t two_planes(yuv_image_t(image_format(8, 4), color_plane_vector(std::move(luma)),
        color_plane_vector(std::vector<std::uint8_t>(8 * 4 / 2, 128))));
    struct fill_case {
        const char* what;
        full_image_t picture;
        std::array<int, 3> mean;
    };
    const fill_case cases[] = {
        {"8 x 4 in an 8 x 8 input", halves(8, 4, {200, 0, 0}, {0, 0, 200}, camera_orientation::deg_0), {100, 0, 100}},
        {"4 x 8 stored turned, shown 8 x 4", halves(4, 8, {200, 0, 0}, {0, 0, 200}, camera_orientation::deg_90),
            {100, 0, 100}},
        {"two planes, luma 50 and 200", two_planes.copy_shared(), {125, 125, 125}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const input_transform t = frame_transform(c.picture, 8, 8, 0);
        ASSERT_EQ(t.target_rect, (rect{0, 2, 8, 4}));
        std::vector<std::uint8_t> plain_buffer(8 * 8 * 6, 0);
        std::vector<std::uint8_t> buffer(8 * 8 * 6, 0);
        const cv::Mat plain = crop_to_input(c.picture, plain_buffer.data(), 8, 8, t, warp_border::replicate);
        const cv::Mat filled = crop_to_input_mean_outside(c.picture, buffer.data(), 8, 8, t);
        ASSERT_EQ(filled.type(), CV_8UC3);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const cv::Vec3b p = filled.at<cv::Vec3b>(y, x);
                for (int k = 0; k < 3; ++k) {
                    if (y >= 2 && y < 6) {
                        EXPECT_EQ(p[k], plain.at<cv::Vec3b>(y, x)[k]) << x << ", " << y;
                    } else {
                        EXPECT_NEAR(p[k], c.mean[static_cast<std::size_t>(k)], 2) << x << ", " << y;
                    }
                }
            }
        }
    }

    // A region inside the picture: the plain crop.
    const full_image_t picture = halves(8, 4, {200, 0, 0}, {0, 0, 200}, camera_orientation::deg_0);
    const input_transform inside = region_transform(picture, rect{-3, -1, 4, 2}, 4, 2, 0);
    std::vector<std::uint8_t> plain_buffer(4 * 2 * 6, 0);
    std::vector<std::uint8_t> buffer(4 * 2 * 6, 0);
    const cv::Mat plain = crop_to_input(picture, plain_buffer.data(), 4, 2, inside);
    const cv::Mat filled = crop_to_input_mean_outside(picture, buffer.data(), 4, 2, inside);
    EXPECT_EQ(cv::norm(plain, filled, cv::NORM_INF), 0.0);
}

TEST(image_preparation, yuv_inputs_of_packed_and_two_plane_pictures_share_one_colour_space)
{
    // A red packed picture gives the chroma of the shared definition.
    std::vector<std::uint8_t> red;
    for (int i = 0; i < 16; ++i) {
        red.insert(red.end(), {0, 0, 255});
    }
    const full_image_t image = packed(4, 4, pixel_format::bgr, red);
    std::vector<std::uint8_t> buffer(4 * 4 * 6, 0);
    const auto [luma, chroma] = crop_to_yuv_input(image, buffer.data(), 4, 4, frame_transform(image, 4, 4, 0));
    const auto expected = rounded(yuv::rgb_to_yuv({255.0f, 0.0f, 0.0f}));
    EXPECT_EQ(luma.type(), CV_8UC1);
    EXPECT_EQ(chroma.type(), CV_8UC2);
    EXPECT_EQ(luma.data, buffer.data());
    EXPECT_EQ(chroma.data, buffer.data() + 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(buffer[static_cast<std::size_t>(i)], expected[0], 1) << i;
        EXPECT_NEAR(buffer[16 + 2 * static_cast<std::size_t>(i)], expected[1], 1) << i;
        EXPECT_NEAR(buffer[17 + 2 * static_cast<std::size_t>(i)], expected[2], 1) << i;
    }

    // Back to RGB through the planes: red again.
    const cv::Mat rgb = yuv_planes_to_rgb(luma, chroma, 4, 4, nullptr);
    EXPECT_NEAR(rgb.data[0], 255, 2);
    EXPECT_NEAR(rgb.data[1], 0, 2);
    EXPECT_NEAR(rgb.data[2], 0, 2);

    // A two-plane picture with neutral chroma crops to grey, placed after
    // the planes in the buffer.
    const full_image_t grey = two_plane(8, 8, 77, 128, 128);
    std::vector<std::uint8_t> six(4 * 4 * 6, 0);
    const cv::Mat g = crop_to_input(grey, six.data(), 4, 4, frame_transform(grey, 4, 4, 0));
    EXPECT_EQ(g.data, six.data() + 48);
    for (int i = 0; i < 48; ++i) {
        EXPECT_NEAR(g.data[i], 77, 1) << i;
    }
}

TEST(image_preparation, prepare_float_input_holds_the_rgb_values_as_floats)
{
    const full_image_t image = packed(4, 4, pixel_format::bgr, bgr_ramp());
    std::vector<std::uint8_t> bytes(4 * 4 * 3);
    std::vector<float> floats(4 * 4 * 3, -1.0f);
    const input_transform t = prepare_float_input(image, floats.data(), bytes.data(), 4, 4, 3, 1.0, 0.0);
    EXPECT_EQ(t.target_rect, (rect{0, 0, 4, 4}));
    EXPECT_EQ(floats[0], 200.0f);
    EXPECT_EQ(floats[1], 100.0f);
    EXPECT_EQ(floats[2], 0.0f);
    EXPECT_EQ(floats[15 * 3], 215.0f);
}

TEST(image_preparation, rotation_transform_turns_about_the_centre)
{
    const transformation t = rotation_transform(90.0f, 10.0f, 20.0f);
    const point2d centre = t.transform_point({10.0f, 20.0f});
    EXPECT_NEAR(centre.x, 10.0f, 1e-4f);
    EXPECT_NEAR(centre.y, 20.0f, 1e-4f);
    // Counter-clockwise on screen (y down): a point to the right goes up.
    const point2d p = t.transform_point({15.0f, 20.0f});
    EXPECT_NEAR(p.x, 10.0f, 1e-4f);
    EXPECT_NEAR(p.y, 15.0f, 1e-4f);
}

TEST(image_preparation, copy_mat_to_buffer_copies_only_to_other_memory)
{
    cv::Mat m(2, 2, CV_8UC1, cv::Scalar(7));
    std::vector<std::uint8_t> out(4, 0);
    copy_mat_to_buffer(m, out.data());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{7, 7, 7, 7}));
    copy_mat_to_buffer(m, m.data);
    EXPECT_EQ(m.at<std::uint8_t>(1, 1), 7);
}

TEST(image_preparation, warp_to_requires_matrices_of_one_type)
{
    const cv::Mat source(2, 2, CV_8UC3, cv::Scalar(1));
    cv::Mat target(2, 2, CV_8UC1);
    try {
        warp_to(source, target, transformation(), transformation());
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("At libs/recognizer/zyk/recognizer/internal/algorithms/network_helpers:", 0), 0u) << text;
        EXPECT_NE(text.find(". src.type() == dst.type()"), std::string::npos) << text;
    }
}

} // namespace
} // namespace zyk::nn::helpers
