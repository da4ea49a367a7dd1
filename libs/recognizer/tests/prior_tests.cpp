// The prior network: the crop round each detection and what it shows past
// the picture, the records it makes of the network's outputs, the
// detections it skips (tracked faces, a second box on an accepted face, low
// scores, faces it sees turned over, all but the first in pipeline mode 1),
// the networks it refuses, and the adapted prior model on the astronaut's
// face.

#include "fake_runner.hpp"
#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <numbers>
#include <optional>

namespace zyk::features {
namespace {

using interfaces::pixel_format;
using test::fake_network;
using test::fake_runner;
using test::rgb_colour;
using prior = ftk_prior_nn;

constexpr float pi = std::numbers::pi_v<float>;

// One run's outputs: [pitch, yaw], the roll bins (bin 6 best unless given),
// [dx, dy, scale], [score, 1 - score].
std::vector<std::vector<float>> answer(float score, std::vector<float> bins = {}, float pitch = 0.25f,
    float yaw = -0.5f, float dx = 0.125f, float dy = -0.375f, float scale = 1.5f)
{
    if (bins.empty()) {
        bins.assign(prior_roll_bins, 0.0f);
        bins[6] = 1.0f;
    }
    return {{pitch, yaw}, bins, {dx, dy, scale}, {score, 1.0f - score}};
}

std::shared_ptr<fake_network> prior_network()
{
    auto network = std::make_shared<fake_network>();
    network->input = {192, 192, 3};
    network->outputs = {{1, 1, 2}, {1, 1, 12}, {1, 1, 3}, {1, 1, 2}};
    return network;
}

face_box box_of(float x, float y, float w, float h)
{
    return {1, x, y, x + w, y, x + w, y + h, x, y + h};
}

// Detections in the detector's 128 x 72 input, which shows the picture as
// the luminance plane's fit does unless `view` says how.
void add_detections(
    frame_data& frame, std::initializer_list<face_box> boxes, const std::optional<transformation>& view = std::nullopt)
{
    const auto& image = frame.get_event<full_image_t>();
    auto event = allocate_unique<face_rect_result>();
    event->basis_transform
        = view ? *view : ftk_basis(image.get_format(), image.frame_rect, rect{0, 0, 128, 72}).transform;
    for (const face_box& b : boxes) {
        event->faces.push_back({b, 90.0f});
    }
    frame.add_event(std::move(event));
}

// A 1280 x 720 frame of one colour with the given detections in the
// detector's 128 x 72 input.
frame_data frame_with(std::initializer_list<face_box> boxes, const image_format& shape = {})
{
    frame_data frame = test::frame_of(test::painted_image(1280, 720, pixel_format::bgr,
        [](std::uint32_t, std::uint32_t) { return rgb_colour{10, 100, 200}; }, shape));
    add_detections(frame, boxes);
    return frame;
}

class prior_test : public ::testing::Test {
protected:
    static const ftk_prior_result* records_of(const frame_data& frame) { return frame.find_event<ftk_prior_result>(); }

