// The face detector: its anchors, the decoding, suppression and confirmation
// of the boxes with a network whose outputs the test writes, the event it
// always adds, and the adapted detector model finding the faces of the test
// pictures through the recognizer.

#include "fake_runner.hpp"
#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/yuv.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <limits>
#include <optional>

namespace zyk::features {
namespace {

using interfaces::pixel_format;
using test::fake_network;
using test::fake_runner;
using test::rgb_colour;
using test::stored_turned;
using test::stored_with_exif;
using detector = face_detector_nn;

constexpr std::size_t anchor_count = 1592;

// One anchor's row: face score and offsets.
struct anchor_row {
    std::size_t anchor;
    float score;
    float dx = 0.0f;
    float dy = 0.0f;
    float dw = 0.0f;
    float dh = 0.0f;
};

std::vector<float> rows_of(std::initializer_list<anchor_row> faces)
{
    std::vector<float> rows(anchor_count * detector_row_size, 0.0f);
    for (std::size_t a = 0; a < anchor_count; ++a) {
        rows[a * detector_row_size] = 1.0f;
    }
    for (const anchor_row& f : faces) {
        float* row = &rows[f.anchor * detector_row_size];
        row[0] = 1.0f - f.score;
        row[1] = f.score;
        row[2] = f.dx;
        row[3] = f.dy;
        row[4] = f.dw;
        row[5] = f.dh;
    }
    return rows;
}

std::shared_ptr<fake_network> detector_network()
{
    auto network = std::make_shared<fake_network>();
    network->input = {128, 72, 3};
    network->outputs = {{anchor_count, 1, 6}};
    return network;
}

// The first anchor of the given size class whose centre is (x, y).
std::size_t anchor_at(const std::vector<detector_anchor>& anchors, float x, float y, float width)
{
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        if (anchors[i].x == x && anchors[i].y == y && std::abs(anchors[i].width - width) < 0.01f) {
            return i;
        }
    }
    ADD_FAILURE() << "no anchor at " << x << "," << y << " of width " << width;
    return 0;
}

// The anchor box of `a` (offsets 0) as corners.
face_box anchor_box(const detector_anchor& a)
{
    const float x = a.x - a.width / 2.0f;
    const float y = a.y - a.height / 2.0f;
    return {1, x, y, x + a.width, y, x + a.width, y + a.height, x, y + a.height};
}

void expect_box(const face_box& actual, const face_box& expected, float tolerance = 1e-3f)
{
    EXPECT_EQ(actual.valid, expected.valid);
    const float a[] = {actual.x0, actual.y0, actual.x1, actual.y1, actual.x2, actual.y2, actual.x3, actual.y3};
    const float e[] = {expected.x0, expected.y0, expected.x1, expected.y1, expected.x2, expected.y2, expected.x3, expected.y3};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(a[i], e[i], tolerance) << "value " << i;
    }
}

class face_detector_test : public ::testing::Test {
protected:
    // A frame of a 1280 x 720 picture: it fills the 128 x 72 input exactly.
    static frame_data frame()
    {
        return test::frame_of(test::painted_image(1280, 720, pixel_format::rgb,
            [](std::uint32_t, std::uint32_t) { return rgb_colour{90, 120, 150}; }));
    }

    [[nodiscard]] const std::vector<detector_anchor>& anchors() const { return feature.decoder()->anchors(); }

    // Runs the detector once with these anchor rows; returns the frame's event.
    std::vector<face_detection> run(std::initializer_list<anchor_row> faces)
    {
        network->answers = {{rows_of(faces)}};
        last = frame();
        feature.process_impl(last);
        const auto* event = last.find_event<face_rect_result>();
        EXPECT_NE(event, nullptr);
        return event != nullptr ? event->faces : std::vector<face_detection>{};
    }

    zyk::testing::log_capture logs;
    options_storage options;
    std::shared_ptr<fake_network> network = detector_network();
    detector feature{options, std::make_unique<fake_runner>(network)};
    frame_data last;
};

TEST_F(face_detector_test, has_1592_anchors_of_two_squares_a_cell)
{
    ASSERT_NE(feature.decoder(), nullptr);
    ASSERT_EQ(anchors().size(), anchor_count);
    EXPECT_FLOAT_EQ(anchors()[0].x, 2.0f);
    EXPECT_FLOAT_EQ(anchors()[0].width, 12.8f);
    EXPECT_NEAR(anchors()[1].width, 128.0f * std::sqrt(0.1f * 0.2f), 1e-4f);
    EXPECT_EQ(anchors()[0].variances, (std::array<float, 4>{0.1f, 0.1f, 0.2f, 0.2f}));
}

