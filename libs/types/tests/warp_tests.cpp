/*
 * Pins down how zyk::warp_image moves pixels and how zyk::fill_outside_rect pads a buffer, using
 * small synthetic pictures whose right answer can be worked out by hand. The picture builders
 * supply patterns that expose one kind of error each: two-level patterns show blending, numbered
 * pixels show a wrong source position. Destinations start with known values, so untouched pixels
 * can be told from written ones. One helper maps destination centres back through the inverse
 * transformation and compares them with the source, while the fill test derives its expected
 * pixels by clamping coordinates.
 */
#include <zyk/types/warp.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace {

using zyk::rect;
using zyk::transformation;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;

const std::string source = "libs/types/zyk/types/warp";

// Vertical stripes two pixels wide: 0, 0, 200, 200, 0, 0, ...
cv::Mat stripes(int width, int height)
{
    cv::Mat m(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            m.at<std::uint8_t>(y, x) = (x / 2) % 2 ? 200 : 0;
        }
    }
    return m;
}

// Collects the distinct levels of a single-channel 8-bit picture, leaving out `margin` pixels on
// each side so that edge effects do not count. A margin of half the size or more gives an empty
// set.
std::set<int> values_inside(const cv::Mat& m, int margin)
{
    std::set<int> values;
    for (int y = margin; y < m.rows - margin; ++y) {
        for (int x = margin; x < m.cols - margin; ++x) {
            values.insert(m.at<std::uint8_t>(y, x));
        }
    }
    return values;
}

TEST(warp, argument_checks)
{
    cv::Mat gray(4, 4, CV_8UC1, cv::Scalar(0));
    cv::Mat colour(4, 4, CV_8UC3, cv::Scalar(0));
    cv::Mat wide(4, 4, CV_16UC1, cv::Scalar(0));
    std::vector<std::uint8_t> buffer(16, 9);
    const transformation half(0.5f, 0.5f, 0, 0, 0, false, false);
    // These pictures differ in type as well as in channel count, so the expected text also fixes
    // that channels are compared first.
    EXPECT_LOCATED_THROW(zyk::warp_image(gray, colour, half), std::logic_error,
        source, "src_mat.channels() == dst_mat.channels()");
    EXPECT_LOCATED_THROW(zyk::warp_image(gray, wide, half), std::logic_error,
        source, "src_mat.type() == dst_mat.type()");
    EXPECT_LOCATED_THROW(zyk::warp_image(buffer.data(), 4, 4, buffer.data(), 4, 4, 1, half), std::logic_error,
        source, "src != dst");
    // The fill of 9 must survive: the refused in-place call has to throw before it writes.
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(16, 9));
}

TEST(warp, identity_copies_the_overlapping_rows)
{
    // Different widths: min(widths) x 4 bytes per row, the rest untouched.
    std::vector<std::uint8_t> src(5 * 3 * 4);
    for (std::size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<std::uint8_t>(i + 1);
    }
    std::vector<std::uint8_t> dst(3 * 4 * 4, 0xEE);
    zyk::warp_image(src.data(), 5, 3, dst.data(), 3, 4, 4, transformation());
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 3 * 4; ++x) {
            // Rows are packed at different lengths, 20 bytes in the source and 12 in the
            // destination: destination byte 12 starts row 1 and must hold src[20], which is 21.
            // Row 3 has no source row and keeps 0xEE.
            const auto expected = y < 3 ? src[static_cast<std::size_t>(y * 5 * 4 + x)] : 0xEE;
            EXPECT_EQ(dst[static_cast<std::size_t>(y * 3 * 4 + x)], expected) << y << "," << x;
        }
    }

    // Same widths: one block of the common rows.
    const cv::Mat a = stripes(8, 6);
    cv::Mat b(4, 8, CV_8UC1, cv::Scalar(7));
    zyk::warp_image(a, b, transformation());
    EXPECT_EQ(cv::norm(a.rowRange(0, 4), b, cv::NORM_INF), 0.0);

    // A view into a larger picture is addressed by its own row step.
    cv::Mat big(10, 10, CV_8UC1, cv::Scalar(1));
    // The view is 8 pixels wide but its rows start 10 bytes apart. Copying 48 bytes as one block
    // would displace the rows after the first and spill into columns 0 and 1 of big.
    cv::Mat view = big(cv::Rect(2, 2, 8, 6));
    zyk::warp_image(a, view, transformation());
    EXPECT_EQ(cv::norm(a, view, cv::NORM_INF), 0.0);
    EXPECT_EQ(big.at<std::uint8_t>(1, 1), 1);
}

