// Hair strand levels on synthetic hair masks: the region round the hair, its
// scale, the clustering of few pixels and the ranks of the clusters; and on
// photos, after the written hair network, through the recognizer.

#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>
#include <zyk/recognizer/internal/features/hair/hair_strand.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

namespace zyk::features {
namespace {

using interfaces::pixel_format;

TEST(hair_strand, the_region_grows_round_the_hair_and_stays_in_the_picture)
{
    struct row {
        cv::Rect box;
        cv::Rect region;
    };
    const row rows[] = {
        {{50, 50, 84, 42}, {41, 45, 100, 50}},
        {{0, 30, 40, 20}, {0, 28, 48, 24}}, // touching the left edge
        {{4, 30, 40, 20}, {0, 28, 48, 24}}, // the margin ends short of x = 1
        {{5, 30, 40, 20}, {1, 28, 48, 24}},
        {{260, 0, 40, 20}, {256, 0, 44, 24}}, // clipped at the right edge
        {{0, 0, 0, 0}, {}}, // no hair
        {{299, 199, 1, 1}, {298, 198, 1, 1}}, // the last pixel
    };
    for (const row& r : rows) {
        EXPECT_EQ(hair_strands::region_box(r.box, 300, 200), r.region) << r.box;
    }
}

// A frame shown as 300 x 200 pixels striped in vertical bands, with a hair
// mask over the picture's pixels that is 255 inside `hair` (where it is
// shown), as a camera stores it: turned by `orientation` and mirrored when
// it is to be shown mirrored.
frame_data frame_with_hair(
    const cv::Rect& hair, camera_orientation orientation = camera_orientation::deg_0, bool mirrored = false)
{
    const bool sideways = orientation == camera_orientation::deg_90 || orientation == camera_orientation::deg_270;
    const std::uint32_t width = sideways ? 200 : 300;
    const std::uint32_t height = sideways ? 300 : 200;
    const image_format shape(width, height, orientation, mirrored);
    // Where each stored pixel is shown.
    const full_image_t probe = test::painted_image(
        width, height, pixel_format::rgb, [](std::uint32_t, std::uint32_t) { return test::rgb_colour{}; }, shape);
    const transformation to_shown
        = probe.basis_transform.inverse() * from_upright(probe, coordinate_frame::host);
    const auto shown = [&](std::uint32_t x, std::uint32_t y) {
        const point2d p = to_shown.transform_point({static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f});
        return cv::Point(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)));
    };
    frame_data frame = test::frame_of(test::painted_image(width, height, pixel_format::rgb,
        [&](std::uint32_t x, std::uint32_t y) {
            const auto v = static_cast<std::uint8_t>((shown(x, y).x / 3) % 2 == 0 ? 40 : 220);
            return test::rgb_colour{v, v, v};
        },
        shape));
    auto mask = allocate_unique<hair_mask_event>();
    mask->width = static_cast<std::int32_t>(width);
    mask->height = static_cast<std::int32_t>(height);
    mask->mask.assign(static_cast<std::size_t>(width) * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (hair.contains(shown(x, y))) {
                mask->mask[static_cast<std::size_t>(y) * width + x] = 255;
            }
        }
    }
    mask->basis_transform = frame.get_event<full_image_t>().basis_transform;
    frame.add_event(std::move(mask));
    return frame;
}

