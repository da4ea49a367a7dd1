// Lip contour curves on synthetic masks and point lists.

#include <zyk/recognizer/internal/algorithms/lip_curves.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace zyk::algorithms::lips {
namespace {

// Checks the lip curve fitter from both ends: whole masks go through find_lip_curves, and
// hand-sized point lists go through the free functions that split, resample, align, extend,
// smooth, convolve and symmetrise curves. Expected values come from the geometry drawn here, so
// moving an ellipse or a point means reworking the numbers that follow from it. Image coordinates
// apply, with y growing downwards, so an upper curve has the smaller y. The path below is what the
// located-throw checks expect as the origin of an error.
constexpr const char* source = "libs/recognizer/zyk/recognizer/internal/algorithms/lip_curves";

// A mask of 240 x 120 with lips round (120, 60), and optionally an opening
// and a stray blob above or below them.
cv::Mat lips_mask(bool open, int blob_y = -1)
{
    cv::Mat mask = cv::Mat::zeros(120, 240, CV_8UC1);
    // The half axes of 90 and 35 put the lips on x 30 to 210 and y 25 to 95.
    cv::ellipse(mask, cv::Point(120, 60), cv::Size(90, 35), 0.0, 0.0, 360.0, cv::Scalar(255), cv::FILLED);
    if (open) {
        cv::ellipse(mask, cv::Point(120, 60), cv::Size(60, 12), 0.0, 0.0, 360.0, cv::Scalar(0), cv::FILLED);
    }
    if (blob_y >= 0) {
        // The blob spans x 15 to 25, left of the lips' edge at x 30, so it stays a separate
        // contour at whatever height it is drawn.
        cv::circle(mask, cv::Point(20, blob_y), 5, cv::Scalar(255), cv::FILLED);
    }
    return mask;
}

// The y of the curve at the point nearest to x.
float y_at(const curve& c, float x)
{
    // Takes an existing point without interpolating, the first one on a tie; the curve must not be
    // empty.
    const cv::Point2f* best = &c.front();
    for (const cv::Point2f& p : c) {
        if (std::abs(p.x - x) < std::abs(best->x - x)) {
            best = &p;
        }
    }
    return best->y;
}

TEST(lip_curves, a_convex_blob_puts_both_inner_curves_on_the_middle_line)
{
    lip_curve_fitter fitter;
    cv::Mat mask = lips_mask(false);
    lip_curves curves;
    ASSERT_TRUE(fitter.find_lip_curves(mask, curves));
    for (const curve* c : {&curves.top_outer, &curves.bottom_outer, &curves.top_inner, &curves.bottom_inner}) {
        ASSERT_EQ(c->size(), 201U);
        EXPECT_LT(c->front().x, c->back().x);
    }
    EXPECT_EQ(curves.top_inner, curves.bottom_inner);
    for (const float x : {80.0f, 120.0f, 160.0f}) {
        // The middle line lies halfway between the outer edges: (25 + 95) / 2 = 60. At x = 80 the
        // top edge is at about 60 - 35 x 0.896 = 28.6, well clear of the bound of 50 below.
        EXPECT_NEAR(y_at(curves.top_inner, x), 60.0f, 1.5f) << x;
        EXPECT_LT(y_at(curves.top_outer, x), 50.0f) << x;
        EXPECT_GT(y_at(curves.bottom_outer, x), 70.0f) << x;
    }
}

TEST(lip_curves, an_opening_is_found_by_nesting_wherever_stray_blobs_lie)
{
    lip_curve_fitter fitter;
    cv::Mat alone = lips_mask(true);
    lip_curves expected;
    ASSERT_TRUE(fitter.find_lip_curves(alone, expected));
    // The opening's half height is 12, hence 60 - 12 = 48 here and 60 + 12 = 72 for the lower
    // curve.
    EXPECT_NEAR(y_at(expected.top_inner, 120.0f), 48.0f, 2.0f);
    EXPECT_NEAR(y_at(expected.bottom_inner, 120.0f), 72.0f, 2.0f);
    EXPECT_LT(y_at(expected.top_outer, 120.0f), y_at(expected.top_inner, 120.0f));
    EXPECT_GT(y_at(expected.bottom_outer, 120.0f), y_at(expected.bottom_inner, 120.0f));
    for (const int blob_y : {8, 110}) {
        cv::Mat mask = lips_mask(true, blob_y);
        lip_curves curves;
        ASSERT_TRUE(fitter.find_lip_curves(mask, curves)) << blob_y;
        // Exact equality is meant: a stray blob may not shift even one coordinate from the fit
        // without it.
        EXPECT_EQ(curves.top_inner, expected.top_inner) << blob_y;
        EXPECT_EQ(curves.bottom_outer, expected.bottom_outer) << blob_y;
    }
}

TEST(lip_curves, masks_without_a_usable_outline_fail)
{
    lip_curve_fitter fitter;
    // Taking the Mat by value lets a zeros expression convert to a named Mat, and each call starts
    // with fresh curves.
    const auto fits = [&](cv::Mat mask) {
        lip_curves curves;
        return fitter.find_lip_curves(mask, curves);
    };
    EXPECT_FALSE(fits(cv::Mat::zeros(40, 40, CV_8UC1))) << "no contour";
    cv::Mat faint(40, 40, CV_8UC1, cv::Scalar(127));
    EXPECT_FALSE(fits(faint)) << "127 is not lips";
    cv::Mat dot = cv::Mat::zeros(40, 40, CV_8UC1);
    dot.at<std::uint8_t>(20, 20) = 255;
    EXPECT_FALSE(fits(dot)) << "a single pixel: its halves have no length";
    cv::Mat line = cv::Mat::zeros(40, 40, CV_8UC1);
    cv::line(line, cv::Point(20, 5), cv::Point(20, 35), cv::Scalar(255));
    EXPECT_FALSE(fits(line)) << "a vertical line: both corners have one x";
}

TEST(lip_curves, points_that_all_coincide_have_no_halves)
{
    EXPECT_TRUE(split_contour({{4, 4}, {4, 4}, {4, 4}}).first.empty());
    EXPECT_FALSE(has_length({{1.0f, 2.0f}, {1.0f, 2.0f}}));
    EXPECT_TRUE(has_length({{1.0f, 2.0f}, {1.0f, 2.5f}}));
    // The total length is zero here, so the parameters must come out as zeros and not as the
    // result of 0 / 0.
    EXPECT_EQ(arc_length_params({{1.0f, 2.0f}, {1.0f, 2.0f}}), (std::vector<float>{0.0f, 0.0f}));
}

TEST(lip_curves, a_walk_longer_than_twice_the_contour_fails)
{
    // The right corner's points reach the left corner's only point, which
    // loses its label: the walk never finds the left corner.
    const auto [upper, lower] = split_contour({{0, 20}, {10, 0}, {10, 40}});
    EXPECT_TRUE(upper.empty());
    EXPECT_TRUE(lower.empty());
}

TEST(lip_curves, a_contour_splits_at_its_corners_into_upper_and_lower_halves)
{
    // A diamond traced from the left corner: up to the top, right, bottom.
    const auto [upper, lower] = split_contour({{0, 10}, {10, 0}, {20, 10}, {10, 20}});
    EXPECT_EQ(upper, (curve{{0, 10}, {10, 0}, {20, 10}}));
    // Both halves run from left to right and share the two corners, so the lower one is the
    // reverse of the traced order.
    EXPECT_EQ(lower, (curve{{0, 10}, {10, 20}, {20, 10}}));
}

TEST(lip_curves, short_halves_are_resampled_to_30_and_made_symmetric)
{
    lip_curve_fitter fitter;
    curve half;
    // 29 points is one short of the 30 from which a half is left alone.
    for (int i = 0; i < 29; ++i) {
        // Steeper on the left than on the right.
        const float x = static_cast<float>(i);
        half.emplace_back(x, 0.02f * (x - 28.0f) * (x - 28.0f) - 0.5f * x);
    }
    const curve prepared = fitter.prepared_half(half);
    ASSERT_EQ(prepared.size(), 30U);
    EXPECT_NEAR(cv::norm(prepared.front() - half.front()), 0.0, 1e-5);
    // Symmetric about the chord's middle: the distance from the chord at
    // either end matches.
    const cv::Point2f chord = prepared.back() - prepared.front();
    // The cross product over the chord's length is a signed distance, so points on opposite sides
    // of the chord do not pass as symmetric.
    const auto off_chord = [&](const cv::Point2f& p) {
        const cv::Point2f v = p - prepared.front();
        return (v.x * chord.y - v.y * chord.x) / std::sqrt(chord.dot(chord));
    };
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_NEAR(off_chord(prepared[i]), off_chord(prepared[29 - i]), 0.05f) << i;
    }
    // The 30th point switches off both steps: the half comes back neither resampled nor
    // symmetrised.
    half.emplace_back(29.0f, 3.0f);
    EXPECT_EQ(fitter.prepared_half(half), half) << "30 points are used as found";
}