// One-pixel squares of 0 and 200: a sample taken between pixel centres
// blends to a value of neither colour unless it is nearest-neighbour.
cv::Mat checkerboard(int width, int height)
{
    cv::Mat m(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            m.at<std::uint8_t>(y, x) = (x + y) % 2 ? 200 : 0;
        }
    }
    return m;
}

TEST(warp, interpolation_choice)
{
    const cv::Mat src = checkerboard(64, 64);
    // Half a pixel off the grid, so that every sample lies between centres.
    const transformation shift(1, 1, 0.5f, 0.5f, 0, false, false);
    // Maps the 64 x 64 square onto itself. Without the half-pixel shift added below, samples would
    // fall on pixel centres, where blending and nearest-neighbour give the same values.
    const transformation about_centre(rect{0, 0, 64, 64}, rect{0, 0, 64, 64}, 90);
    struct row {
        const char* name;
        transformation map;
        bool nearest;
    };
    // The area figures in the names are the scale to the fourth power: 1.02 gives 1.082 and 1.03
    // gives 1.126, one on each side of the 1.1 limit. The plain squares, 1.040 and 1.061, would
    // both lie below it.
    const row rows[] = {
        // Scale-only or quarter-turn maps whose area factor is at most 1.1.
        {"half scale", transformation(0.5f, 0.5f, 0, 0, 0, false, false), true},
        {"quarter turn", about_centre * shift, true},
        {"shift", shift, true},
        {"scale 1.02 (area 1.082)", transformation(1.02f, 1.02f, 0.3f, 0.3f, 0, false, false), true},
        {"perspective, unit scale", transformation(transformation::matrix_t{1, 0, 0.5f, 0, 1, 0.5f, 1e-4f, 0, 1}),
         true},
        // Enlarging past the factor, or turning by other angles.
        {"scale 1.03 (area 1.126)", transformation(1.03f, 1.03f, 0.3f, 0.3f, 0, false, false), false},
        {"scale 2", transformation(2, 2, 0, 0, 0, false, false), false},
        {"quarter turn, scale 1.09", transformation(rect{0, 0, 64, 64}, rect{-3, -3, 70, 70}, 90) * shift, false},
        {"45 degrees", transformation(1, 1, -32, -32, 45, false, false) * transformation(1, 1, 32, 32, 0, false, false),
         false},
        {"perspective, scale 2", transformation(transformation::matrix_t{2, 0, 0.5f, 0, 2, 0.5f, 1e-4f, 0, 1}), false},
    };
    for (const auto& r : rows) {
        // Zero is one of the two source levels, so parts of the destination that a map leaves
        // uncovered, such as those beyond the 32 x 32 result of the half scale, are not mistaken
        // for blended pixels.
        cv::Mat dst(64, 64, CV_8UC1, cv::Scalar(0));
        zyk::warp_image(src, dst, r.map);
        const auto values = values_inside(dst, 2);
        const bool blended = std::any_of(values.begin(), values.end(), [](int v) { return v != 0 && v != 200; });
        EXPECT_EQ(blended, !r.nearest) << r.name << ": " << ::testing::PrintToString(values);
    }
}