// The strands run across the picture as it is shown: a picture the camera
// stores turned, or shows mirrored, gives the levels of the upright one, on
// a region of the upright picture.
TEST(hair_strand, turned_and_mirrored_pictures_give_the_levels_of_the_upright_one)
{
    const cv::Rect hair{50, 50, 84, 42};
    frame_data upright = frame_with_hair(hair);
    hair_strand{}.process_impl(upright);
    const auto& expected = upright.get_event<hair_strands_mask_event>();
    struct row {
        const char* what;
        camera_orientation orientation;
        bool mirrored;
    };
    const row rows[] = {
        {"turned 90", camera_orientation::deg_90, false},
        {"turned 180", camera_orientation::deg_180, false},
        {"turned 270", camera_orientation::deg_270, false},
        {"mirrored", camera_orientation::deg_0, true},
        {"mirrored, turned 90", camera_orientation::deg_90, true},
    };
    for (const row& r : rows) {
        frame_data frame = frame_with_hair(hair, r.orientation, r.mirrored);
        hair_strand{}.process_impl(frame);
        const auto& levels = frame.get_event<hair_strands_mask_event>();
        ASSERT_EQ(levels.width, expected.width) << r.what;
        ASSERT_EQ(levels.height, expected.height) << r.what;
        // Shown, each is the upright picture.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < levels.mask.size(); ++i) {
            differing += levels.mask[i] != expected.mask[i] ? 1U : 0U;
        }
        EXPECT_LE(differing, levels.mask.size() / 100) << r.what;
        // The levels lie on the upright picture's region.
        for (const point2d p : {point2d{-150.0f, -100.0f}, point2d{20.0f, 30.0f}}) {
            const point2d got = levels.basis_transform.transform_point(p);
            const point2d want = expected.basis_transform.transform_point(p);
            EXPECT_NEAR(got.x, want.x, 1e-3f) << r.what;
            EXPECT_NEAR(got.y, want.y, 1e-3f) << r.what;
        }
    }
}

TEST(hair_strand, a_100_by_50_region_becomes_512_by_256_with_levels_0_to_4)
{
    hair_strand strands;
    frame_data frame = frame_with_hair({50, 50, 84, 42});
    strands.process_impl(frame);
    const auto& levels = frame.get_event<hair_strands_mask_event>();
    EXPECT_EQ(levels.width, 512);
    EXPECT_EQ(levels.height, 256);
    ASSERT_EQ(levels.mask.size(), 512U * 256U);
    EXPECT_LE(*std::max_element(levels.mask.begin(), levels.mask.end()), 4);
    // Striped hair uses every level; the margin round it stays 0.
    for (int v = 1; v <= 4; ++v) {
        EXPECT_NE(std::find(levels.mask.begin(), levels.mask.end(), v), levels.mask.end()) << v;
    }
    EXPECT_EQ(levels.mask[0], 0);
    EXPECT_EQ(levels.mask[256 * 512 - 1], 0);
    // The mask maps the picture's own space onto the region: the box's
    // corner (41, 45) lands at the origin, 5.12 pixels a pixel.
    const auto& image = frame.get_event<full_image_t>();
    const transformation to_region = image.basis_transform.inverse() * levels.basis_transform;
    const point2d origin = to_region.transform_point({41.0f, 45.0f});
    EXPECT_NEAR(origin.x, 0.0f, 1e-3f);
    EXPECT_NEAR(origin.y, 0.0f, 1e-3f);
    EXPECT_NEAR(to_region.transform_point({141.0f, 95.0f}).x, 512.0f, 1e-3f);
}

TEST(hair_strand, the_region_is_scaled_to_a_shorter_side_of_256_and_a_longer_side_of_at_most_1024)
{
    struct row {
        int width;
        int height;
        cv::Size size;
    };
    const row rows[] = {
        {100, 50, {512, 256}},
        {400, 500, {256, 320}},
        {1, 1, {256, 256}},
        {256, 1024, {256, 1024}}, // four to one: both rules agree
        {1280, 4, {1024, 3}}, // a strip across a wide frame: capped
        {4, 1280, {3, 1024}},
        {5000, 1, {1024, 1}}, // the shorter side never ends below 1
    };
    for (const row& r : rows) {
        const cv::Size size = hair_strands::scaled_region_size(r.width, r.height);
        // The longer side may lose a pixel to the float scale.
        EXPECT_NEAR(size.width, r.size.width, 1) << r.width << " x " << r.height;
        EXPECT_NEAR(size.height, r.size.height, 1) << r.width << " x " << r.height;
        EXPECT_LE(std::max(size.width, size.height), hair_strands::region_longest_side);
        EXPECT_GE(std::min(size.width, size.height), 1);
    }
}