TEST(lip_curves, resampling_walks_the_curve_by_its_length)
{
    const curve bent{{0, 0}, {3, 0}, {3, 1}};
    EXPECT_EQ(arc_length_params(bent), (std::vector<float>{0.0f, 0.75f, 1.0f}));
    // The curve is 3 + 1 = 4 long, so 0.5 is 2 along it, at (2, 0), and 0.875 is 3.5 along it, at
    // (3, 0.5). A parameter past 1 gives (0, 0), not the last point.
    const curve q = resample_curve(bent, {0.0f, 0.5f, 0.875f, 1.0f, 1.5f});
    EXPECT_EQ(q, (curve{{0, 0}, {2, 0}, {3, 0.5f}, {3, 1}, {0, 0}}));
    // Repeated points add no length and divide by nothing.
    const curve repeated = resample_curve({{1, 1}, {1, 1}, {3, 1}}, {0.0f, 0.5f});
    EXPECT_EQ(repeated, (curve{{1, 1}, {2, 1}}));
    // The target is sampled at the parameters of bent, 0, 0.75 and 1: on a length of 4 the middle
    // one falls at x = 3.
    EXPECT_EQ(align_curve(bent, {{0, 10}, {4, 10}}), (curve{{0, 10}, {3, 10}, {4, 10}}));
}

