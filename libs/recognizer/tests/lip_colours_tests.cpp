// The lips mask settled by the picture's colours: mouths drawn by hand
// (skin, an upper lip, teeth, the dark inside of a mouth, a lower lip, a
// moustache) under masks drawn off them as the lips network draws them: a
// thin upper lip two rows too high, the inner contours over the teeth of
// an open mouth, the outer one over a moustache.

#include <zyk/recognizer/internal/algorithms/lip_colours.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <utility>

namespace zyk::algorithms::lips {

namespace {

const cv::Vec3b skin{225, 170, 140};
const cv::Vec3b lip{190, 90, 100};
const cv::Vec3b tooth{240, 235, 220};
const cv::Vec3b dark{60, 25, 30};

// A drawn picture with a little noise, as a camera gives.
cv::Mat with_noise(const cv::Mat& rgb)
{
    cv::Mat noise(rgb.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
    cv::Mat noisy;
    cv::add(rgb, noise, noisy, cv::noArray(), CV_8UC3);
    return noisy;
}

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
    return with_noise(rgb);
}

// A mask drawn as the lips network draws a ring over columns 30 to 97: the
// upper lip `upper` rows from row `top`, the lower lip `lower` rows down to
// row `bottom` (not included), the corners `corners` columns wide between.
cv::Mat ring_mask(int top, int upper, int bottom, int lower, int corners)
{
    cv::Mat mask(128, 128, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(left, top, right - left, upper)).setTo(255);
    mask(cv::Rect(left, bottom - lower, right - left, lower)).setTo(255);
    mask(cv::Rect(left, top, corners, bottom - top)).setTo(255);
    mask(cv::Rect(right - corners, top, corners, bottom - top)).setTo(255);
    return mask;
}

// The network's mask: the upper lip drawn over rows 48 to 53 (two rows of
// skin, and its lowest two rows left to the opening), the lower lip and the
// corners where they are.
cv::Mat drawn_too_high()
{
    return ring_mask(48, 6, 74, 10, 4);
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

// The mask drawn too high, refined over the mouth with a patch of `colour`.
cv::Mat refined_with_patch(const cv::Rect& patch, const cv::Vec3b& colour)
{
    cv::setRNGSeed(7);
    cv::Mat rgb = mouth_picture();
    rgb(patch).setTo(colour);
    cv::Mat mask = drawn_too_high();
    refine_by_colour(rgb, mask);
    return mask;
}

TEST(lip_colours, a_highlight_on_a_lip_stays_lip)
{
    // A shine on the lower lip as bright as the teeth, away from them.
    const cv::Mat mask = refined_with_patch(cv::Rect(60, 69, 3, 2), tooth);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(60, 69, 3, 2)) < 128), 0);
}

// An open mouth, columns 30 to 97: the upper lip rows 40 to 47, the upper
// teeth 48 to 55 (gaps between them at columns 45, 60, 75), the dark inside
// 56 to 67, the lower teeth 68 to 71, the lower lip 72 to 81, the lips
// meeting in four columns at either corner, skin round them.
cv::Mat open_mouth_picture()
{
    cv::Mat rgb(128, 128, CV_8UC3, skin);
    rgb(cv::Rect(left, 40, right - left, 8)).setTo(lip);
    rgb(cv::Rect(left, 48, right - left, 8)).setTo(tooth);
    for (const int gap : {45, 60, 75}) {
        rgb(cv::Rect(gap, 48, 1, 8)).setTo(cv::Vec3b(200, 170, 160));
    }
    rgb(cv::Rect(left, 56, right - left, 12)).setTo(dark);
    rgb(cv::Rect(left, 68, right - left, 4)).setTo(tooth);
    rgb(cv::Rect(left, 72, right - left, 10)).setTo(lip);
    rgb(cv::Rect(left, 40, 4, 42)).setTo(lip);
    rgb(cv::Rect(right - 4, 40, 4, 42)).setTo(lip);
    return with_noise(rgb);
}