// Every destination pixel whose centre comes from well inside a source pixel
// holds that pixel's value (nearest-neighbour maps). The margin covers the
// half-pixel shift of perspective maps, which is exact only where W is 1.
void expect_pixels_follow(const cv::Mat& src, const cv::Mat& dst, const transformation& t)
{
    const auto back = t.inverse();
    int checked = 0;
    for (int y = 0; y < dst.rows; ++y) {
        for (int x = 0; x < dst.cols; ++x) {
            // Pixel centres lie at +0.5. For the shift by (3, 2), destination pixel (10, 10) has
            // its centre at (10.5, 10.5), which comes from (7.5, 8.5), the middle of source pixel
            // (7, 8).
            const auto p = back.transform_point({x + 0.5f, y + 0.5f});
            const float fx = p.x - std::floor(p.x);
            const float fy = p.y - std::floor(p.y);
            // Positions within 0.2 of a source pixel's border are skipped, since a small deviation
            // there could pick the neighbour. The bounds test also keeps the lookup below inside
            // src.
            if (p.x < 0 || p.y < 0 || p.x >= src.cols || p.y >= src.rows || fx < 0.2f || fx > 0.8f || fy < 0.2f
                || fy > 0.8f) {
                continue;
            }
            const auto sx = static_cast<int>(std::floor(p.x));
            const auto sy = static_cast<int>(std::floor(p.y));
            ASSERT_EQ(dst.at<cv::Vec3b>(y, x), src.at<cv::Vec3b>(sy, sx)) << x << "," << y;
            ++checked;
        }
    }
    // Keeps the check from passing with next to nothing compared, for instance if the inverse sent
    // the centres outside src.
    EXPECT_GT(checked, 100);
}

// Stores column and row in the first two channels, so a mismatch tells which pixel was sampled.
// The byte casts keep positions unique only up to 256 in each direction.
cv::Mat numbered(int width, int height)
{
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 77);
        }
    }
    return m;
}

TEST(warp, pixels_land_where_the_transformation_maps_them)
{
    const cv::Mat src = numbered(40, 30);
    const transformation cases[] = {
        transformation(1, 1, 3, 2, 0, false, false),
        transformation(rect{0, 0, 40, 30}, rect{0, 0, 30, 40}, 90),
        transformation(rect{0, 0, 40, 30}, rect{0, 0, 40, 30}, 0, true, true),
        transformation(0.8f, 0.8f, 4, 1, 0, false, false),
        transformation(transformation::matrix_t{1, 0, 0, 0, 1, 0, 0.002f, 0.001f, 1}), // perspective
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(::testing::PrintToString(t.get_matrix()));
        // The third source channel is 77 throughout, so a pixel left at (1, 2, 3) cannot match by
        // chance.
        cv::Mat dst(40, 40, CV_8UC3, cv::Scalar(1, 2, 3));
        zyk::warp_image(src, dst, t);
        expect_pixels_follow(src, dst, t);
    }
}

