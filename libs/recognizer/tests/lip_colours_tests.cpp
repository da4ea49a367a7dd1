// The lips mask's edges settled by the picture's colours: a mouth drawn
// by hand (skin, an upper lip, teeth, a lower lip) under a mask drawn two
// rows too high, as the lips network draws a thin upper lip.

#include <zyk/recognizer/internal/algorithms/lip_colours.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>

namespace zyk::algorithms::lips {

namespace {

const cv::Vec3b skin{225, 170, 140};
const cv::Vec3b lip{190, 90, 100};
const cv::Vec3b tooth{240, 235, 220};
const cv::Vec3b dark{60, 25, 30};

// Rows of the mouth, columns 30 to 97 of a 128 x 128 picture: the upper lip
// rows 50 to 55, the teeth 56 to 63 (a dark gap at column 64), the lower
// lip 64 to 73, the lips meeting in four columns at either corner, skin
// round them.
constexpr int left = 30;
constexpr int right = 98;

cv::Mat mouth_picture()
{
    cv::Mat rgb(128, 128, CV_8UC3, skin);
    rgb(cv::Rect(left, 50, right - left, 6)).setTo(lip);
    rgb(cv::Rect(left, 56, right - left, 8)).setTo(tooth);
    rgb(cv::Rect(64, 56, 2, 8)).setTo(dark);
    rgb(cv::Rect(left, 64, right - left, 10)).setTo(lip);
    rgb(cv::Rect(left, 50, 4, 24)).setTo(lip);
    rgb(cv::Rect(right - 4, 50, 4, 24)).setTo(lip);
    // A little noise, as a camera gives.
    cv::Mat noise(rgb.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
    cv::Mat noisy;
    cv::add(rgb, noise, noisy, cv::noArray(), CV_8UC3);
    return noisy;
}

// The network's mask: the upper lip drawn over rows 48 to 53 (two rows of
// skin, and its lowest two rows left to the opening), the lower lip and the
// corners where they are.
cv::Mat drawn_too_high()
{
    cv::Mat mask(128, 128, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(left, 48, right - left, 6)).setTo(255);
    mask(cv::Rect(left, 64, right - left, 10)).setTo(255);
    mask(cv::Rect(left, 48, 4, 26)).setTo(255);
    mask(cv::Rect(right - 4, 48, 4, 26)).setTo(255);
    return mask;
}

double mean_of(const cv::Mat& mask, int first_row, int rows)
{
    return cv::mean(mask(cv::Rect(left + 6, first_row, right - left - 12, rows)))[0];
}

TEST(lip_colours, the_upper_lip_is_drawn_where_its_colour_is)
{
    cv::setRNGSeed(7);
    const cv::Mat rgb = mouth_picture();
    cv::Mat mask = drawn_too_high();
    refine_by_colour(rgb, mask);
    EXPECT_GT(mean_of(mask, 54, 2), 200.0) << "the upper lip's lowest rows";
    EXPECT_GT(mean_of(mask, 50, 4), 200.0) << "the rest of the upper lip";
    EXPECT_LT(mean_of(mask, 48, 2), 20.0) << "the skin above it";
    EXPECT_LT(mean_of(mask, 56, 8), 20.0) << "the teeth";
    EXPECT_GT(mean_of(mask, 64, 10), 240.0) << "the lower lip";
    // Skin the network left undrawn stays undrawn, near the lips or far.
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(0, 0, 128, 48))), 0);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(0, 74, 128, 54))), 0);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(0, 0, left, 128))), 0);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(right, 0, 128 - right, 128))), 0);
}

TEST(lip_colours, a_highlight_on_a_lip_stays_lip)
{
    cv::setRNGSeed(7);
    cv::Mat rgb = mouth_picture();
    // A shine on the lower lip as bright as the teeth, away from them.
    rgb(cv::Rect(60, 69, 3, 2)).setTo(tooth);
    cv::Mat mask = drawn_too_high();
    refine_by_colour(rgb, mask);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(60, 69, 3, 2)) < 128), 0);
}

TEST(lip_colours, a_mask_it_cannot_read_is_left_alone)
{
    const cv::Mat rgb = mouth_picture();
    struct row {
        const char* what;
        cv::Mat mask;
        cv::Mat picture;
    };
    const row rows[] = {
        {"no lips", cv::Mat(128, 128, CV_8UC1, cv::Scalar(100)), rgb},
        {"another size", drawn_too_high()(cv::Rect(0, 0, 100, 128)).clone(), rgb},
        {"another type", cv::Mat(128, 128, CV_32FC1, cv::Scalar(1.0f)), rgb},
        {"a grey picture", drawn_too_high(), cv::Mat(128, 128, CV_8UC1, cv::Scalar(90))},
    };
    for (const row& r : rows) {
        cv::Mat mask = r.mask.clone();
        refine_by_colour(r.picture, mask);
        cv::Mat difference;
        cv::compare(mask, r.mask, difference, cv::CMP_NE);
        EXPECT_EQ(cv::countNonZero(difference.reshape(1)), 0) << r.what;
    }
}

} // namespace
} // namespace zyk::algorithms::lips