    zyk::testing::log_capture logs;
    options_storage options;
    std::shared_ptr<fake_network> network = prior_network();
    prior feature{options, std::make_unique<fake_runner>(network)};
};

TEST(prior_crop, grows_the_box_by_a_fifth_on_every_side_and_squares_it_about_its_centre)
{
    const struct {
        cv::Rect2f box;
        cv::Rect2f crop;
    } cases[] = {
        {{100, 50, 50, 80}, {69, 34, 112, 112}},
        {{0, 0, 100, 50}, {-20, -45, 140, 140}},
        {{10, 10, 10, 10}, {8, 8, 14, 14}},
        // A box of the detector's input keeps its fractions: each of its
        // pixels spans ten or more of a camera picture's.
        {{54.83f, 46.71f, 8.44f, 8.44f}, {53.142f, 45.022f, 11.816f, 11.816f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "box at " << c.box.x << ", " << c.box.y);
        const cv::Rect2f crop = prior_crop_rect(c.box);
        EXPECT_NEAR(crop.x, c.crop.x, 1e-4f);
        EXPECT_NEAR(crop.y, c.crop.y, 1e-4f);
        EXPECT_NEAR(crop.width, c.crop.width, 1e-4f);
        EXPECT_NEAR(crop.height, c.crop.height, 1e-4f);
    }
}

TEST_F(prior_test, a_record_holds_the_crop_and_the_network_values_and_the_network_sees_the_crop_in_rgb)
{
    network->answers = {answer(0.75f)};
    frame_data frame = frame_with({box_of(40.6f, 20.2f, 20.0f, 30.0f)});
    feature.process_impl(frame);
    const auto* result = records_of(frame);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->records.size(), 1U);
    const prior_record& r = result->records[0];
    EXPECT_EQ(r.input_rect, (rect{0, 0, 192, 192}));
    EXPECT_EQ(r.pitch, 0.25f);
    EXPECT_EQ(r.yaw, -0.5f);
    EXPECT_EQ(r.roll, 0.0f);
    EXPECT_EQ(r.tx, 0.125f);
    EXPECT_EQ(r.ty, -0.375f);
    EXPECT_EQ(r.scale, 1.5f);

    // The detection {40.6, 20.2, 20, 30} grown into the square {29.6, 14.2,
    // 42, 42} of the detector's input fills the network's input.
    const auto& detections = frame.get_event<face_rect_result>();
    const transformation to_detector = r.crop.inverse() * detections.basis_transform;
    const point2d top_left = to_detector.transform_point({0.0f, 0.0f});
    const point2d bottom_right = to_detector.transform_point({192.0f, 192.0f});
    EXPECT_NEAR(top_left.x, 29.6f, 1e-3f);
    EXPECT_NEAR(top_left.y, 14.2f, 1e-3f);
    EXPECT_NEAR(bottom_right.x, 71.6f, 1e-3f);
    EXPECT_NEAR(bottom_right.y, 56.2f, 1e-3f);

    ASSERT_EQ(network->inputs.size(), 1U);
    const auto& input = network->inputs[0];
    ASSERT_EQ(input.size(), 192U * 192U * 3U);
    for (const std::size_t pixel : {std::size_t{0}, std::size_t{96 * 192 + 96}, std::size_t{192 * 192 - 1}}) {
        EXPECT_FLOAT_EQ(input[pixel * 3], 10.0f);
        EXPECT_FLOAT_EQ(input[pixel * 3 + 1], 100.0f);
        EXPECT_FLOAT_EQ(input[pixel * 3 + 2], 200.0f);
    }
}

// Where the crop reaches past the picture (a face at its edge), the network
// sees the mean colour of the part inside: neither black nor what the crop
// before it left there, so a face's pose does not depend on the face looked
// at before it.
TEST_F(prior_test, past_the_picture_the_crop_shows_the_mean_colour_of_its_part_inside)
{
    // Green over the top 60 rows, red under them, and a blue face further in.
    const full_image_t picture
        = test::painted_image(1280, 720, pixel_format::bgr, [](std::uint32_t x, std::uint32_t y) {
              if (y < 60) {
                  return rgb_colour{0, 200, 0};
              }
              return x >= 300 && x < 500 ? rgb_colour{0, 0, 200} : rgb_colour{200, 0, 0};
          });
    // The corner face's crop, {-2.4, -2.4, 16.8, 16.8} of the detector's
    // 10-pixel units, fills the 192-pixel input: its first 27 rows and
    // columns lie past the picture, the rest holds 60 green rows of the
    // picture and 84 red ones.
    const face_box corner = box_of(0, 0, 12, 12);
    network->answers = {answer(0.8f), answer(0.8f), answer(0.8f)};
    frame_data alone = test::frame_of(picture.copy_shared());
    add_detections(alone, {corner});
    feature.process_impl(alone);
    frame_data after_another = test::frame_of(picture.copy_shared());
    add_detections(after_another, {box_of(35, 30, 10, 10), corner});
    feature.process_impl(after_another);
    ASSERT_EQ(network->inputs.size(), 3U);
    EXPECT_EQ(network->inputs[2], network->inputs[0]) << "the corner face's input after the blue face's";

    const auto& input = network->inputs[0];
    const auto at = [&](std::size_t x, std::size_t y, std::size_t channel) { return input[(y * 192 + x) * 3 + channel]; };
    for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{0, 0}, {10, 100}, {100, 10}, {23, 191}}) {
        EXPECT_NEAR(at(x, y, 0), 200.0f * 84.0f / 144.0f, 3.0f) << x << ", " << y;
        EXPECT_NEAR(at(x, y, 1), 200.0f * 60.0f / 144.0f, 3.0f) << x << ", " << y;
        EXPECT_NEAR(at(x, y, 2), 0.0f, 1.0f) << x << ", " << y;
    }
    EXPECT_NEAR(at(100, 40, 1), 200.0f, 1.0f) << "inside, green";
    EXPECT_NEAR(at(100, 150, 0), 200.0f, 1.0f) << "inside, red";
}