TEST(lip_curves, ramps_shorter_than_one_point_are_not_added)
{
    curve inner;
    for (int i = 0; i <= 10; ++i) {
        inner.emplace_back(10.0f + static_cast<float>(i), 5.0f);
    }
    // 11 points over 10 pixels: 0.4 pixels hold 0.44 of a point.
    EXPECT_EQ(extend_to_corners(inner, {9.6f, 5.0f}, {30.0f, 5.0f}), inner);
    // One short side is enough to leave the curve alone: the left gap of 10 pixels would hold 11
    // points, yet nothing is added there either.
    EXPECT_EQ(extend_to_corners(inner, {0.0f, 5.0f}, {20.4f, 5.0f}), inner);
    // 10 pixels on either side hold 11 points: 10 of each ramp are added.
    const curve extended = extend_to_corners(inner, {0.0f, 0.0f}, {30.0f, 0.0f});
    ASSERT_EQ(extended.size(), 31U);
    // The ramp from the corner to the curve is cut into 11 steps, and the corner itself is not
    // among the added points, so the first lies 1/11 of the way: x = 10/11, y = 5/11.
    EXPECT_NEAR(extended.front().x, 10.0f / 11.0f, 1e-5f);
    EXPECT_NEAR(extended.front().y, 5.0f / 11.0f, 1e-5f);
    EXPECT_EQ(extended[10], inner.front());
    EXPECT_NEAR(extended.back().x, 20.0f + 100.0f / 11.0f, 1e-4f);
}

TEST(lip_curves, smoothing_with_half_width_1_changes_nothing)
{
    curve c;
    for (int i = 0; i < 12; ++i) {
        // The y values jump 0, 2, 4, 1, 3 and repeat, so averaging neighbours shows.
        c.emplace_back(static_cast<float>(i), static_cast<float>((i * 7) % 5));
    }
    EXPECT_EQ(smooth_curve(c, 1), c);
    // Wider kernels change only the inside.
    const curve smoothed = smooth_curve(c, 3);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(smoothed[i], c[i]);
    }
    EXPECT_NE(smoothed[5], c[5]);
    for (std::size_t i = 9; i < 12; ++i) {
        EXPECT_EQ(smoothed[i], c[i]);
    }
}

TEST(lip_curves, convolution_keeps_all_or_the_middle_and_refuses_other_types)
{
    const curve c{{1, 0}, {2, 0}, {3, 0}};
    EXPECT_EQ(convolve_points(c, {1.0f, 1.0f}, full_convolution), (curve{{1, 0}, {3, 0}, {5, 0}, {3, 0}}));
    // The full result would have x values 0, 1, 3, 5, 3; the middle three, as many as the curve
    // has points, are kept.
    EXPECT_EQ(convolve_points(c, {0.0f, 1.0f, 1.0f}, same_convolution), (curve{{1, 0}, {3, 0}, {5, 0}}));
    EXPECT_LOCATED_THROW(static_cast<void>(convolve_points(c, {1.0f}, 2)), std::runtime_error, source,
        "Unsupported convolution type");
    // Four weights against three points break the precondition, which is a logic_error, unlike the
    // unknown type above.
    EXPECT_LOCATED_THROW(static_cast<void>(convolve_points(c, {1.0f, 1.0f, 1.0f, 1.0f}, same_convolution)),
        std::logic_error, source, "a.size() >= v.size()");
}

TEST(lip_curves, symmetrising_mirrors_the_distance_from_the_chord)
{
    const curve lopsided{{0, 0}, {1, -4}, {4, -2}, {8, 0}};
    const curve s = symmetrize_curve(lopsided);
    ASSERT_EQ(s.size(), 4U);
    EXPECT_EQ(s.front(), lopsided.front());
    EXPECT_EQ(s.back(), lopsided.back());
    // Each point keeps its place along the chord.
    for (std::size_t i = 0; i < 4; ++i) {
        // The chord lies along the x axis, so a point's place along it is simply its x.
        EXPECT_NEAR(s[i].x, lopsided[i].x, 1e-5f) << i;
    }
    const curve straight{{0, 0}, {2, 0}, {5, 0}};
    // Points on the chord have no distance to mirror and must come back exactly.
    EXPECT_EQ(symmetrize_curve(straight), straight);
}

} // namespace
} // namespace zyk::algorithms::lips