TEST_F(face_detector_test, a_face_score_above_one_half_decodes_against_its_anchor_and_one_half_is_none)
{
    options.video_processing = true;
    const std::size_t a = anchor_at(anchors(), 24.0f, 24.0f, 0.37f * 128.0f);
    EXPECT_TRUE(run({{a, 0.5f}}).empty());

    auto faces = run({{a, 0.5001f}});
    ASSERT_EQ(faces.size(), 1U);
    expect_box(faces[0].box, anchor_box(anchors()[a]));
    EXPECT_NEAR(faces[0].score, 50.01f, 1e-3f);

    // Offsets in units of the variances: the centre moves by a tenth of the
    // anchor's size per unit, the size grows by e^(0.2) per unit.
    const detector_anchor& an = anchors()[a];
    faces = run({{a, 0.9f, 1.0f, -2.0f, std::log(2.0f) / 0.2f, 0.0f}});
    ASSERT_EQ(faces.size(), 1U);
    const float cx = an.x + 0.1f * an.width;
    const float cy = an.y - 0.2f * an.height;
    const float w = 2.0f * an.width;
    const float h = an.height;
    expect_box(faces[0].box, {1, cx - w / 2, cy - h / 2, cx + w / 2, cy - h / 2, cx + w / 2, cy + h / 2, cx - w / 2, cy + h / 2});
    EXPECT_NEAR(faces[0].score, 90.0f, 1e-4f);
}

TEST_F(face_detector_test, boxes_that_do_not_come_out_finite_are_left_out)
{
    options.video_processing = true;
    const std::size_t a = anchor_at(anchors(), 24.0f, 24.0f, 0.37f * 128.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(run({{a, 0.9f, nan}}).empty());
    EXPECT_TRUE(run({{a, 0.9f, 0.0f, 0.0f, 1000.0f}}).empty());
    EXPECT_TRUE(run({{a, nan}}).empty());
}

TEST(face_detector_suppression, keeps_the_best_box_and_drops_others_that_overlap_it_by_more_than_0_4)
{
    struct suppression_case {
        const char* what;
        std::vector<detector_candidate> candidates;
        std::vector<float> kept_scores;
    };
    const suppression_case cases[] = {
        // Intersection 40 over union 100.
        {"exactly 0.4", {{0.7f, 0, 0, 10, 10}, {0.9f, 0, 0, 10, 4}}, {0.9f, 0.7f}},
        {"just above", {{0.7f, 0, 0, 10, 10}, {0.9f, 0, 0, 10, 4.1f}}, {0.9f}},
        {"apart", {{0.6f, 0, 0, 10, 10}, {0.8f, 20, 0, 30, 10}, {0.7f, 40, 0, 50, 10}}, {0.8f, 0.7f, 0.6f}},
        // Of equal scores the earlier one is kept.
        {"a tie", {{0.8f, 0, 0, 10, 10}, {0.8f, 1, 0, 11, 10}}, {0.8f}},
    };
    for (const auto& c : cases) {
        const auto kept = suppress_overlaps(c.candidates, 0.4f);
        std::vector<float> scores;
        for (const auto& k : kept) {
            scores.push_back(k.score);
        }
        EXPECT_EQ(scores, c.kept_scores) << c.what;
    }
    const auto tie = suppress_overlaps({{0.8f, 0, 0, 10, 10}, {0.8f, 1, 0, 11, 10}}, 0.4f);
    ASSERT_EQ(tie.size(), 1U);
    EXPECT_EQ(tie[0].x1, 0.0f);
}

// Without video a face is reported from its second run on; the boxes of a
// run that the run before did not see are kept apart, unconfirmed.
TEST_F(face_detector_test, without_video_a_face_is_reported_from_its_second_run_on_and_reset_forgets_the_run_before)
{
    const std::size_t a = anchor_at(anchors(), 24.0f, 24.0f, 0.37f * 128.0f);
    const std::size_t far = anchor_at(anchors(), 104.0f, 40.0f, 0.37f * 128.0f);
    const auto unconfirmed = [&] { return last.get_event<face_rect_result>().unconfirmed.size(); };
    EXPECT_TRUE(run({{a, 0.9f}}).empty());
    EXPECT_EQ(unconfirmed(), 1U);
    EXPECT_EQ(run({{a, 0.9f, 0.5f}}).size(), 1U);
    EXPECT_EQ(unconfirmed(), 0U);
    // A box the run before did not see is not confirmed.
    const auto first = run({{a, 0.9f}, {far, 0.8f}});
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(unconfirmed(), 1U);
    EXPECT_GT(last.get_event<face_rect_result>().unconfirmed[0].box.x0, first[0].box.x2) << "the far box";
    EXPECT_EQ(run({{a, 0.9f}, {far, 0.8f}}).size(), 2U);
    EXPECT_EQ(unconfirmed(), 0U);

    feature.clean();
    EXPECT_EQ(network->resets, 1);
    EXPECT_TRUE(run({{a, 0.9f}}).empty());

    options.video_processing = true;
    feature.clean();
    EXPECT_EQ(run({{far, 0.8f}}).size(), 1U);
    EXPECT_EQ(unconfirmed(), 0U);
}

TEST_F(face_detector_test, a_run_without_faces_still_adds_the_event_with_the_input_transformation)
{
    EXPECT_TRUE(run({}).empty());
    const auto& event = last.get_event<face_rect_result>();
    const auto& image = last.get_event<full_image_t>();
    const auto basis = ftk_basis(image.get_format(), image.frame_rect, rect{0, 0, 128, 72});
    EXPECT_TRUE(event.basis_transform.equals(basis.transform));
    EXPECT_EQ(network->runs, 1);
}

TEST(face_detector_entries, a_box_whose_edges_lie_within_the_tolerance_of_an_entry_is_left_out)
{
    struct entry_case {
        const char* what;
        detector_box second;
        std::size_t entries;
    };
    // The first box is 16 wide; the tolerance is taken from the second box's
    // width: integer part / 8, truncated, + 1.
    const entry_case cases[] = {
        {"3 to the right, tolerance 3", {3.0f, 0.0f, 16.0f, 16.0f, 0.5f}, 1},
        {"3.5 to the right", {3.5f, 0.0f, 16.0f, 16.0f, 0.5f}, 2},
        {"2 down, 15.9 wide: tolerance 2", {0.0f, 2.0f, 15.9f, 16.0f, 0.5f}, 1},
        {"2.5 down, 15.9 wide", {0.0f, 2.5f, 15.9f, 16.0f, 0.5f}, 2},
        {"the right edge 4 out", {-3.0f, 0.0f, 23.0f, 16.0f, 0.5f}, 2},
    };
    for (const auto& c : cases) {
        frame_data frame;
        const detector_box boxes[] = {{0.0f, 0.0f, 16.0f, 16.0f, 0.9f}, c.second};
        add_face_rects(frame, transformation(), boxes);
        const auto& event = frame.get_event<face_rect_result>();
        ASSERT_EQ(event.faces.size(), c.entries) << c.what;
        expect_box(event.faces[0].box, {1, 0, 0, 16, 0, 16, 16, 0, 16});
        EXPECT_FLOAT_EQ(event.faces[0].score, 90.0f);
    }
    // Unconfirmed boxes come apart, and one that repeats an entry is left out.
    frame_data frame;
    const detector_box confirmed[] = {{0.0f, 0.0f, 16.0f, 16.0f, 0.9f}};
    const detector_box unconfirmed[] = {{3.0f, 0.0f, 16.0f, 16.0f, 0.6f}, {40.0f, 0.0f, 16.0f, 16.0f, 0.7f}};
    add_face_rects(frame, transformation(), confirmed, unconfirmed);
    const auto& event = frame.get_event<face_rect_result>();
    ASSERT_EQ(event.faces.size(), 1U);
    ASSERT_EQ(event.unconfirmed.size(), 1U);
    expect_box(event.unconfirmed[0].box, {1, 40, 0, 56, 0, 56, 16, 40, 16});
    EXPECT_FLOAT_EQ(event.unconfirmed[0].score, 70.0f);
}

TEST_F(face_detector_test, the_network_sees_the_picture_in_yuv_with_the_edges_repeated_beside_the_fit)
{
    const rgb_colour red{220, 20, 20};
    const rgb_colour blue{20, 20, 220};
    frame_data f = test::frame_of(test::painted_image(640, 640, pixel_format::bgra,
        [&](std::uint32_t x, std::uint32_t) { return x < 320 ? red : blue; }));
    network->answers = {{rows_of({})}};
    feature.process_impl(f);
    ASSERT_EQ(network->inputs.size(), 1U);
    const auto& input = network->inputs[0];
    ASSERT_EQ(input.size(), 128U * 72U * 3U);
    // The square picture fills 72 x 72 in the middle; 28 columns each side.
    const auto expect_colour = [&](int x, int y, const rgb_colour& c) {
        const auto yuv = yuv::rgb_to_yuv({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])});
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(input[(static_cast<std::size_t>(y) * 128 + x) * 3 + k], std::min(yuv[k], 255.0f), 1.5f)
                << x << "," << y << " channel " << k;
        }
    };
    for (const int y : {0, 35, 71}) {
        for (const int x : {0, 10, 27, 30, 60}) {
            expect_colour(x, y, red);
        }
        for (const int x : {70, 98, 100, 127}) {
            expect_colour(x, y, blue);
        }
    }
}