TEST_F(prior_test, a_face_score_of_0_1_is_accepted_and_a_frame_without_records_gets_no_event)
{
    const struct {
        float score;
        bool recorded;
    } cases[] = {{0.1f, true}, {0.0999f, false}, {std::numeric_limits<float>::quiet_NaN(), false}, {1.0f, true}};
    for (const auto& c : cases) {
        network->answers = {answer(c.score)};
        frame_data frame = frame_with({box_of(40, 20, 20, 30)});
        feature.process_impl(frame);
        EXPECT_EQ(records_of(frame) != nullptr, c.recorded) << c.score;
    }
    EXPECT_EQ(network->runs, 4);
}

TEST(prior_roll, is_the_angle_of_the_first_best_of_the_twelve_bins)
{
    const auto bins_with = [](std::initializer_list<std::pair<std::size_t, float>> values) {
        std::vector<float> bins(prior_roll_bins, 0.0f);
        for (const auto& [k, v] : values) {
            bins[k] = v;
        }
        return bins;
    };
    EXPECT_FLOAT_EQ(roll_from_bins(bins_with({{6, 1.0f}})), 0.0f);
    EXPECT_FLOAT_EQ(roll_from_bins(bins_with({{3, 0.8f}, {9, 0.8f}})), -pi / 2.0f);
    EXPECT_FLOAT_EQ(roll_from_bins(bins_with({{9, 0.8f}})), pi / 2.0f);
    EXPECT_FLOAT_EQ(roll_from_bins(bins_with({{0, 0.8f}})), -pi);
    EXPECT_FLOAT_EQ(roll_from_bins(bins_with({{11, 0.5f}, {2, 0.4f}})), pi * 5.0f / 6.0f);
    EXPECT_FLOAT_EQ(roll_from_bins(bins_with({})), -pi);
}

// A 1280 x 720 picture of one colour in the given shape.
full_image_t plain_picture(const image_format& shape = {})
{
    return test::painted_image(1280, 720, pixel_format::bgr,
        [](std::uint32_t, std::uint32_t) { return rgb_colour{10, 100, 200}; }, shape);
}

// The picture stored turned by the camera (shown 720 x 1280), with a
// detection of {55, 20, 15, 20} in the detector's input, which shows the
// frame upright (a portrait frame's view): in landmark mode the prior looks
// at the stored pixels, where an upright face lies on its side.
frame_data with_upright_view(const full_image_t& turned)
{
    frame_data frame = test::frame_of(turned.copy_shared());
    add_detections(frame, {box_of(55, 20, 15, 20)}, nn::helpers::frame_transform(turned, 128, 72, 0).transform);
    return frame;
}

TEST_F(prior_test, a_roll_tie_between_bins_3_and_9_records_minus_a_quarter_turn)
{
    std::vector<float> bins(prior_roll_bins, 0.1f);
    bins[3] = 0.9f;
    bins[9] = 0.9f;
    network->answers = {answer(0.8f, bins)};
    // Where that quarter turn is upright in the detector's view.
    frame_data frame = with_upright_view(plain_picture(image_format(1, 1, camera_orientation::deg_270)));
    feature.process_detections(frame, nullptr, nullptr, true);
    ASSERT_NE(records_of(frame), nullptr);
    EXPECT_FLOAT_EQ(records_of(frame)->records[0].roll, -pi / 2.0f);
}