// The network's mask on it: the upper lip drawn three rows into the teeth,
// the lower lip over the lower teeth, each corner four columns into the
// side teeth and the inside.
cv::Mat drawn_over_the_teeth()
{
    return ring_mask(40, 11, 82, 14, 8);
}

// Whether the undrawn pixel `inner` is enclosed by the drawn ones: not
// joined to the picture's corner by undrawn pixels.
bool enclosed(const cv::Mat& mask, cv::Point inner)
{
    cv::Mat labels;
    cv::connectedComponents(mask < 128, labels, 4, CV_32S);
    return labels.at<std::int32_t>(inner) != labels.at<std::int32_t>(0, 0);
}

TEST(lip_colours, the_teeth_and_the_inside_of_an_open_mouth_are_left_alone)
{
    cv::setRNGSeed(7);
    const cv::Mat rgb = open_mouth_picture();
    cv::Mat mask = drawn_over_the_teeth();
    refine_by_colour(rgb, mask);
    const auto mean_in = [&](const cv::Rect& r) { return cv::mean(mask(r))[0]; };
    EXPECT_LT(mean_in(cv::Rect(left + 4, 48, right - left - 8, 8)), 20.0) << "the upper teeth, the side ones too";
    EXPECT_LT(mean_in(cv::Rect(left + 4, 56, right - left - 8, 12)), 20.0) << "the inside";
    EXPECT_LT(mean_in(cv::Rect(left + 4, 68, right - left - 8, 4)), 20.0) << "the lower teeth";
    EXPECT_GT(mean_in(cv::Rect(left + 4, 40, right - left - 8, 8)), 240.0) << "the upper lip";
    EXPECT_GT(mean_in(cv::Rect(left + 4, 72, right - left - 8, 10)), 240.0) << "the lower lip";
    EXPECT_GT(mean_in(cv::Rect(left, 40, 4, 42)), 240.0) << "a corner";
}

TEST(lip_colours, a_lip_coloured_gap_between_teeth_draws_no_spike)
{
    // Between the teeth, a gap as dark pink as the lips, a column wide.
    const cv::Mat mask = refined_with_patch(cv::Rect(50, 56, 1, 8), lip);
    EXPECT_GT(mean_of(mask, 54, 2), 200.0) << "the upper lip's lowest rows";
    EXPECT_LT(cv::mean(mask(cv::Rect(50, 57, 1, 7)))[0], 64.0) << "the gap";
}

TEST(lip_colours, a_moustache_above_the_lip_is_left_alone)
{
    cv::setRNGSeed(7);
    cv::Mat rgb = mouth_picture();
    // Dark hair over the eight rows above the upper lip, drawn over by the
    // mask's upper edge.
    cv::Mat hair(8, right - left + 8, CV_8UC3);
    cv::randu(hair, cv::Scalar(40, 28, 20), cv::Scalar(90, 65, 50));
    hair.copyTo(rgb(cv::Rect(left - 4, 42, right - left + 8, 8)));
    cv::Mat mask = drawn_too_high();
    mask(cv::Rect(left, 45, right - left, 3)).setTo(255);
    refine_by_colour(rgb, mask);
    EXPECT_LT(cv::mean(mask(cv::Rect(left, 42, right - left, 8)))[0], 20.0) << "the moustache";
    EXPECT_GT(mean_of(mask, 50, 6), 200.0) << "the upper lip";
    EXPECT_GT(mean_of(mask, 64, 10), 240.0) << "the lower lip";
}

TEST(lip_colours, the_lips_keep_the_opening_closed)
{
    cv::setRNGSeed(7);
    cv::Mat rgb = open_mouth_picture();
    // The left corner in deep shadow, as dark as the inside of the mouth.
    rgb(cv::Rect(left, 40, 8, 42)).setTo(dark);
    cv::Mat mask = drawn_over_the_teeth();
    ASSERT_TRUE(enclosed(mask, {64, 60}));
    refine_by_colour(rgb, mask);
    EXPECT_TRUE(enclosed(mask, {64, 60}));
    EXPECT_LT(cv::mean(mask(cv::Rect(left + 8, 56, right - left - 16, 12)))[0], 20.0) << "the inside";
}