// A portrait frame is looked at upright by the portrait twin, at the scale at
// which the landscape input shows the frame's landscape twin; a landscape
// frame by the landscape network as the luminance plane's fit shows it, or
// upright where that fit shows its faces turned. One run either way.
TEST_F(face_detector_test, a_portrait_frame_is_looked_at_upright_by_the_portrait_network_at_the_landscape_scale)
{
    struct view_case {
        const char* what;
        image_format format;
        bool portrait;
    };
    const view_case cases[] = {
        {"landscape 1280 x 720", image_format(1280, 720), false},
        {"landscape, faces turned by a half turn", image_format(1280, 720, camera_orientation::deg_0, false, 180), false},
        {"square 512 x 512", image_format(512, 512), false},
        {"portrait 720 x 1280", image_format(720, 1280), true},
        {"720 x 1280 stored turned by the camera", image_format(1280, 720, camera_orientation::deg_90), true},
        {"portrait 480 x 640", image_format(480, 640), true},
        {"portrait 720 x 1560", image_format(720, 1560), true},
        {"portrait 576 x 720", image_format(576, 720), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const full_image_t image = test::painted_image(c.format.width, c.format.height, pixel_format::rgb,
            [](std::uint32_t, std::uint32_t) { return rgb_colour{}; }, c.format);
        const detector_view view = plan_detector_view(image, 128, 72, true);
        EXPECT_EQ(view.portrait, c.portrait);
        const auto fit = ftk_basis(image.get_format(), image.frame_rect, rect{0, 0, 128, 72});
        if (!c.portrait) {
            // Faces upright in the luminance plane's fit: that fit itself.
            const bool faces_upright = c.format.face_orientation == 0;
            EXPECT_TRUE(view.input.transform.equals(
                faces_upright ? fit.transform : nn::helpers::frame_transform(image, 128, 72, 0).transform));
            continue;
        }
        // The upright frame fills the middle 72 columns of the portrait
        // input or its 128 rows, centred, at the luminance fit's scale.
        const rect& f = image.frame_rect;
        const rect& t = view.input.target_rect;
        const float scale = static_cast<float>(fit.target_rect.width) / static_cast<float>(std::max(f.width, f.height));
        EXPECT_TRUE(t.width == 72 || t.height == 128);
        EXPECT_NEAR(static_cast<float>(t.x), 28.0f + static_cast<float>(72 - t.width) / 2.0f, 0.5f);
        EXPECT_NEAR(static_cast<float>(t.y), static_cast<float>(128 - t.height) / 2.0f, 0.5f);
        EXPECT_NEAR(static_cast<float>(t.height) / static_cast<float>(std::max(f.width, f.height)), scale, 0.01f);
        const point2d corner = view.input.transform.transform_point(
            nn::helpers::frame_transform(image, 72, 128, 0).transform.inverse().transform_point({0.0f, 0.0f}));
        EXPECT_NEAR(corner.x, 28.0f, 1e-3f);
        EXPECT_NEAR(corner.y, 0.0f, 1e-3f);
        // Without the portrait network the upright frame fits the landscape
        // input, smaller.
        const detector_view whole = plan_detector_view(image, 128, 72, false);
        EXPECT_FALSE(whole.portrait);
        EXPECT_TRUE(whole.input.transform.equals(nn::helpers::frame_transform(image, 128, 72, 0).transform));
    }
}

TEST_F(face_detector_test, the_portrait_network_runs_once_on_a_portrait_frame_and_the_landscape_one_on_a_landscape_frame)
{
    auto portrait = std::make_shared<fake_network>();
    portrait->input = {128, 128, 3};
    portrait->outputs = {{anchor_count, 1, 6}};
    detector twins(options, std::make_unique<fake_runner>(network), std::make_unique<fake_runner>(portrait));
    EXPECT_EQ(twins.portrait_runner(), nullptr) << "the twin is taken up when the first portrait frame comes";
    options.video_processing = true;

    // The portrait frame upright in the middle 72 columns of the portrait
    // input, its edge columns repeated beside it: red above, blue below. Its
    // face comes from an anchor moved down by its offset, and is reported in
    // the portrait input's pixels.
    const rgb_colour red{220, 20, 20};
    const rgb_colour blue{20, 20, 220};
    frame_data f = test::frame_of(test::painted_image(720, 1280, pixel_format::rgb,
        [&](std::uint32_t x, std::uint32_t y) { return y < 640 ? red : (x < 360 ? blue : rgb_colour{20, 220, 20}); }));
    const float side = 0.1f * 128.0f;
    const std::size_t a = anchor_at(twins.decoder()->anchors(), 62.0f, 62.0f, side);
    const float dy = (100.0f - 62.0f) / (0.1f * side);
    portrait->answers = {{rows_of({{a, 0.9f, 0.0f, dy}})}};
    twins.process_impl(f);
    EXPECT_NE(twins.portrait_runner(), nullptr);
    EXPECT_EQ(network->runs, 0);
    ASSERT_EQ(portrait->runs, 1);
    const auto& input = portrait->inputs[0];
    ASSERT_EQ(input.size(), 128U * 128U * 3U);
    const auto luma_at = [&](int x, int y) { return input[(static_cast<std::size_t>(y) * 128 + x) * 3]; };
    const float red_luma = yuv::rgb_to_yuv({220.0f, 20.0f, 20.0f})[0];
    const float blue_luma = yuv::rgb_to_yuv({20.0f, 20.0f, 220.0f})[0];
    const float green_luma = yuv::rgb_to_yuv({20.0f, 220.0f, 20.0f})[0];
    EXPECT_NEAR(luma_at(0, 10), red_luma, 1.5f);
    EXPECT_NEAR(luma_at(127, 60), red_luma, 1.5f);
    EXPECT_NEAR(luma_at(40, 70), blue_luma, 1.5f);
    EXPECT_NEAR(luma_at(0, 127), blue_luma, 1.5f) << "the frame's left column repeated";
    EXPECT_NEAR(luma_at(90, 70), green_luma, 1.5f);
    EXPECT_NEAR(luma_at(127, 127), green_luma, 1.5f) << "the frame's right column repeated";
    const auto& event = f.get_event<face_rect_result>();
    EXPECT_TRUE(event.basis_transform.equals(plan_detector_view(f.get_event<full_image_t>(), 128, 72, true).input.transform));
    ASSERT_EQ(event.faces.size(), 1U);
    const float x = 62.0f - side / 2.0f;
    const float y = 100.0f - side / 2.0f;
    expect_box(event.faces[0].box, {1, x, y, x + side, y, x + side, y + side, x, y + side});

    // A landscape frame: the landscape network alone.
    network->answers = {{rows_of({})}};
    frame_data landscape = frame();
    twins.process_impl(landscape);
    EXPECT_EQ(network->runs, 1);
    EXPECT_EQ(portrait->runs, 1);
}

TEST(face_detector_model, a_portrait_network_that_is_not_the_landscape_one_turned_is_refused_with_one_warning)
{
    zyk::testing::log_capture logs;
    options_storage options;
    auto landscape = detector_network();
    auto portrait = detector_network();
    detector feature(options, std::make_unique<fake_runner>(landscape), std::make_unique<fake_runner>(portrait));
    EXPECT_NE(feature.runner(), nullptr);
    EXPECT_TRUE(logs.at_least(severity_level::warning, "face_detector_nnTFL").empty())
        << "the twin is checked when the first portrait frame comes";
    // The portrait frames then go to the landscape network, whole; the twin
    // is not tried again.
    landscape->answers = {{rows_of({})}};
    for (int i = 0; i < 2; ++i) {
        frame_data f = test::frame_of(test::painted_image(720, 1280, pixel_format::rgb,
            [](std::uint32_t, std::uint32_t) { return rgb_colour{}; }));
        feature.process_impl(f);
    }
    EXPECT_EQ(feature.portrait_runner(), nullptr);
    const auto warnings = logs.at_least(severity_level::warning, "face_detector_nnTFL");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].message.find("portrait frames are looked at whole"), std::string::npos) << warnings[0].message;
    EXPECT_EQ(landscape->runs, 2);
    EXPECT_EQ(portrait->runs, 0);
}