// The detector finds upright faces: a detection that the prior sees turned
// a quarter turn or more from the upright of the detector's input (two
// bright round spots over a dark one, read as a face turned over) is no
// face, without a record; tilted up to 60 degrees it is one. In landmark
// mode the prior looks at the picture's stored pixels (shown mirrored here,
// or stored turned by the camera), and the turn is taken as the detector
// sees it.
TEST_F(prior_test, a_face_the_prior_sees_turned_a_quarter_or_more_from_the_detectors_upright_is_refused)
{
    const auto bins_at = [](std::size_t best) {
        std::vector<float> bins(prior_roll_bins, 0.0f);
        bins[best] = 1.0f;
        return bins;
    };
    struct roll_case {
        const char* what;
        std::function<frame_data()> frame;
        bool landmark_mode;
        std::size_t best_bin; // 6 upright, each bin 30 degrees further
        bool recorded;
    };
    const full_image_t pictures[] = {plain_picture(), plain_picture(image_format(1, 1, camera_orientation::deg_0, true)),
        plain_picture(image_format(1, 1, camera_orientation::deg_90)),
        plain_picture(image_format(1, 1, camera_orientation::deg_270))};
    const auto landscape = [&] {
        frame_data frame = test::frame_of(pictures[0].copy_shared());
        add_detections(frame, {box_of(40, 20, 20, 30)});
        return frame;
    };
    const auto mirrored = [&] {
        frame_data frame = test::frame_of(pictures[1].copy_shared());
        add_detections(frame, {box_of(40, 20, 20, 30)});
        return frame;
    };
    const auto turned_90 = [&] { return with_upright_view(pictures[2]); };
    const auto turned_270 = [&] { return with_upright_view(pictures[3]); };
    const roll_case cases[] = {
        {"upright", landscape, false, 6, true},
        {"tilted 60 degrees", landscape, false, 4, true},
        {"tilted 60 degrees the other way", landscape, false, 8, true},
        {"a quarter turn", landscape, false, 3, false},
        {"a quarter turn the other way", landscape, false, 9, false},
        {"turned over", landscape, false, 0, false},
        {"120 degrees", landscape, false, 2, false},
        {"landmark mode, shown mirrored, upright", mirrored, true, 6, true},
        {"landmark mode, shown mirrored, tilted 60 degrees", mirrored, true, 8, true},
        {"landmark mode, shown mirrored, a quarter turn", mirrored, true, 9, false},
        {"landmark mode, stored turned 90, upright in the stored pixels", turned_90, true, 6, false},
        {"landmark mode, stored turned 90, upright in the detector's view", turned_90, true, 9, true},
        {"landmark mode, stored turned 90, tilted 30 degrees", turned_90, true, 10, true},
        {"landmark mode, stored turned 90, turned over in the detector's view", turned_90, true, 3, false},
        {"landmark mode, stored turned 270, upright in the detector's view", turned_270, true, 3, true},
        {"landmark mode, stored turned 270, tilted 30 degrees", turned_270, true, 2, true},
        {"landmark mode, stored turned 270, turned over in the detector's view", turned_270, true, 9, false},
        {"landmark mode, stored turned 270, upright in the stored pixels", turned_270, true, 6, false},
    };
    for (const auto& c : cases) {
        network->answers = {answer(0.8f, bins_at(c.best_bin))};
        const int runs = network->runs;
        frame_data frame = c.frame();
        feature.process_detections(frame, nullptr, nullptr, c.landmark_mode);
        EXPECT_EQ(network->runs - runs, 1) << c.what;
        EXPECT_EQ(records_of(frame) != nullptr, c.recorded) << c.what;
    }
}

TEST_F(prior_test, detections_that_overlap_a_tracked_face_are_skipped_without_a_network_run)
{
    network->answers = {answer(0.8f)};
    struct overlap_case {
        const char* what;
        face_box tracked;
        bool skipped;
    };
    // The detection is {10, 10, 10, 10}; the engine frame here is the
    // detector's input scaled by 2, so tracked boxes are twice as large.
    const overlap_case cases[] = {
        {"the same face", box_of(20, 20, 20, 20), true},
        {"a quarter of a width aside and an eighth lower", box_of(25, 22, 20, 20), true},
        {"a larger box about it", box_of(14, 12, 32, 36), true},
        {"cheek to cheek: 2 x 3 x 10 = 0.3 x (100 + 100), neither centre in the other box", box_of(34, 20, 20, 20),
            false},
        {"side by side, one column in common", box_of(38, 20, 20, 20), false},
        {"just apart", box_of(40, 20, 20, 20), false},
        {"no presence word", {0, 20, 20, 40, 20, 40, 40, 20, 40}, false},
    };
    for (const auto& c : cases) {
        frame_data frame = frame_with({box_of(10, 10, 10, 10)});
        const auto& detections = frame.get_event<face_rect_result>();
        const transformation engine_frame = detections.basis_transform * transformation(2.0f, 2.0f, 0.0f, 0.0f, 0, false, false);
        const followed_faces tracked{{c.tracked}, {}};
        const int runs = network->runs;
        feature.process_detections(frame, &tracked, &engine_frame, false);
        EXPECT_EQ(network->runs - runs, c.skipped ? 0 : 1) << c.what;
        EXPECT_EQ(records_of(frame) == nullptr, c.skipped) << c.what;
    }
    // Without the engine frame the tracked boxes are not looked at.
    frame_data frame = frame_with({box_of(10, 10, 10, 10)});
    const followed_faces tracked{{box_of(20, 20, 20, 20)}, {}};
    feature.process_detections(frame, &tracked, nullptr, false);
    EXPECT_NE(records_of(frame), nullptr);
}