TEST(hair_strand, a_thin_strip_of_hair_across_the_frame_gives_a_capped_region)
{
    // Uncapped, 300 x 2 pixels of hair would become 38400 x 256.
    hair_strand strands;
    frame_data frame = frame_with_hair({0, 100, 300, 2});
    strands.process_impl(frame);
    const auto& levels = frame.get_event<hair_strands_mask_event>();
    EXPECT_NEAR(levels.width, 1024, 1);
    EXPECT_LE(levels.height, 10);
    EXPECT_EQ(levels.mask.size(), static_cast<std::size_t>(levels.width) * static_cast<std::size_t>(levels.height));
    EXPECT_LE(*std::max_element(levels.mask.begin(), levels.mask.end()), 4);
    // The levels still map the picture onto the region: x = 300 is its end.
    const transformation to_region
        = frame.get_event<full_image_t>().basis_transform.inverse() * levels.basis_transform;
    EXPECT_NEAR(to_region.transform_point({300.0f, 100.0f}).x, 1024.0f, 1.0f);
}

TEST(hair_strand, no_hair_gives_no_levels)
{
    hair_strand strands;
    frame_data no_mask = test::frame_of(test::painted_image(
        10, 10, pixel_format::rgb, [](std::uint32_t, std::uint32_t) { return test::rgb_colour{1, 2, 3}; }));
    strands.process_impl(no_mask);
    EXPECT_EQ(no_mask.find_event<hair_strands_mask_event>(), nullptr);
    frame_data empty = frame_with_hair({0, 0, 0, 0});
    strands.process_impl(empty);
    EXPECT_EQ(empty.find_event<hair_strands_mask_event>(), nullptr);
}

TEST(hair_strand, five_or_fewer_hair_pixels_still_cluster)
{
    for (const int count : {1, 3, 5}) {
        cv::Mat luma(16, 16, CV_8UC1);
        cv::randu(luma, 0, 255);
        cv::Mat mask = cv::Mat::zeros(16, 16, CV_64FC1);
        for (int i = 0; i < count; ++i) {
            mask.at<double>(4 + i, 3 + 2 * i) = 1.0;
        }
        cv::Mat levels;
        hair_strands::quantize_gradient(luma, mask, levels, &hair_strands::kmeans_clustering);
        ASSERT_EQ(levels.size(), luma.size());
        double highest = 0.0;
        cv::minMaxLoc(levels, nullptr, &highest);
        EXPECT_LE(highest, 4.0) << count;
        EXPECT_EQ(cv::countNonZero(levels.mul(mask == 0)), 0) << count;
    }
}

TEST(hair_strand, clusters_with_equal_centres_share_the_lower_rank)
{
    cv::Mat luma = cv::Mat::zeros(4, 4, CV_8UC1);
    cv::Mat mask(4, 4, CV_64FC1, cv::Scalar(1.0));
    mask.at<double>(0, 0) = 0.0;
    // Centres 2, 1, 2, 0, 2: sorted 0, 1, 2, 2, 2.
    const auto fixed = [](const cv::Mat& samples, cv::Mat& labels, cv::Mat& centres) {
        labels.create(samples.rows, 1, CV_32S);
        for (int i = 0; i < samples.rows; ++i) {
            labels.at<int>(i) = i % 5;
        }
        centres = (cv::Mat_<float>(5, 1) << 2.0f, 1.0f, 2.0f, 0.0f, 2.0f);
    };
    cv::Mat levels;
    hair_strands::quantize_gradient(luma, mask, levels, fixed);
    EXPECT_EQ(levels.at<std::uint8_t>(0, 0), 0) << "not hair";
    // The n-th hair pixel is sample n + 5, labelled n % 5.
    const std::uint8_t rank_of_label[] = {2, 1, 2, 0, 2};
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (i == 0 && j == 0) {
                continue;
            }
            EXPECT_EQ(levels.at<std::uint8_t>(i, j), rank_of_label[(n + 5) % 5]) << i << ", " << j;
            ++n;
        }
    }
}