TEST_F(face_detector_test, a_large_picture_is_averaged_down_rather_than_sampled)
{
    // Columns of one pixel, black and white by turns: averaged they are grey,
    // sampled they would be black or white. Chroma stays as it is, up to
    // the input's outer rows and columns.
    constexpr std::uint32_t w = 1280;
    constexpr std::uint32_t h = 720;
    const auto stripe = [](std::uint32_t x) { return static_cast<std::uint8_t>(x % 2 == 0 ? 0 : 255); };
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        luma[i] = stripe(static_cast<std::uint32_t>(i % w));
    }
    std::vector<std::uint8_t> chroma(static_cast<std::size_t>(w) * h / 2);
    for (std::size_t i = 0; i < chroma.size(); i += 2) {
        chroma[i] = 100;
        chroma[i + 1] = 150;
    }
    struct picture_case {
        const char* what;
        full_image_t image;
        float u;
        float v;
    };
    picture_case cases[] = {
        {"packed", test::painted_image(w, h, pixel_format::rgb, [&](std::uint32_t x, std::uint32_t) {
             return rgb_colour{stripe(x), stripe(x), stripe(x)};
         }), 128.0f, 128.0f},
        {"two planes", full_image_t(yuv_image_t(image_format(w, h), color_plane_vector(std::move(luma)),
                           color_plane_vector(std::move(chroma)))), 100.0f, 150.0f},
    };
    for (auto& c : cases) {
        network->inputs.clear();
        network->answers = {{rows_of({})}};
        frame_data f = test::frame_of(std::move(c.image));
        feature.process_impl(f);
        ASSERT_EQ(network->inputs.size(), 1U) << c.what;
        const auto& input = network->inputs[0];
        for (std::size_t i = 0; i < input.size(); i += 3) {
            ASSERT_NEAR(input[i], 127.5f, 2.0f) << c.what << ", pixel " << i / 3;
            ASSERT_NEAR(input[i + 1], c.u, 2.0f) << c.what << ", pixel " << i / 3;
            ASSERT_NEAR(input[i + 2], c.v, 2.0f) << c.what << ", pixel " << i / 3;
        }
    }
}