// A face moves up to about a box width from one frame to the next, and the
// landmark network may hold on behind it: a box is within reach of where a
// face was found last when their centres lie at most two widths of the wider
// box apart and neither is more than twice as wide. Each lost face is taken
// up by its nearest detection.
TEST(prior_reach, a_face_is_taken_up_by_the_nearest_detection_within_two_box_widths)
{
    const cv::Rect2f at{10.0f, 10.0f, 10.0f, 10.0f};
    struct reach_case {
        const char* what;
        cv::Rect2f box;
        bool within;
    };
    const reach_case cases[] = {
        {"where it was", at, true},
        {"a width aside", {20.0f, 10.0f, 10.0f, 10.0f}, true},
        {"two widths aside", {30.0f, 10.0f, 10.0f, 10.0f}, true},
        {"just beyond two widths", {30.1f, 10.0f, 10.0f, 10.0f}, false},
        {"a width and a half aside and down", {22.0f, 19.0f, 10.0f, 10.0f}, true},
        {"twice as wide about its centre", {5.0f, 5.0f, 20.0f, 20.0f}, true},
        {"more than twice as wide", {5.0f, 5.0f, 20.5f, 20.5f}, false},
        {"less than half as wide", {13.0f, 13.0f, 4.9f, 4.9f}, false},
        {"empty", {15.0f, 15.0f, 0.0f, 0.0f}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(within_reach(at, c.box), c.within) << c.what;
        EXPECT_EQ(within_reach(c.box, at), c.within) << c.what << ", the other way round";
    }

    // Two faces lost side by side, three detections: each face goes to its
    // nearest, the third detection (beyond reach of the free one) to none;
    // an empty slot takes none.
    const std::vector<cv::Rect2f> detections{{48.0f, 10.0f, 10.0f, 10.0f}, {14.0f, 10.0f, 10.0f, 10.0f},
        {24.0f, 10.0f, 10.0f, 10.0f}};
    const std::vector<std::optional<cv::Rect2f>> faces{at, std::nullopt, cv::Rect2f{40.0f, 10.0f, 10.0f, 10.0f}};
    EXPECT_EQ(faces_taken_up(detections, faces), (std::vector<std::int32_t>{2, 0, -1}));
    EXPECT_EQ(faces_taken_up(detections, {}), (std::vector<std::int32_t>{-1, -1, -1}));
}

// What a detection is to the faces tracked in its frame (detector boxes 10
// wide; the engine frame is the detector's input scaled by 2): on a face
// found in the frame, that face (no record); beside a face found in it
// where another detection lies, another person; within reach of a face lost
// in it, or found where no detection lies, that face moved, whose slot its
// record takes up, an unconfirmed detection's too, ahead of the new faces.
TEST_F(prior_test, a_detection_within_reach_of_a_face_lost_or_unseen_in_its_frame_takes_up_the_faces_slot)
{
    const auto engine = [](float x) { return box_of(2.0f * x, 20.0f, 20.0f, 20.0f); };
    const face_box none{};
    struct take_case {
        const char* what;
        followed_faces tracked;
        std::vector<face_box> confirmed;
        std::vector<face_box> unconfirmed;
        std::vector<std::int32_t> records; // the records' slots, in order
    };
    const take_case cases[] = {
        {"lost, a width on", {{none}, {engine(10)}}, {box_of(20, 10, 10, 10)}, {}, {0}},
        {"lost, unconfirmed two widths on", {{none}, {engine(10)}}, {}, {box_of(30, 10, 10, 10)}, {0}},
        {"lost, unconfirmed beyond reach", {{none}, {engine(10)}}, {}, {box_of(31, 10, 10, 10)}, {}},
        {"lost, confirmed beyond reach: a new face", {{none}, {engine(10)}}, {box_of(31, 10, 10, 10)}, {}, {-1}},
        {"lost, a box more than twice as wide: a new face", {{none}, {engine(10)}}, {box_of(4, 4, 22, 22)}, {},
            {-1}},
        {"found with a box on it, one beside it: another person", {{engine(10)}, {none}},
            {box_of(10, 10, 10, 10), box_of(18, 10, 10, 10)}, {}, {-1}},
        {"found with an unconfirmed box on it, one beside it: another person", {{engine(10)}, {none}},
            {box_of(18, 10, 10, 10)}, {box_of(10, 10, 10, 10)}, {-1}},
        {"found where no box lies, one a width on: that face", {{engine(10)}, {none}}, {box_of(20, 10, 10, 10)}, {},
            {0}},
        {"a new face, then one lost in slot 1 and its second box", {{none, none}, {none, engine(40)}},
            {box_of(5, 10, 10, 10), box_of(48, 10, 10, 10), box_of(49, 11, 10, 10)}, {}, {1, -1}},
        {"two lost, each by the nearer", {{none, none}, {engine(10), engine(30)}},
            {box_of(34, 10, 10, 10), box_of(14, 10, 10, 10)}, {}, {1, 0}},
    };
    for (const auto& c : cases) {
        network->answers = {answer(0.8f), answer(0.8f), answer(0.8f)};
        network->runs = 0;
        frame_data frame = frame_with({});
        auto& detections = frame.get_event<face_rect_result>();
        for (const face_box& b : c.confirmed) {
            detections.faces.push_back({b, 90.0f});
        }
        for (const face_box& b : c.unconfirmed) {
            detections.unconfirmed.push_back({b, 90.0f});
        }
        const transformation engine_frame = detections.basis_transform * transformation(2.0f, 2.0f, 0.0f, 0.0f, 0, false, false);
        feature.process_detections(frame, &c.tracked, &engine_frame, true);
        std::vector<std::int32_t> slots;
        if (const auto* records = records_of(frame)) {
            for (const prior_record& r : records->records) {
                slots.push_back(r.track);
            }
        }
        EXPECT_EQ(slots, c.records) << c.what;
        EXPECT_EQ(network->runs, static_cast<int>(c.records.size())) << c.what;
    }
}

// Two boxes on one face start one track: a detection on the same face as one
// accepted before it (the overlap of a tracked face) is skipped without a
// network run; one on a face the network refused is still tried.
TEST_F(prior_test, a_second_box_on_an_accepted_face_is_skipped_without_a_network_run)
{
    struct merge_case {
        const char* what;
        std::vector<std::vector<std::vector<float>>> answers;
        int runs;
        std::size_t records;
    };
    const merge_case cases[] = {
        {"the first box accepted", {answer(0.8f), answer(0.8f)}, 2, 2},
        {"the first box refused", {answer(0.05f), answer(0.8f), answer(0.8f)}, 3, 2},
    };
    for (const auto& c : cases) {
        network->answers = {c.answers.begin(), c.answers.end()};
        network->runs = 0;
        // A face box, a larger one about it (their overlap below 0.4, so the
        // detector keeps both), and another face beside them.
        frame_data frame = frame_with({box_of(20, 20, 10, 10), box_of(17, 16, 16, 18), box_of(40, 20, 10, 10)});
        feature.process_impl(frame);
        EXPECT_EQ(network->runs, c.runs) << c.what;
        ASSERT_NE(records_of(frame), nullptr) << c.what;
        EXPECT_EQ(records_of(frame)->records.size(), c.records) << c.what;
    }
    EXPECT_TRUE(same_face({20, 20, 10, 10}, {17, 16, 16, 18}));
    EXPECT_FALSE(same_face({17, 16, 16, 18}, {40, 20, 10, 10}));
}

// Two boxes lie on one face when one holds the other's centre and they
// overlap by a tenth (twice the intersection over the sum of the squared
// widths): a second box the detector keeps on a face is centred on it, while
// the box of a face cheek to cheek with it overlaps it by up to a third but
// stops short of its centre. Either order gives the same answer.
TEST(prior_same_face, tells_a_second_box_on_one_face_from_a_face_cheek_to_cheek_with_it)
{
    struct pair_case {
        const char* what;
        rect a;
        rect b;
        bool same;
    };
    const pair_case cases[] = {
        {"a larger box about it", {20, 20, 10, 10}, {17, 16, 16, 18}, true},
        {"a quarter of a width aside, an eighth lower", {20, 20, 10, 10}, {22, 21, 10, 10}, true},
        {"half a width aside: the centres on the edges", {20, 20, 10, 10}, {25, 20, 10, 10}, true},
        {"cheek to cheek, overlapping by 0.3", {20, 20, 10, 10}, {27, 20, 10, 10}, false},
        {"cheek to cheek with a larger face, overlapping by a third", {20, 20, 10, 10}, {26, 19, 12, 12}, false},
        {"apart", {17, 16, 16, 18}, {40, 20, 10, 10}, false},
        {"a small box in the middle of a large one, overlapping by 0.02", {0, 0, 100, 100}, {45, 45, 10, 10}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_face(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(same_face(c.b, c.a), c.same) << c.what << ", the other way round";
    }
}

TEST_F(prior_test, pipeline_mode_1_without_video_ends_at_the_first_accepted_face)
{
    struct mode_case {
        std::uint32_t mode;
        bool video;
        int runs;
        std::size_t records;
    };
    const mode_case cases[] = {{2, false, 3, 2}, {1, false, 2, 1}, {1, true, 3, 2}, {0, false, 3, 2}};
    for (const auto& c : cases) {
        options.pipeline_mode = static_cast<face_pipeline_mode>(c.mode);
        options.video_processing = c.video;
        network->answers = {answer(0.05f), answer(0.5f), answer(0.6f)};
        network->runs = 0;
        frame_data frame = frame_with({box_of(10, 10, 10, 10), box_of(40, 10, 10, 10), box_of(80, 10, 10, 10)});
        feature.process_impl(frame);
        EXPECT_EQ(network->runs, c.runs) << "mode " << c.mode << (c.video ? " with video" : "");
        ASSERT_NE(records_of(frame), nullptr);
        EXPECT_EQ(records_of(frame)->records.size(), c.records) << "mode " << c.mode;
    }
}

TEST_F(prior_test, in_landmark_mode_the_crop_is_taken_in_pixels_of_the_picture_as_it_is_shown)
{
    // The "face": a square of the picture's pixels, left half red, right
    // half green; the picture is shown mirrored, so the detector sees green
    // on the left.
    const rgb_colour red{250, 0, 0};
    const rgb_colour green{0, 250, 0};
    const rgb_colour grey{128, 128, 128};
    const auto paint = [&](std::uint32_t x, std::uint32_t y) {
        if (x < 300 || x >= 500 || y < 200 || y >= 400) {
            return grey;
        }
        return x < 400 ? red : green;
    };
    for (const bool landmark_mode : {false, true}) {
        SCOPED_TRACE(landmark_mode ? "landmark mode" : "detector space");
        frame_data frame = test::frame_of(
            test::painted_image(1280, 720, pixel_format::rgb, paint, image_format(1, 1, camera_orientation::deg_0, true)));
        const auto& image = frame.get_event<full_image_t>();
        // The square in the detector's input, found through the pictures' maps.
        const transformation det = ftk_basis(image.get_format(), image.frame_rect, rect{0, 0, 128, 72}).transform;
        const rect square = (image.basis_transform.inverse() * det).transform_rect({300, 200, 200, 200});
        // Detections a little smaller than the square, so the crop stays on
        // it, and a fraction of the detector's pixels in from its edges.
        add_detections(frame, {box_of(static_cast<float>(square.x) + 4.5f, static_cast<float>(square.y) + 4.5f,
                                   static_cast<float>(square.width) - 9, static_cast<float>(square.height) - 9)});
        network->answers = {answer(0.9f)};
        network->inputs.clear();
        feature.process_detections(frame, nullptr, nullptr, landmark_mode);
        ASSERT_EQ(network->inputs.size(), 1U);
        const auto& input = network->inputs[0];
        const auto red_at = [&](std::size_t x, std::size_t y) { return input[(y * 192 + x) * 3]; };
        const auto green_at = [&](std::size_t x, std::size_t y) { return input[(y * 192 + x) * 3 + 1]; };
        EXPECT_GT(green_at(70, 96), 200.0f);
        EXPECT_LT(red_at(70, 96), 50.0f);
        EXPECT_GT(red_at(122, 96), 200.0f);
        EXPECT_LT(green_at(122, 96), 50.0f);

        // The record's crop maps the square's centre (in the picture's own
        // space) onto the middle of the input, to a pixel in either space,
        // although a pixel of the detector's input spans ten of the picture's.
        const prior_record& r = records_of(frame)->records.at(0);
        const point2d centre = r.crop.transform_point(image.basis_transform.inverse().transform_point({400.0f, 300.0f}));
        EXPECT_NEAR(centre.x, 96.0f, 1.0f);
        EXPECT_NEAR(centre.y, 96.0f, 1.0f);
    }
}

TEST_F(prior_test, frames_without_detections_and_reset)
{
    frame_data no_event = test::frame_of(test::painted_image(64, 36, pixel_format::rgb,
        [](std::uint32_t, std::uint32_t) { return rgb_colour{}; }));
    feature.process_impl(no_event);
    frame_data empty = frame_with({});
    feature.process_impl(empty);
    EXPECT_EQ(network->runs, 0);
    EXPECT_EQ(records_of(no_event), nullptr);
    EXPECT_EQ(records_of(empty), nullptr);
    feature.clean();
    EXPECT_EQ(network->resets, 1);
}

TEST(prior_model, a_network_whose_tensors_are_smaller_than_the_records_need_turns_the_prior_off_with_one_warning)
{
    struct shape_case {
        const char* what;
        nn::tensor_shape input;
        std::vector<nn::tensor_shape> outputs;
    };
    const shape_case cases[] = {
        {"one angle", {192, 192, 3}, {{1, 1, 1}, {1, 1, 12}, {1, 1, 3}, {1, 1, 2}}},
        {"eleven roll bins", {192, 192, 3}, {{1, 1, 2}, {1, 1, 11}, {1, 1, 3}, {1, 1, 2}}},
        {"no scale", {192, 192, 3}, {{1, 1, 2}, {1, 1, 12}, {1, 1, 2}, {1, 1, 2}}},
        {"a score alone", {192, 192, 3}, {{1, 1, 2}, {1, 1, 12}, {1, 1, 3}, {1, 1, 1}}},
        {"three outputs", {192, 192, 3}, {{1, 1, 2}, {1, 1, 12}, {1, 1, 3}}},
        {"a grey input", {192, 192, 1}, {{1, 1, 2}, {1, 1, 12}, {1, 1, 3}, {1, 1, 2}}},
    };
    for (const auto& c : cases) {
        zyk::testing::log_capture logs;
        options_storage options;
        auto network = prior_network();
        network->input = c.input;
        network->outputs = c.outputs;
        prior feature(options, std::make_unique<fake_runner>(network));
        EXPECT_EQ(feature.runner(), nullptr) << c.what;
        for (int i = 0; i < 3; ++i) {
            frame_data frame = frame_with({box_of(40, 20, 20, 30)});
            feature.process_impl(frame);
            EXPECT_EQ(frame.find_event<ftk_prior_result>(), nullptr) << c.what;
        }
        EXPECT_EQ(network->runs, 0) << c.what;
        EXPECT_EQ(logs.at_least(severity_level::warning, "ftk_prior_nnTFL").size(), 1U) << c.what;
    }
}

// The adapted prior on the face the adapted detector finds in astronaut.png.
TEST(adapted_prior, on_the_astronaut_gives_an_upright_roll_and_a_crop_round_the_face_box)
{
    for (const char* model : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/images/astronaut.png"}) {
        if (!std::filesystem::exists(test::deps_folder() + model)) {
            GTEST_SKIP() << model << " is missing (scripts/setup.sh and a build)";
        }
    }
    zyk::testing::log_capture logs;
    resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_base_url("file://" + test::deps_folder());
    options_storage options;
    options.video_processing = true; // the detector reports from its first run
    face_detector_nn detector(options);
    ftk_prior_nn prior(options);
    ASSERT_NE(prior.runner(), nullptr);

    const test::rgb_picture astronaut = test::test_picture("astronaut");
    for (const bool landmark_mode : {false, true}) {
        SCOPED_TRACE(landmark_mode ? "landmark mode, shown mirrored" : "detector space");
        frame_data frame = test::frame_of(full_image_t(bpc8_image_t(
            image_format(astronaut.width, astronaut.height, camera_orientation::deg_0, landmark_mode),
            color_plane_vector(std::vector(astronaut.rgb)), pixel_format::rgb)));
        detector.process_impl(frame);
        prior.process_detections(frame, nullptr, nullptr, landmark_mode);
        const auto& detections = frame.get_event<face_rect_result>();
        ASSERT_EQ(detections.faces.size(), 1U);
        const auto* result = frame.find_event<ftk_prior_result>();
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->records.size(), 1U);
        const prior_record& r = result->records[0];
        EXPECT_NEAR(r.roll, 0.0f, 1e-6f);

        // The crop and the face box in the picture's own space.
        const transformation input_to_own = r.crop.inverse();
        const point2d c0 = input_to_own.transform_point({0.0f, 0.0f});
        const point2d c1 = input_to_own.transform_point({192.0f, 192.0f});
        const transformation det_to_own = detections.basis_transform.inverse();
        const face_box& b = detections.faces[0].box;
        const point2d f0 = det_to_own.transform_point({b.x0, b.y0});
        const point2d f1 = det_to_own.transform_point({b.x2, b.y2});
        EXPECT_LT(std::min(c0.x, c1.x), std::min(f0.x, f1.x));
        EXPECT_LT(std::min(c0.y, c1.y), std::min(f0.y, f1.y));
        EXPECT_GT(std::max(c0.x, c1.x), std::max(f0.x, f1.x));
        EXPECT_GT(std::max(c0.y, c1.y), std::max(f0.y, f1.y));
        std::cout << (landmark_mode ? "landmark mode" : "detector space") << ": pitch " << r.pitch << " yaw " << r.yaw
                  << " roll " << r.roll << " dx " << r.tx << " dy " << r.ty << " scale " << r.scale << "\n";
    }
}

} // namespace
} // namespace zyk::features