// Lips that meet, the network's ring leaving six rows between them
// undrawn (rows 56 to 61, as it does on dark closed lips): where those rows
// are the lips' own colour a shade darker, as where dark lips meet, they
// are lips; where they are the far darker inside of a mouth parted a little
// with no teeth showing, they stay an opening.
TEST(lip_colours, dark_lips_taken_for_an_open_mouth_are_lips_and_a_parted_mouth_stays_open)
{
    const cv::Vec3b purple{92, 38, 82};
    struct row {
        const char* what;
        cv::Vec3b between;
        bool lips;
    };
    const row rows[] = {
        {"dark purple lips meeting", {70, 28, 62}, true},
        {"a dark mouth parted a little", {22, 8, 10}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        cv::setRNGSeed(7);
        cv::Mat rgb(128, 128, CV_8UC3, skin);
        rgb(cv::Rect(left, 48, right - left, 22)).setTo(purple);
        rgb(cv::Rect(left + 4, 56, right - left - 8, 6)).setTo(r.between);
        rgb = with_noise(rgb);
        cv::Mat mask = ring_mask(48, 8, 70, 8, 4);
        refine_by_colour(rgb, mask);
        const double between = cv::mean(mask(cv::Rect(left + 8, 56, right - left - 16, 6)))[0];
        if (r.lips) {
            EXPECT_GT(between, 240.0);
        } else {
            EXPECT_LT(between, 20.0);
        }
        EXPECT_GT(mean_of(mask, 48, 8), 240.0) << "the upper lip";
        EXPECT_GT(mean_of(mask, 62, 8), 240.0) << "the lower lip";
        EXPECT_LT(cv::mean(mask(cv::Rect(0, 0, 128, 46)))[0], 1.0) << "the skin above";
    }
}

// Dark lips that meet, the network's ring parting them (rows 51 to 66
// undrawn, more than half as many pixels as the ring: as the face mesh
// parts a dark closed mouth in a photograph), or leaving six rows between
// them (the colours alone take that for closed lips, as the test above
// shows): whether the opening is where the lips meet is what the lips
// network's contours say, and the colours' own reading only where they say
// nothing.
TEST(lip_colours, the_lips_networks_contours_say_whether_the_lips_meet)
{
    const cv::Vec3b purple{92, 38, 82};
    const cv::Vec3b meeting{70, 28, 62};
    struct row {
        const char* what;
        int ring_rows; // the ring's rows over each lip
        mouth_state mouth;
        bool lips;
    };
    const row rows[] = {
        {"parted wide, the contours say closed", 3, mouth_state::closed, true},
        {"six rows apart, the contours say open", 8, mouth_state::open, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        cv::setRNGSeed(7);
        cv::Mat rgb(128, 128, CV_8UC3, skin);
        rgb(cv::Rect(left, 48, right - left, 22)).setTo(purple);
        rgb(cv::Rect(left + 4, 56, right - left - 8, 6)).setTo(meeting);
        rgb = with_noise(rgb);
        cv::Mat mask = ring_mask(48, r.ring_rows, 70, r.ring_rows, 4);
        refine_by_colour(rgb, mask, {}, r.mouth);
        const double between = cv::mean(mask(cv::Rect(left + 8, 48 + r.ring_rows, right - left - 16,
                                             22 - 2 * r.ring_rows)))[0];
        if (r.lips) {
            EXPECT_GT(between, 240.0);
        } else {
            EXPECT_LT(between, 64.0);
        }
        EXPECT_GT(mean_of(mask, 48, r.ring_rows), 240.0) << "the upper lip's ring";
        EXPECT_GT(mean_of(mask, 70 - r.ring_rows, r.ring_rows), 240.0) << "the lower lip's ring";
        EXPECT_LT(cv::mean(mask(cv::Rect(0, 0, 128, 46)))[0], 1.0) << "the skin above";
        EXPECT_LT(cv::mean(mask(cv::Rect(0, 72, 128, 56)))[0], 1.0) << "the skin below";
    }
}

// Lips just parted, which the lips network's contours call closed (their
// inner contours meet on a mouth two pixels apart): between the lips only
// what looks like lip is lip. Dark purple lips, the ring parting them as
// the face mesh does (rows 51 to 66 undrawn); where they meet (rows 58 and
// 59) the middle half shows the upper teeth (bright, hardly coloured) or
// the dark inside of the mouth (darker than a lip's shade reaches), which
// stay bare, or a pink highlight on the lower lip, which is lip like the
// rest between the lips.
TEST(lip_colours, between_lips_called_closed_teeth_and_a_dark_inside_stay_bare)
{
    const cv::Vec3b purple{92, 38, 82};
    const cv::Vec3b meeting{70, 28, 62};
    struct row {
        const char* what;
        cv::Vec3b between;
        bool lips;
    };
    const row rows[] = {
        {"the upper teeth", tooth, false},
        {"the dark inside of the mouth", {10, 4, 6}, false},
        {"a pink highlight on the lower lip", {214, 140, 190}, true},
    };
    const cv::Rect strip(left + 17, 58, right - left - 34, 2);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        cv::setRNGSeed(7);
        cv::Mat rgb(128, 128, CV_8UC3, skin);
        rgb(cv::Rect(left, 48, right - left, 22)).setTo(purple);
        rgb(cv::Rect(left + 4, 57, right - left - 8, 4)).setTo(meeting);
        rgb(strip).setTo(r.between);
        rgb = with_noise(rgb);
        cv::Mat mask = ring_mask(48, 3, 70, 3, 4);
        refine_by_colour(rgb, mask, {}, mouth_state::closed);
        const double between = cv::mean(mask(strip))[0];
        if (r.lips) {
            EXPECT_GT(between, 240.0);
        } else {
            EXPECT_LT(between, 20.0);
        }
        // Between the lips, away from the strip.
        EXPECT_GT(mean_of(mask, 51, 6), 240.0) << "the upper lip's lower rows";
        EXPECT_GT(mean_of(mask, 61, 6), 240.0) << "the lower lip's upper rows";
        EXPECT_GT(cv::mean(mask(cv::Rect(left + 4, 57, 12, 4)))[0], 240.0) << "where the lips meet, beside the strip";
        EXPECT_GT(mean_of(mask, 48, 3), 240.0) << "the upper lip's ring";
        EXPECT_GT(mean_of(mask, 67, 3), 240.0) << "the lower lip's ring";
        EXPECT_LT(cv::mean(mask(cv::Rect(0, 0, 128, 46)))[0], 1.0) << "the skin above";
        EXPECT_LT(cv::mean(mask(cv::Rect(0, 72, 128, 56)))[0], 1.0) << "the skin below";
    }
}

// A smile whose ring lies over its teeth (its upper lip drawn three rows
// into them), pale lips, the teeth bright in the middle and at the mouth's
// sides in shade, greyer and hardly brighter than the lips: what lies
// between the lips is judged by its own look whatever the lips network's
// contours say of the mouth, so the teeth under the ring and those in shade
// stay bare, and the lips whole. While the look took only teeth much
// brighter than the lips for teeth, those in shade between lips called
// closed kept the colour (the open mouth's rules: the second woman's smile
// in lips_segmentation_tests).
TEST(lip_colours, the_teeth_under_a_smiles_ring_stay_bare_whatever_the_contours_say)
{
    const cv::Vec3b pale{176, 128, 124};
    const cv::Vec3b in_shade{178, 172, 164};
    const std::pair<const char*, mouth_state> verdicts[] = {
        {"open", mouth_state::open}, {"closed", mouth_state::closed}, {"nothing said", mouth_state::unknown}};
    for (const auto& [what, mouth] : verdicts) {
        SCOPED_TRACE(what);
        cv::setRNGSeed(7);
        cv::Mat rgb(128, 128, CV_8UC3, skin);
        rgb(cv::Rect(left, 50, right - left, 24)).setTo(pale);
        rgb(cv::Rect(left + 4, 56, right - left - 8, 8)).setTo(tooth);
        rgb(cv::Rect(left + 4, 56, 14, 8)).setTo(in_shade);
        rgb(cv::Rect(right - 18, 56, 14, 8)).setTo(in_shade);
        rgb = with_noise(rgb);
        cv::Mat mask = ring_mask(50, 9, 74, 10, 4);
        refine_by_colour(rgb, mask, {}, mouth);
        const auto mean_in = [&](const cv::Rect& r) { return cv::mean(mask(r))[0]; };
        EXPECT_LT(mean_in(cv::Rect(left + 4, 56, right - left - 8, 3)), 20.0) << "the teeth under the ring";
        EXPECT_LT(mean_in(cv::Rect(left + 4, 56, 14, 8)), 20.0) << "the teeth in shade";
        EXPECT_LT(mean_in(cv::Rect(right - 18, 56, 14, 8)), 20.0) << "the teeth in shade";
        EXPECT_GT(mean_of(mask, 50, 6), 240.0) << "the upper lip";
        EXPECT_GT(mean_of(mask, 64, 10), 240.0) << "the lower lip";
        EXPECT_LT(cv::mean(mask(cv::Rect(0, 0, 128, 49)))[0], 1.0) << "the skin above";
        EXPECT_LT(cv::mean(mask(cv::Rect(0, 75, 128, 53)))[0], 1.0) << "the skin below";
    }
}

// Dark lips on an open mouth, the network's ring stopping three rows short
// of the lower lip's outer edge (row 74 its faint edge): where the lower
// lip goes on past it (to row 77), the lips' colours are sure and the mask
// grows over it; the skin past the lip stays bare, as it does where the lip
// ends with the ring.
TEST(lip_colours, dark_lips_are_covered_past_the_rings_faint_edge_and_the_skin_stays_bare)
{
    const cv::Vec3b purple{92, 38, 82};
    for (const int lip_end : {78, 74}) {
        SCOPED_TRACE(lip_end);
        cv::setRNGSeed(7);
        cv::Mat rgb(128, 128, CV_8UC3, skin);
        rgb(cv::Rect(left, 50, right - left, lip_end - 50)).setTo(purple);
        rgb(cv::Rect(left + 4, 56, right - left - 8, 8)).setTo(tooth);
        rgb = with_noise(rgb);
        cv::Mat mask = ring_mask(50, 6, 74, 10, 4);
        mask(cv::Rect(left + 4, 74, right - left - 8, 1)).setTo(60);
        refine_by_colour(rgb, mask);
        EXPECT_GT(mean_of(mask, 64, lip_end - 64), 240.0) << "the lower lip";
        EXPECT_LT(cv::mean(mask(cv::Rect(0, lip_end + 1, 128, 128 - lip_end - 1)))[0], 1.0) << "the skin below";
        EXPECT_GT(mean_of(mask, 50, 6), 240.0) << "the upper lip";
        EXPECT_LT(mean_of(mask, 56, 8), 20.0) << "the teeth";
    }
}

// A dark lip's edge blurred into the teeth (the lower lip's top row, half
// lip, half tooth) and into the skin (the upper lip's top row) is lip: no
// colour model explains such a mix, and dropping it left a ring of the
// lips' own colour round the effect's. The teeth and the skin stay bare.
TEST(lip_colours, a_dark_lips_blurred_edge_is_lip)
{
    const cv::Vec3b purple{92, 38, 82};
    const auto mix = [](const cv::Vec3b& a, const cv::Vec3b& b) {
        return cv::Vec3b(static_cast<std::uint8_t>((a[0] + b[0]) / 2), static_cast<std::uint8_t>((a[1] + b[1]) / 2),
            static_cast<std::uint8_t>((a[2] + b[2]) / 2));
    };
    cv::setRNGSeed(7);
    cv::Mat rgb(128, 128, CV_8UC3, skin);
    rgb(cv::Rect(left, 50, right - left, 24)).setTo(purple);
    rgb(cv::Rect(left + 4, 56, right - left - 8, 8)).setTo(tooth);
    rgb(cv::Rect(left + 4, 64, right - left - 8, 1)).setTo(mix(purple, tooth));
    rgb(cv::Rect(left + 4, 50, right - left - 8, 1)).setTo(mix(purple, skin));
    rgb = with_noise(rgb);
    cv::Mat mask = ring_mask(50, 6, 74, 10, 4);
    refine_by_colour(rgb, mask);
    EXPECT_GT(mean_of(mask, 64, 1), 230.0) << "the lower lip's top row";
    EXPECT_GT(mean_of(mask, 50, 1), 230.0) << "the upper lip's top row";
    EXPECT_GT(mean_of(mask, 65, 9), 240.0) << "the lower lip";
    EXPECT_LT(mean_of(mask, 56, 8), 20.0) << "the teeth";
    EXPECT_LT(cv::mean(mask(cv::Rect(0, 0, 128, 49)))[0], 1.0) << "the skin above";
    EXPECT_LT(cv::mean(mask(cv::Rect(0, 75, 128, 53)))[0], 1.0) << "the skin below";
}

// Deep brown lips on an open mouth whose dark inside is nearly their hue:
// the upper lip's two lowest rows, in shade above the teeth, are lip; the
// inside and the teeth stay bare.
TEST(lip_colours, a_dark_lips_shaded_underside_is_lip_and_not_the_mouths_inside)
{
    const cv::Vec3b brown{96, 54, 48};
    const cv::Vec3b underside{72, 40, 36};
    const cv::Vec3b inside{72, 30, 34};
    cv::setRNGSeed(7);
    cv::Mat rgb(128, 128, CV_8UC3, skin);
    rgb(cv::Rect(left, 40, right - left, 42)).setTo(brown);
    rgb(cv::Rect(left + 4, 46, right - left - 8, 2)).setTo(underside);
    rgb(cv::Rect(left + 4, 48, right - left - 8, 8)).setTo(tooth);
    // The inside darkest half way down.
    for (int k = 0; k < 12; ++k) {
        const double shade = 1.0 - 0.45 * std::sin(CV_PI * (k + 0.5) / 12.0);
        rgb(cv::Rect(left + 4, 56 + k, right - left - 8, 1))
            .setTo(cv::Vec3b(cv::saturate_cast<std::uint8_t>(inside[0] * shade),
                cv::saturate_cast<std::uint8_t>(inside[1] * shade), cv::saturate_cast<std::uint8_t>(inside[2] * shade)));
    }
    rgb(cv::Rect(left + 4, 68, right - left - 8, 4)).setTo(tooth);
    rgb = with_noise(rgb);
    cv::Mat mask = ring_mask(40, 8, 82, 10, 4);
    refine_by_colour(rgb, mask);
    EXPECT_GT(mean_of(mask, 46, 2), 200.0) << "the upper lip's shaded underside";
    EXPECT_GT(mean_of(mask, 40, 6), 240.0) << "the rest of the upper lip";
    EXPECT_LT(mean_of(mask, 48, 8), 20.0) << "the upper teeth";
    EXPECT_LT(mean_of(mask, 56, 12), 20.0) << "the inside";
    EXPECT_LT(mean_of(mask, 68, 4), 20.0) << "the lower teeth";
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