TEST(face_detector_model, a_network_of_other_tensors_turns_the_detector_off_with_one_warning)
{
    struct shape_case {
        const char* what;
        nn::tensor_shape input;
        nn::tensor_shape output;
    };
    const shape_case cases[] = {
        {"fewer rows", {128, 72, 3}, {1591, 1, 6}},
        {"more rows", {128, 72, 3}, {1600, 1, 6}},
        {"four channels", {128, 72, 4}, {1592, 1, 6}},
    };
    for (const auto& c : cases) {
        zyk::testing::log_capture logs;
        options_storage options;
        auto network = std::make_shared<fake_network>();
        network->input = c.input;
        network->outputs = {c.output};
        detector feature(options, std::make_unique<fake_runner>(network));
        frame_data f = test::frame_of(test::painted_image(64, 36, pixel_format::rgb,
            [](std::uint32_t, std::uint32_t) { return rgb_colour{}; }));
        feature.process_impl(f);
        feature.process_impl(f);
        EXPECT_EQ(network->runs, 0) << c.what;
        EXPECT_EQ(f.find_event<face_rect_result>(), nullptr) << c.what;
        EXPECT_EQ(logs.at_least(severity_level::warning, "face_detector_nnTFL").size(), 1U) << c.what;
    }
}

TEST(face_detector_model, without_its_model_the_detector_adds_nothing_and_without_resources_it_cannot_be_made)
{
    zyk::testing::log_capture logs;
    options_storage options;
    EXPECT_LOCATED_THROW(face_detector_nn f(options), std::logic_error,
        "libs/utils/zyk/utils/scoped_singleton", "You are trying to use singleton which doesn't exist.: *_instance()");

    resource_manager resources;
    resources.add_scheme_handler("file");
    face_detector_nn feature(options);
    EXPECT_EQ(feature.runner(), nullptr);
    EXPECT_EQ(logs.at_least(severity_level::warning, "face_detector_nnTFL").size(), 1U);
    frame_data f = test::frame_of(test::painted_image(64, 36, pixel_format::rgb,
        [](std::uint32_t, std::uint32_t) { return rgb_colour{}; }));
    feature.process_impl(f);
    EXPECT_EQ(f.find_event<face_rect_result>(), nullptr);
}