TEST(warp, destination_outside_the_picture_is_left_alone)
{
    const cv::Mat src(10, 10, CV_8UC3, cv::Scalar(50, 60, 70));
    cv::Mat dst(10, 20, CV_8UC3, cv::Scalar(1, 2, 3));
    // The shift by 5 puts the ten source columns on destination columns 5 to 14. The checks look
    // at the last covered and the first uncovered pixel on each side.
    zyk::warp_image(src, dst, transformation(1, 1, 5, 0, 0, false, false));
    EXPECT_EQ(dst.at<cv::Vec3b>(4, 4), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(dst.at<cv::Vec3b>(4, 5), cv::Vec3b(50, 60, 70));
    EXPECT_EQ(dst.at<cv::Vec3b>(4, 14), cv::Vec3b(50, 60, 70));
    EXPECT_EQ(dst.at<cv::Vec3b>(4, 15), cv::Vec3b(1, 2, 3));

    std::vector<std::uint8_t> raw(10 * 20 * 3, 9);
    zyk::warp_image(src.data, 10, 10, raw.data(), 20, 10, 3, transformation(1, 1, 5, 0, 0, false, false));
    EXPECT_EQ(raw[0], 9);
    EXPECT_EQ(raw[5 * 3], 50);
}

// With the border replicated the destination past the picture takes the
// picture's nearest edge pixel, the identity included.
TEST(warp, a_replicated_border_repeats_the_edge)
{
    // Columns 0..9 worth 10 x column, on every row.
    cv::Mat src(10, 10, CV_8UC1);
    for (int x = 0; x < 10; ++x) {
        src.col(x).setTo(10 * x);
    }
    cv::Mat dst(10, 20, CV_8UC1, cv::Scalar(1));
    zyk::warp_image(src, dst, transformation(1, 1, 5, 0, 0, false, false), zyk::warp_border::replicate);
    // Destination column x reads source column x - 5, clamped to 0..9: column 0 gives -5 and so 0,
    // column 7 gives 2 and so 20, column 19 gives 14 and so column 9 with 90.
    EXPECT_EQ(dst.at<std::uint8_t>(4, 0), 0);
    EXPECT_EQ(dst.at<std::uint8_t>(4, 7), 20);
    EXPECT_EQ(dst.at<std::uint8_t>(4, 19), 90);

    cv::Mat same(12, 12, CV_8UC1, cv::Scalar(1));
    zyk::warp_image(src, same, transformation(), zyk::warp_border::replicate);
    // Row 11 falls back to row 9, and column 11 to column 9; a copy of just the overlap would
    // leave both pixels at 1.
    EXPECT_EQ(same.at<std::uint8_t>(11, 3), 30);
    EXPECT_EQ(same.at<std::uint8_t>(2, 11), 90);
}

TEST(warp, fill_outside_rect)
{
    constexpr int width = 8, height = 7, channels = 2;
    // There are 112 bytes, so the values 0 to 111 are all different and a copy from the wrong
    // pixel or channel shows. The 0xAB used below is not among them.
    std::vector<std::uint8_t> original(width * height * channels);
    for (std::size_t i = 0; i < original.size(); ++i) {
        original[i] = static_cast<std::uint8_t>(i);
    }
    auto at = [&](const std::vector<std::uint8_t>& b, int x, int y, int c) {
        return b[static_cast<std::size_t>((y * width + x) * channels + c)];
    };

    // The whole buffer changes nothing.
    auto bytes = original;
    zyk::fill_outside_rect(bytes.data(), width, height, channels, rect{0, 0, width, height}, 0, true);
    EXPECT_EQ(bytes, original);

    // A two-pixel margin, replicated: corner blocks repeat the corner pixels,
    // sides repeat the edge rows and columns.
    const rect valid{2, 2, width - 4, height - 4};
    bytes = original;
    zyk::fill_outside_rect(bytes.data(), width, height, channels, valid, 0, true);
    // These edges are inclusive, as std::clamp needs: columns 2 to 5 and rows 2 to 4. Pixel (7, 0)
    // must therefore repeat (5, 2).
    const int left = valid.x, right = valid.x + valid.width - 1, top = valid.y, bottom = valid.y + valid.height - 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sx = std::clamp(x, left, right);
            const int sy = std::clamp(y, top, bottom);
            for (int c = 0; c < channels; ++c) {
                EXPECT_EQ(at(bytes, x, y, c), at(original, sx, sy, c)) << x << "," << y;
            }
        }
    }

    // With a value: only the outside changes.
    bytes = original;
    zyk::fill_outside_rect(bytes.data(), width, height, channels, rect{1, 3, 5, 2}, 0xAB, false);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inside = x >= 1 && x < 6 && y >= 3 && y < 5;
            for (int c = 0; c < channels; ++c) {
                EXPECT_EQ(at(bytes, x, y, c), inside ? at(original, x, y, c) : 0xAB) << x << "," << y;
            }
        }
    }

    // A rectangle reaching outside the buffer is refused before anything is written.
    bytes = original;
    // The rectangle ends at 4 + 5 = 9, past the width of 8. rfind from position 0 returns 0 only
    // when the message begins with the expected text, so what follows is not compared.
    EXPECT_EQ(without_line(message_of<std::logic_error>([&] {
        zyk::fill_outside_rect(bytes.data(), width, height, channels, rect{4, 0, 5, 7}, 0, false);
    })).rfind(located(source, "valid.x >= 0"), 0),
        0u);
    // An empty rectangle has no edge pixels to repeat, so it must be refused too.
    EXPECT_THROW(zyk::fill_outside_rect(bytes.data(), width, height, channels, rect{2, 2, 0, 3}, 0, true),
        std::logic_error);
    EXPECT_EQ(bytes, original);
}

} // namespace