// The photos' hair mask from the written hair network (which calls dark
// pixels hair), and the levels after it, through the recognizer: each region
// pixel is looked up in the hair mask through the two masks' transformations.
// A level above 0 lies only where the hair mask is above a half next to the
// pixel, and most of the pixels it has there all round get one (the lowest
// level, 0 too, takes the rest): a region that did not map onto the picture,
// or levels written off the hair, would show here.
TEST(hair_strand, on_photos_the_levels_lie_on_the_hair_masks_hair_and_cover_most_of_it)
{
    for (const char* file : {"/flow/hair_lite_vert.tflite", "/images/astronaut.png", "/images/grace_hopper.jpg"}) {
        if (!std::filesystem::exists(test::deps_folder() + file)) {
            GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
        }
    }
    resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + test::deps_folder());
    for (const char* name : {"astronaut", "grace_hopper"}) {
        SCOPED_TRACE(name);
        const test::rgb_picture picture = test::test_picture(name);
        ASSERT_GT(picture.width, 0U);
        recognizer rec(recognizer::synchronous, 2);
        rec.set_features({interfaces::feature_id::hair_strand});
        frame_data in = test::frame_of(full_image_t(bpc8_image_t(image_format(picture.width, picture.height),
            color_plane_vector(std::vector(picture.rgb)), pixel_format::rgb)));
        rec.push_frame_data_direct(in);
        frame_data out;
        ASSERT_TRUE(rec.pop_frame_data_direct(out));
        const auto* hair = out.find_event<hair_mask_event>();
        const auto* levels = out.find_event<hair_strands_mask_event>();
        ASSERT_NE(hair, nullptr);
        ASSERT_NE(levels, nullptr);
        const auto width = static_cast<std::size_t>(levels->width);
        ASSERT_EQ(levels->mask.size(), width * static_cast<std::size_t>(levels->height));

        // The hair mask's values round a region pixel's middle: the lowest
        // and the highest of the mask pixel it lies on and its neighbours
        // (the feature resamples the mask twice, to the picture and to the
        // region).
        const transformation to_basis = levels->basis_transform.inverse();
        const auto hair_round = [&](int x, int y) {
            const point2d at = hair->basis_transform.transform_point(
                to_basis.transform_point({static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f}));
            int lowest = 255;
            int highest = 0;
            for (const float dy : {-1.0f, 0.0f, 1.0f}) {
                for (const float dx : {-1.0f, 0.0f, 1.0f}) {
                    const int hx = std::clamp(static_cast<int>(std::floor(at.x + dx)), 0, hair->width - 1);
                    const int hy = std::clamp(static_cast<int>(std::floor(at.y + dy)), 0, hair->height - 1);
                    const int v = hair->mask[static_cast<std::size_t>(hy) * static_cast<std::size_t>(hair->width)
                        + static_cast<std::size_t>(hx)];
                    lowest = std::min(lowest, v);
                    highest = std::max(highest, v);
                }
            }
            return std::pair{lowest, highest};
        };
        int off_hair = 0;
        int sure_hair = 0;
        int sure_hair_with_level = 0;
        for (int y = 0; y < levels->height; ++y) {
            for (int x = 0; x < levels->width; ++x) {
                const std::uint8_t level = levels->mask[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
                ASSERT_LE(level, 4);
                const auto [lowest, highest] = hair_round(x, y);
                off_hair += level > 0 && highest <= 127 ? 1 : 0;
                if (lowest > 127) {
                    ++sure_hair;
                    sure_hair_with_level += level > 0 ? 1 : 0;
                }
            }
        }
        std::printf("hair strand levels on %s: a %d x %d region, %d of %d pixels surely on hair with a level above 0, "
                    "%d with a level off the hair\n",
            name, levels->width, levels->height, sure_hair_with_level, sure_hair, off_hair);
        EXPECT_EQ(off_hair, 0);
        EXPECT_GT(sure_hair, levels->width * levels->height / 10);
        EXPECT_GE(sure_hair_with_level, sure_hair * 85 / 100);
    }
}

} // namespace
} // namespace zyk::features