// The adapted detector through the recognizer, the detector its only active
// feature.
class adapted_detector_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(test::deps_folder() + "/flow/ssd_uint8.tflite")
            || !std::filesystem::exists(test::deps_folder() + "/images/astronaut.png")) {
            GTEST_SKIP() << "The adapted detector or the test pictures are missing (scripts/setup.sh and a build)";
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + test::deps_folder());
    }

    // A face box of the second of two frames of the picture, as a rectangle
    // x1, y1, x2, y2 in the picture's pixels.
    using pixel_box = std::array<float, 4>;
    std::vector<pixel_box> faces_in(const full_image_t& image)
    {
        return faces_in(image, image.basis_transform);
    }

    // The same through `from_upright`, a map from the picture's upright frame.
    std::vector<pixel_box> faces_in(const full_image_t& image, const transformation& from_upright)
    {
        recognizer rec(recognizer::synchronous, 2);
        rec.set_features_ids({face_detector_nn::rule.id.value()});
        frame_data out;
        for (int i = 0; i < 2; ++i) {
            frame_data in = test::frame_of(image.copy_shared());
            rec.push_frame_data_direct(in);
            EXPECT_TRUE(rec.pop_frame_data_direct(out));
        }
        const auto* event = out.find_event<face_rect_result>();
        EXPECT_NE(event, nullptr);
        std::vector<pixel_box> boxes;
        if (event == nullptr) {
            return boxes;
        }
        const transformation to_pixels = event->basis_transform.inverse() * from_upright;
        for (const face_detection& face : event->faces) {
            const point2d corners[] = {to_pixels.transform_point({face.box.x0, face.box.y0}),
                to_pixels.transform_point({face.box.x2, face.box.y2})};
            boxes.push_back({std::min(corners[0].x, corners[1].x), std::min(corners[0].y, corners[1].y),
                std::max(corners[0].x, corners[1].x), std::max(corners[0].y, corners[1].y)});
        }
        return boxes;
    }

    // The same in the pixels of the picture's upright frame.
    std::vector<pixel_box> upright_faces_in(const full_image_t& image)
    {
        const rect& f = image.frame_rect;
        return faces_in(image, transformation(f, rect{0, 0, f.width, f.height}));
    }

    static std::string text_of(const std::vector<pixel_box>& boxes)
    {
        std::ostringstream text;
        for (const auto& b : boxes) {
            text << " (" << b[0] << ", " << b[1] << ", " << b[2] << ", " << b[3] << ")";
        }
        return text.str();
    }

    static void expect_face(const std::vector<pixel_box>& faces, const pixel_box& expected)
    {
        ASSERT_EQ(faces.size(), 1U);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(faces[0][i], expected[i], 8.0f) << "value " << i;
        }
    }

    zyk::testing::log_capture logs;
    resource_manager resources;
};

full_image_t picture_image(const test::rgb_picture& p, const image_format& shape = {})
{
    return full_image_t(bpc8_image_t(test::with_size(shape, p.width, p.height), color_plane_vector(std::vector(p.rgb)),
        pixel_format::rgb));
}

constexpr std::array<float, 4> astronaut_face{172, 74, 271, 173};

TEST_F(adapted_detector_test, finds_the_astronaut_at_its_own_size)
{
    const test::rgb_picture astronaut = test::test_picture("astronaut");
    ASSERT_EQ(astronaut.width, 512U);
    expect_face(faces_in(picture_image(astronaut)), astronaut_face);
}

