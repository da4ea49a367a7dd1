// Lips shine: the filled lips at four times the mask's size, the brightness
// under them and its history, and what a frame without inputs gives.

#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/face/lips_shine.hpp>

#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

namespace zyk::features {
namespace {

using interfaces::pixel_format;

constexpr int mask_width = 60;
constexpr int mask_height = 30;

// Lips filling most of a 60 x 30 mask (optionally with an opening); the mask
// lies over the picture's pixels one to one.
unique_event_ptr<lips_mask_event> lips_mask(const full_image_t& image, bool lips = true, bool open = false)
{
    cv::Mat m = cv::Mat::zeros(mask_height, mask_width, CV_8UC1);
    if (lips) {
        cv::ellipse(m, cv::Point(30, 15), cv::Size(24, 10), 0.0, 0.0, 360.0, cv::Scalar(255), cv::FILLED);
        if (open) {
            cv::ellipse(m, cv::Point(30, 15), cv::Size(14, 3), 0.0, 0.0, 360.0, cv::Scalar(0), cv::FILLED);
        }
    }
    auto event = allocate_unique<lips_mask_event>();
    event->width = mask_width;
    event->height = mask_height;
    event->channel = 2;
    event->inverse = true;
    event->mask.assign(m.datastart, m.dataend);
    event->basis_transform = image.basis_transform;
    return event;
}

// A picture of the mask's size, grey at `value` (the value channel of HSV).
full_image_t grey(std::uint8_t value, bool mirrored = false)
{
    image_format shape;
    shape.require_mirroring = mirrored;
    return test::painted_image(mask_width, mask_height, pixel_format::rgba,
        [value](std::uint32_t, std::uint32_t) { return test::rgb_colour{value, value, value}; }, shape);
}

frame_data frame_with(full_image_t image, bool lips = true, bool open = false)
{
    auto mask = lips_mask(image, lips, open);
    frame_data frame = test::frame_of(std::move(image));
    frame.add_event(std::move(mask));
    return frame;
}

TEST(lips_shine, without_lips_mask_or_picture_nothing_is_added)
{
    lips_shine shine;
    frame_data no_mask = test::frame_of(grey(100));
    shine.process_impl(no_mask);
    EXPECT_EQ(no_mask.find_event<lips_shine_mask>(), nullptr);

    frame_data no_picture;
    const full_image_t picture = grey(100);
    no_picture.add_event(lips_mask(picture));
    shine.process_impl(no_picture);
    EXPECT_EQ(no_picture.find_event<lips_shine_mask>(), nullptr);
}

TEST(lips_shine, lips_fill_a_mask_four_times_the_size_without_the_opening)
{
    lips_shine shine;
    for (const bool open : {false, true}) {
        frame_data frame = frame_with(grey(100), true, open);
        shine.process_impl(frame);
        const auto& result = frame.get_event<lips_shine_mask>();
        EXPECT_EQ(result.width, 4 * mask_width);
        EXPECT_EQ(result.height, 4 * mask_height);
        ASSERT_EQ(result.mask.size(), 16U * mask_width * mask_height);
        EXPECT_EQ(result.channel, 2);
        EXPECT_TRUE(result.inverse);
        const auto at = [&](int x, int y) { return result.mask[static_cast<std::size_t>(y * result.width + x)]; };
        // Lips above and below the middle, nothing outside them.
        EXPECT_EQ(at(120, 60 - 28), 255) << open;
        EXPECT_EQ(at(120, 60 + 28), 255) << open;
        EXPECT_EQ(at(5, 5), 0) << open;
        EXPECT_EQ(at(120, 118), 0) << open;
        // The opening is cut out; a closed mouth loses only a thin line.
        EXPECT_EQ(at(120, 60 - 4) == 0, open);
        std::size_t cut = 0;
        for (int y = 48; y < 72; ++y) {
            cut += at(120, y) == 0 ? 1 : 0;
        }
        if (open) {
            EXPECT_GT(cut, 15U);
        } else {
            EXPECT_LE(cut, 2U);
        }
    }
}

// The mask's transformation reaches its own pixels, four to a lips mask
// pixel a side, whatever the lips mask's own: a shader that samples it
// where the lips mask is sampled finds the lips (the lips mask's
// transformation alone put them four times as far from the picture's
// corner).
TEST(lips_shine, the_mask_lies_over_the_lips_mask_at_four_times_its_resolution)
{
    for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored" : "as taken");
        // The lips mask at half the picture's scale, its corner at (10, 4)
        // of the picture.
        frame_data frame = test::frame_of(grey(100, mirrored));
        const full_image_t& image = frame.get_event<full_image_t>();
        auto mask = lips_mask(image);
        mask->basis_transform
            = image.basis_transform * transformation(0.5f, 0.5f, -5.0f, -2.0f, 0, false, false);
        const transformation lips_basis = mask->basis_transform;
        frame.add_event(std::move(mask));
        lips_shine shine;
        shine.process_impl(frame);
        const auto& result = frame.get_event<lips_shine_mask>();
        // Picture pixels to the lips mask's and to the shine mask's.
        const transformation to_lips = image.basis_transform.inverse() * lips_basis;
        const transformation to_shine = image.basis_transform.inverse() * result.basis_transform;
        for (const point2d p : {point2d{10.0f, 4.0f}, point2d{70.0f, 34.0f}, point2d{37.5f, 21.25f}}) {
            const point2d l = to_lips.transform_point(p);
            const point2d s = to_shine.transform_point(p);
            EXPECT_NEAR(s.x, 4.0f * l.x, 1e-3f) << p.x << ", " << p.y;
            EXPECT_NEAR(s.y, 4.0f * l.y, 1e-3f) << p.x << ", " << p.y;
        }
        // The lips' middle (the lips mask's pixel (30, 15), the picture's
        // (70, 34)) is lit in the shine mask there; the mask's corner, where
        // the lips mask's transformation alone put that pixel, is not.
        const point2d middle = to_shine.transform_point({70.0f, 34.0f});
        const auto at = [&](point2d q) {
            return result.mask[static_cast<std::size_t>(q.y) * static_cast<std::size_t>(result.width)
                + static_cast<std::size_t>(q.x)];
        };
        EXPECT_EQ(at(middle), 255);
        EXPECT_EQ(at({30.5f, 15.5f}), 0);
    }
}

TEST(lips_shine, the_notch_of_a_cupids_bow_stays_out_of_the_lips)
{
    // The upper outline dips in the middle: a row through the dip crosses
    // the outline four times.
    lips_shine shine;
    frame_data frame = frame_with(grey(100));
    auto& mask = frame.get_event<lips_mask_event>();
    cv::Mat m(mask_height, mask_width, CV_8UC1, mask.mask.data());
    const std::vector<cv::Point> notch{{22, 0}, {38, 0}, {30, 11}};
    cv::fillConvexPoly(m, notch, cv::Scalar(0));
    shine.process_impl(frame);
    const auto& result = frame.get_event<lips_shine_mask>();
    const auto at = [&](int x, int y) { return result.mask[static_cast<std::size_t>(y * result.width + x)]; };
    EXPECT_EQ(at(120, 4 * 8), 0) << "in the notch";
    EXPECT_EQ(at(120 - 40, 4 * 8), 255) << "beside it";
    EXPECT_EQ(at(120 + 40, 4 * 8), 255) << "beside it";
}

TEST(lips_shine, an_empty_mask_gives_a_zero_mask_and_brightness_and_keeps_the_history)
{
    lips_shine shine;
    frame_data first = frame_with(grey(102));
    shine.process_impl(first);
    ASSERT_EQ(shine.brightness_history().size(), 1U);

    frame_data empty = frame_with(grey(200), false);
    shine.process_impl(empty);
    const auto& result = empty.get_event<lips_shine_mask>();
    EXPECT_EQ(result.mask, std::vector<std::uint8_t>(16U * mask_width * mask_height, 0));
    EXPECT_EQ(result.min_brightness, 0.0f);
    EXPECT_EQ(result.max_brightness, 0.0f);
    ASSERT_EQ(shine.brightness_history().size(), 1U);
    EXPECT_FLOAT_EQ(shine.brightness_history().front().first, 102.0f / 255.0f);
}

TEST(lips_shine, brightness_is_1_15_times_the_mean_of_the_last_two_frames)
{
    lips_shine shine;
    const std::uint8_t values[] = {51, 102, 204};
    const float expected[] = {1.15f * 51.0f / 255.0f, 1.15f * (51.0f + 102.0f) / 2.0f / 255.0f,
        1.15f * (102.0f + 204.0f) / 2.0f / 255.0f};
    for (int i = 0; i < 3; ++i) {
        frame_data frame = frame_with(grey(values[i]));
        shine.process_impl(frame);
        const auto& result = frame.get_event<lips_shine_mask>();
        EXPECT_FLOAT_EQ(result.min_brightness, expected[i]) << i;
        EXPECT_FLOAT_EQ(result.max_brightness, expected[i]) << i;
    }
    EXPECT_EQ(shine.brightness_history().size(), 2U);
    // A bright spot under the lips raises the maximum only.
    full_image_t spotted = test::painted_image(mask_width, mask_height, pixel_format::rgb,
        [](std::uint32_t x, std::uint32_t y) {
            return x == 30 && y == 15 ? test::rgb_colour{255, 255, 255} : test::rgb_colour{204, 204, 204};
        });
    frame_data frame = frame_with(std::move(spotted));
    shine.process_impl(frame);
    const auto& result = frame.get_event<lips_shine_mask>();
    EXPECT_FLOAT_EQ(result.min_brightness, 1.15f * 204.0f / 255.0f);
    EXPECT_FLOAT_EQ(result.max_brightness, 1.15f * (204.0f + 255.0f) / 2.0f / 255.0f);
}

TEST(lips_shine, a_mirrored_picture_flips_the_hsv_picture_and_the_mask_mapping)
{
    const auto painted = [](bool mirrored) {
        image_format shape;
        shape.require_mirroring = mirrored;
        return test::painted_image(mask_width, mask_height, pixel_format::bgra,
            [](std::uint32_t x, std::uint32_t) {
                return x < 10 ? test::rgb_colour{250, 250, 250} : test::rgb_colour{20, 20, 20};
            },
            shape);
    };
    lips_shine plain;
    frame_data plain_frame = frame_with(painted(false));
    plain.process_impl(plain_frame);
    lips_shine mirrored;
    frame_data mirrored_frame = frame_with(painted(true));
    mirrored.process_impl(mirrored_frame);

    cv::Mat flipped;
    cv::flip(plain.hsv_frame(), flipped, 1);
    EXPECT_EQ(cv::norm(mirrored.hsv_frame(), flipped, cv::NORM_INF), 0.0);
    EXPECT_EQ(mirrored.hsv_frame().at<cv::Vec3b>(0, mask_width - 1)[2], 250);
    for (const float x : {0.0f, 12.0f, 59.0f}) {
        const point2d p = plain.mask_to_frame().transform_point({x, 7.0f});
        const point2d q = mirrored.mask_to_frame().transform_point({x, 7.0f});
        EXPECT_NEAR(p.x, x, 1e-3f);
        EXPECT_NEAR(q.x, static_cast<float>(mask_width) - x, 1e-3f);
        EXPECT_NEAR(q.y, p.y, 1e-3f);
    }
}

} // namespace
} // namespace zyk::features