// The portrait twin's memory is taken only by a camera that gives portrait
// frames: the detector loads it when the first one comes, not before, and
// keeps it for the next.
TEST_F(adapted_detector_test, loads_the_portrait_twin_when_the_first_portrait_frame_comes)
{
    if (!std::filesystem::exists(test::deps_folder() + "/flow/ssd_uint8_vert.tflite")) {
        GTEST_SKIP() << "The adapted portrait twin is missing (scripts/setup.sh and a build)";
    }
    options_storage options;
    face_detector_nn detector(options);
    ASSERT_NE(detector.runner(), nullptr);
    const test::rgb_picture astronaut = test::test_picture("astronaut");
    for (const std::uint32_t width : {1280U, 960U}) {
        frame_data f = test::frame_of(full_image_t(bpc8_image_t(image_format(width, 720),
            color_plane_vector(std::vector<std::uint8_t>(std::size_t{width} * 720 * 3, 128)), pixel_format::rgb)));
        detector.process_impl(f);
    }
    frame_data square = test::frame_of(picture_image(astronaut));
    detector.process_impl(square);
    EXPECT_EQ(detector.portrait_runner(), nullptr) << "landscape and square frames need no twin";

    frame_data portrait = test::frame_of(full_image_t(bpc8_image_t(image_format(720, 1280),
        color_plane_vector(std::vector<std::uint8_t>(std::size_t{720} * 1280 * 3, 128)), pixel_format::rgb)));
    detector.process_impl(portrait);
    const nn::runner* twin = detector.portrait_runner();
    ASSERT_NE(twin, nullptr);
    EXPECT_TRUE(portrait.get_event<face_rect_result>().basis_transform.equals(
        plan_detector_view(portrait.get_event<full_image_t>(), 128, 72, true).input.transform));
    frame_data next = test::frame_of(full_image_t(bpc8_image_t(image_format(720, 1280),
        color_plane_vector(std::vector<std::uint8_t>(std::size_t{720} * 1280 * 3, 128)), pixel_format::rgb)));
    detector.process_impl(next);
    EXPECT_EQ(detector.portrait_runner(), twin);
}

// The picture at its own size in the middle of a grey upright frame of
// width x height.
cv::Mat framed(const test::rgb_picture& p, int width, int height)
{
    cv::Mat upright(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    const cv::Mat picture(static_cast<int>(p.height), static_cast<int>(p.width), CV_8UC3,
        const_cast<std::uint8_t*>(p.rgb.data()));
    picture.copyTo(upright(cv::Rect((width - picture.cols) / 2, (height - picture.rows) / 2, picture.cols, picture.rows)));
    return upright;
}

// Several real people side by side, heads and shoulders scaled so that 35 to
// 40 pixels lie between the pupils, the faces of a group photo taken from a
// few metres: the astronaut, the older woman and the man of camera.png, whose
// face is turned partly away.
test::rgb_picture group_of_three()
{
    struct person {
        const char* picture;
        cv::Rect head;
        double scale;
    };
    const person people[] = {
        {"astronaut", cv::Rect(145, 30, 150, 200), 0.77},
        {"grace_hopper", cv::Rect(170, 0, 220, 380), 0.47},
        {"camera", cv::Rect(185, 90, 90, 140), 1.5},
    };
    std::vector<cv::Mat> heads;
    int width = 0;
    int height = 0;
    for (const person& p : people) {
        const test::rgb_picture picture = test::test_picture(p.picture);
        const cv::Mat whole(static_cast<int>(picture.height), static_cast<int>(picture.width), CV_8UC3,
            const_cast<std::uint8_t*>(picture.rgb.data()));
        cv::Mat head;
        cv::resize(whole(p.head), head, cv::Size(), p.scale, p.scale, cv::INTER_AREA);
        width += head.cols;
        height = std::max(height, head.rows);
        heads.push_back(head);
    }
    cv::Mat group(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    int x = 0;
    for (const cv::Mat& head : heads) {
        head.copyTo(group(cv::Rect(x, height - head.rows, head.cols, head.rows)));
        x += head.cols;
    }
    return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
        std::vector<std::uint8_t>(group.datastart, group.dataend)};
}

// A part of a picture, scaled.
test::rgb_picture scaled_part(const test::rgb_picture& p, const cv::Rect& part, double scale)
{
    const cv::Mat whole(static_cast<int>(p.height), static_cast<int>(p.width), CV_8UC3,
        const_cast<std::uint8_t*>(p.rgb.data()));
    cv::Mat scaled;
    cv::resize(whole(part), scaled, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    return {static_cast<std::uint32_t>(scaled.cols), static_cast<std::uint32_t>(scaled.rows),
        std::vector<std::uint8_t>(scaled.datastart, scaled.dataend)};
}

// A portrait frame finds the people that a landscape frame finds at the same
// size: each picture at its own size in the middle of a 1280 x 720 frame and
// of a 720 x 1280 one (the group of small faces in 640 x 360 and 360 x 640),
// the group's portrait frame also as a camera turned a quarter, a half and
// three quarters hands it over and as photos stored turned with their EXIF
// orientation. The boxes, back in the picture's pixels, are the landscape
// frame's faces.
TEST_F(adapted_detector_test, a_portrait_frame_finds_the_people_a_landscape_frame_finds)
{
    struct picture_case {
        const char* what;
        test::rgb_picture picture;
        std::size_t people;
        bool turned_too;
        int frame_length = 1280;
    };
    const test::rgb_picture group = group_of_three();
    const picture_case cases[] = {
        {"astronaut", test::test_picture("astronaut"), 1, false},
        {"older woman", test::test_picture("grace_hopper"), 1, false},
        {"man of camera.png, black and white", scaled_part(test::test_picture("camera"), cv::Rect(100, 0, 400, 400), 1.5), 1, false},
        {"three people, 35 to 40 pixels between the pupils", group, 3, true, 640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto in_picture = [&](std::vector<pixel_box> boxes, int width, int height) {
            for (auto& b : boxes) {
                const float dx = static_cast<float>(width - static_cast<int>(c.picture.width)) / 2.0f;
                const float dy = static_cast<float>(height - static_cast<int>(c.picture.height)) / 2.0f;
                b = {std::floor(b[0] - dx), std::floor(b[1] - dy), std::floor(b[2] - dx), std::floor(b[3] - dy)};
            }
            std::sort(boxes.begin(), boxes.end());
            return boxes;
        };
        const int l = c.frame_length;
        const int s = l * 9 / 16;
        const cv::Mat landscape = framed(c.picture, l, s);
        const auto expected = in_picture(upright_faces_in(stored_turned(landscape, camera_orientation::deg_0)), l, s);
        ASSERT_EQ(expected.size(), c.people) << "in the landscape frame:" << text_of(expected);

        const cv::Mat portrait = framed(c.picture, s, l);
        std::vector<std::pair<std::string, full_image_t>> renditions;
        renditions.emplace_back("portrait", stored_turned(portrait, camera_orientation::deg_0));
        if (c.turned_too) {
            for (const auto o : {camera_orientation::deg_90, camera_orientation::deg_180, camera_orientation::deg_270}) {
                renditions.emplace_back(
                    "camera orientation " + std::to_string(static_cast<int>(o)), stored_turned(portrait, o));
            }
            for (const int tag : {6, 3, 8}) {
                renditions.emplace_back("EXIF orientation " + std::to_string(tag), stored_with_exif(portrait, tag));
            }
        }
        for (auto& [name, image] : renditions) {
            SCOPED_TRACE(name);
            const auto found = in_picture(upright_faces_in(image), s, l);
            EXPECT_EQ(found.size(), expected.size()) << text_of(found) << " against" << text_of(expected);
            if (found.size() != expected.size()) {
                continue;
            }
            // The same face: each box holds the other's centre, and they are
            // about as wide. The network sees a face of a few input pixels,
            // and where it lies against the anchors' grid moves its box by a
            // pixel or two.
            const auto holds_centre = [](const pixel_box& b, const pixel_box& other) {
                const float x = (other[0] + other[2]) / 2.0f;
                const float y = (other[1] + other[3]) / 2.0f;
                return x > b[0] && x < b[2] && y > b[1] && y < b[3];
            };
            for (std::size_t i = 0; i < found.size(); ++i) {
                EXPECT_TRUE(holds_centre(found[i], expected[i]) && holds_centre(expected[i], found[i])) << "face " << i;
                const float ratio = (found[i][2] - found[i][0]) / (expected[i][2] - expected[i][0]);
                EXPECT_GT(ratio, 0.75f) << "face " << i;
                EXPECT_LT(ratio, 1.33f) << "face " << i;
            }
        }
    }
}

// A picture of an animal and no person gives no face in any portrait shape a
// phone gives (9:16, 3:4, 9:19.5, 4:5), at its own size and enlarged, nor in
// the landscape twins: a portrait frame is judged on the same evidence.
TEST_F(adapted_detector_test, a_picture_of_an_animal_gives_no_face_in_any_portrait_shape)
{
    const test::rgb_picture cat = test::test_picture("chelsea");
    const test::rgb_picture large = scaled_part(cat, cv::Rect(0, 0, static_cast<int>(cat.width), static_cast<int>(cat.height)), 1.25);
    const std::pair<int, int> shapes[] = {{720, 1280}, {720, 960}, {720, 1560}, {576, 720}};
    for (const auto& [w, h] : shapes) {
        for (const auto* picture : {&cat, &large}) {
            for (const bool portrait : {true, false}) {
                const int width = portrait ? w : h;
                const int height = portrait ? h : w;
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", cat " + std::to_string(picture->width)
                    + " wide");
                const auto found = upright_faces_in(stored_turned(framed(*picture, width, height), camera_orientation::deg_0));
                EXPECT_TRUE(found.empty()) << text_of(found);
            }
        }
    }
}

TEST_F(adapted_detector_test, finds_the_man_of_camera_png_and_no_face_in_the_pictures_without_one)
{
    expect_face(faces_in(picture_image(test::test_picture("camera"))), {204, 126, 268, 190});
    for (const char* name : {"coffee", "brick", "chelsea"}) {
        EXPECT_TRUE(faces_in(picture_image(test::test_picture(name))).empty()) << name;
    }
}

} // namespace
} // namespace zyk::features
