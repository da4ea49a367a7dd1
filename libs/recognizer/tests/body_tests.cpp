// Body boxes and pose estimation: what the features make of exact network
// outputs (fake runners), the crops, the joint filters, and the adapted
// models on real pictures.

#include "counting_runner.hpp"
#include "fake_runner.hpp"
#include "ftk_pictures.hpp"
#include "hand_points.hpp"

#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/features/body/pose.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/results/body.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace zyk::features {

namespace {

using interfaces::pixel_format;
using test::fake_network;
using test::fake_runner;
using test::rgb_colour;

const std::string pose_path = "libs/recognizer/zyk/recognizer/internal/features/body/pose";

frame_data frame(std::uint32_t width, std::uint32_t height, bool mirrored = false, std::int32_t face_orientation = 0)
{
    image_format shape;
    shape.require_mirroring = mirrored;
    shape.face_orientation = face_orientation;
    return test::frame_of(test::painted_image(
        width, height, pixel_format::rgb, [](std::uint32_t, std::uint32_t) { return rgb_colour{10, 20, 30}; }, shape));
}

// A square frame to be shown mirrored whose camera pixels are `left` before
// column `split` and `right` from there on.
frame_data mirrored_halves(std::uint32_t side, std::uint32_t split, rgb_colour left, rgb_colour right)
{
    image_format shape;
    shape.require_mirroring = true;
    return test::frame_of(test::painted_image(
        side, side, pixel_format::rgb,
        [=](std::uint32_t x, std::uint32_t) { return x < split ? left : right; }, shape));
}

// --- Body box ---------------------------------------------------------------

// A detector with a 10x10 input and two slots answering one run's outputs.
std::shared_ptr<fake_network> box_network(
    std::vector<float> boxes, std::vector<float> classes, std::vector<float> scores, float count)
{
    auto n = std::make_shared<fake_network>();
    n->input = {10, 10, 3};
    n->outputs = {{2, 1, 4}, {1, 1, 2}, {1, 1, 2}, {1, 1, 1}};
    n->answers.push_back({std::move(boxes), std::move(classes), std::move(scores), {count}});
    return n;
}

TEST(body_box, boxes_become_picture_pixels_clipped_to_the_picture)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // An 80x80 picture in a 10x10 input: a box value v is picture pixel 80 v.
    // Edges sit between pixels so that truncation is not at the mercy of
    // rounding.
    const auto box = [](float top, float left, float bottom, float right) {
        return std::vector<float>{top / 80.0f, left / 80.0f, bottom / 80.0f, right / 80.0f};
    };
    const std::vector<float> inside = box(20.5f, 10.5f, 60.75f, 40.75f);
    const std::vector<float> second = box(0.0f, 0.0f, 40.75f, 40.75f);
    const auto join = [](std::vector<float> a, const std::vector<float>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct row {
        const char* what;
        std::vector<float> boxes;
        std::vector<float> classes;
        float count;
        std::int32_t face_orientation;
        std::vector<body_box_item> expected;
    };
    const row rows[] = {
        {"inside", join(inside, second), {0, 0}, 1, 0, {{10, 20, 30, 40, 0.9f}}},
        {"past the right edge", join(box(20.5f, 50.5f, 60.75f, 100.0f), second), {0, 0}, 1, 0,
            {{50, 20, 29, 40, 0.9f}}},
        {"wholly left", join(box(20.5f, -40.0f, 60.75f, -10.0f), second), {0, 0}, 1, 0, {{}}},
        // Turned by half a turn the corners swap: the box spans them.
        {"turned", join(inside, second), {0, 0}, 1, 180, {{39, 19, 30, 40, 0.9f}}},
        {"count 0", join(inside, second), {0, 0}, 0, 0, {}},
        {"count not a number", join(inside, second), {0, 0}, nan, 0, {}},
        {"count 2", join(inside, second), {0, 0}, 2, 0, {{10, 20, 30, 40, 0.9f}, {0, 0, 40, 40, 0.7f}}},
        {"count above the slots", join(inside, second), {0, 0}, 5, 0, {{10, 20, 30, 40, 0.9f}, {0, 0, 40, 40, 0.7f}}},
        {"not a person", join(inside, second), {1, 0}, 2, 0, {{0, 0, 40, 40, 0.7f}}},
    };
    for (const row& r : rows) {
        auto network = box_network(r.boxes, r.classes, {0.9f, 0.7f}, r.count);
        body_box feature(std::make_unique<fake_runner>(network));
        frame_data f = frame(80, 80, false, r.face_orientation);
        feature.process_impl(f);
        const auto* event = f.find_event<body_box_data_t>();
        ASSERT_NE(event, nullptr) << r.what;
        EXPECT_EQ(event->items, r.expected) << r.what;
    }
}

// Beside each clipped box the event keeps the whole one, rounded to whole
// pixels: the frame of the person for the pose network.
TEST(body_box, the_whole_boxes_reach_past_the_picture)
{
    // An 80x80 picture in a 10x10 input, two people past its edges.
    auto network = box_network({20.5f / 80, 50.5f / 80, 60.75f / 80, 100.0f / 80, -0.5f, -40.0f / 80,
                                   1.5f, -10.0f / 80},
        {0, 0}, {0.9f, 0.7f}, 2);
    body_box feature(std::make_unique<fake_runner>(network));
    frame_data f = frame(80, 80);
    feature.process_impl(f);
    const auto* event = f.find_event<body_box_data_t>();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->items, (std::vector<body_box_item>{{50, 20, 29, 40, 0.9f}, {}}));
    EXPECT_EQ(event->unclipped, (std::vector<body_box_item>{{51, 21, 49, 40, 0.9f}, {-40, -40, 30, 160, 0.7f}}));
}

// A picture shown mirrored reaches the network mirrored, and its boxes come
// back where they are shown: a bright block on the left of the camera's
// pixels is on the right of the input, and a box there is on the right.
TEST(body_box, a_mirrored_picture_gives_boxes_where_they_are_shown)
{
    auto n = box_network(std::vector<float>{0.25f, 0.75f, 0.75f, 1.0f, 0, 0, 0, 0}, {0, 0}, {0.9f, 0.1f}, 1);
    body_box feature(std::make_unique<fake_runner>(n));
    frame_data f = mirrored_halves(80, 20, {255, 255, 255}, {0, 0, 0});
    feature.process_impl(f);
    ASSERT_EQ(n->inputs.size(), 1U);
    // Input pixel (x, 5), red channel, in -1..1.
    const auto input_at = [&](std::size_t x) { return n->inputs[0][(5 * 10 + x) * 3]; };
    EXPECT_GT(input_at(9), 0.9f);
    EXPECT_LT(input_at(0), -0.9f);
    const auto* event = f.find_event<body_box_data_t>();
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(event->items.size(), 1U);
    EXPECT_GE(event->items[0].x, 59);
    EXPECT_LE(event->items[0].x, 60);
    EXPECT_GE(event->items[0].width, 19);
}

TEST(body_box, a_turned_device_resets_the_network_before_the_next_run)
{
    auto n = box_network({0.2f, 0.1f, 0.6f, 0.5f, 0, 0, 0, 0}, {0, 0}, {0.9f, 0.1f}, 1);
    body_box feature(std::make_unique<fake_runner>(n));
    for (const auto& [orientation, resets] : {std::pair{0, 0}, std::pair{90, 1}, std::pair{90, 1}, std::pair{0, 2}}) {
        frame_data f = frame(100, 100, false, orientation);
        feature.process_impl(f);
        EXPECT_EQ(n->resets, resets) << "at " << orientation;
    }
    EXPECT_EQ(n->runs, 4);
}

TEST(body_box, a_count_output_without_a_value_is_refused_once)
{
    zyk::testing::log_capture logs;
    auto n = box_network({0.2f, 0.1f, 0.6f, 0.5f, 0, 0, 0, 0}, {0, 0}, {0.9f, 0.1f}, 1);
    n->outputs[3] = {1, 1, 0};
    body_box feature(std::make_unique<fake_runner>(n));
    for (int i = 0; i < 3; ++i) {
        frame_data f = frame(100, 100);
        feature.process_impl(f);
        EXPECT_EQ(f.find_event<body_box_data_t>(), nullptr);
    }
    EXPECT_EQ(n->runs, 0);
    EXPECT_EQ(logs.messages(severity_level::warning, "The network flow/ssd_body_box.tflite is off").size(), 1U);
}

TEST(body_box, an_invalid_runner_adds_nothing)
{
    auto n = box_network({0.2f, 0.1f, 0.6f, 0.5f, 0, 0, 0, 0}, {0, 0}, {0.9f, 0.1f}, 1);
    n->valid = false;
    body_box feature(std::make_unique<fake_runner>(n));
    frame_data f = frame(100, 100);
    feature.process_impl(f);
    EXPECT_EQ(f.find_event<body_box_data_t>(), nullptr);
    EXPECT_EQ(n->runs, 0);
}

// --- Pose estimation --------------------------------------------------------

// A pose network with an 8x8 input and 4x4 heat maps of `channels`: joint i
// peaks (0.8) at cell (i % 4, i / 4 % 4).
std::shared_ptr<fake_network> pose_network(std::int64_t channels = 14)
{
    auto n = std::make_shared<fake_network>();
    n->input = {8, 8, 3};
    n->outputs = {{1, 1, 5}, {4, 4, channels}};
    std::vector<float> maps(static_cast<std::size_t>(16 * channels), 0.0f);
    for (std::int64_t i = 0; i < channels; ++i) {
        const std::int64_t cell = (i / 4 % 4) * 4 + i % 4;
        maps[static_cast<std::size_t>(cell * channels + i)] = 0.8f;
    }
    n->answers.push_back({std::vector<float>(5, 0.0f), maps});
    return n;
}

class pose_test : public ::testing::Test {
protected:
    frame_data frame_with_boxes(std::uint32_t side, std::vector<body_box_item> boxes)
    {
        frame_data f = frame(side, side);
        f.add_event(allocate_unique<body_box_data_t>(std::move(boxes)));
        return f;
    }

    std::shared_ptr<fake_network> network = pose_network();
    // Stands still unless a test moves it; the features are made after it.
    testing::manual_clock clock;
    // One look at each input: the fake network answers the same whatever it
    // is shown (the two looks have tests of their own).
    pose_estimation feature{std::make_unique<fake_runner>(network), nullptr, false};
};

// On the whole 80x80 frame cell (c, r) is picture pixel (20 c, 20 r).
void expect_whole_frame_joints(const body_pose_item& item)
{
    for (std::size_t i = 0; i < pose_estimation_data_t::last_joint; ++i) {
        EXPECT_NEAR(item.points[i].x, static_cast<float>(i % 4 * 20), 1e-3) << "joint " << i;
        EXPECT_NEAR(item.points[i].y, static_cast<float>(i / 4 % 4 * 20), 1e-3) << "joint " << i;
        EXPECT_FLOAT_EQ(item.scores[i], 0.8f) << "joint " << i;
    }
}

TEST_F(pose_test, without_a_confident_box_the_whole_frame_runs)
{
    for (const auto& boxes : {std::vector<body_box_item>{{10, 10, 20, 40, 0.4f}, {40, 10, 20, 40, 0.3f}},
             std::vector<body_box_item>{}}) {
        frame_data f = frame_with_boxes(80, boxes);
        feature.process_impl(f);
        const auto* pose = f.find_event<body_pose_data_t>();
        ASSERT_NE(pose, nullptr);
        ASSERT_EQ(pose->items.size(), 1U);
        expect_whole_frame_joints(pose->items[0]);
    }
    // A frame without a body box event counts as none confident.
    frame_data f = frame(80, 80);
    feature.process_impl(f);
    ASSERT_NE(f.find_event<body_pose_data_t>(), nullptr);
    expect_whole_frame_joints(f.find_event<body_pose_data_t>()->items.at(0));
    EXPECT_EQ(network->runs, 3);
}

// Red, green and blue of pixel (x, y) of run `run`'s 8x8 input.
rgb_colour input_colour(const fake_network& n, std::size_t run, std::size_t x, std::size_t y)
{
    const float* p = &n.inputs.at(run)[(y * 8 + x) * 3];
    return {static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]), static_cast<std::uint8_t>(p[2])};
}

// Each confident box frames its person: the network sees the square about
// the box's whole (unclipped) box, as wide as its longer side, or a quarter
// wider when the part of it within the picture is taller than wide, the
// picture's edge repeated where it reaches past the picture, and the joints
// come back from it into the picture's pixels. Only the first two confident
// boxes give people; one alone gives one.
TEST_F(pose_test, each_of_the_first_two_confident_boxes_runs_on_the_square_that_frames_its_person)
{
    // The second box reaches past the picture's top left, tall within it: its
    // whole box is the square of 160 at (-40, -60), framed in the square of
    // 200 at (-60, -80); the third's, 80 at (190, 30), is its own frame.
    auto boxes = allocate_unique<body_box_data_t>(
        std::vector<body_box_item>{
            {300, 300, 50, 50, 0.3f}, {0, 0, 100, 130, 0.9f}, {190, 40, 80, 70, 0.5f}, {100, 250, 60, 100, 0.8f}},
        std::vector<body_box_item>{
            {300, 300, 50, 50, 0.3f}, {-40, -60, 160, 160, 0.9f}, {190, 30, 80, 80, 0.5f}, {100, 250, 60, 100, 0.8f}});
    frame_data f = frame(400, 400);
    f.add_event(std::move(boxes));
    feature.process_impl(f);
    EXPECT_EQ(network->runs, 2);
    const auto* pose = f.find_event<body_pose_data_t>();
    ASSERT_NE(pose, nullptr);
    ASSERT_EQ(pose->items.size(), 2U);
    // Cell (c, r) of a 4x4 map is 1/4 of the square across and down.
    struct square {
        float x;
        float y;
        float side;
    };
    const square squares[] = {{-60, -80, 200}, {190, 30, 80}};
    for (std::size_t k = 0; k < 2; ++k) {
        for (std::size_t i = 0; i < pose_estimation_data_t::last_joint; ++i) {
            const float step = squares[k].side / 4.0f;
            EXPECT_NEAR(pose->items[k].points[i].x, squares[k].x + static_cast<float>(i % 4) * step, 1e-3)
                << "person " << k << " joint " << i;
            EXPECT_NEAR(pose->items[k].points[i].y, squares[k].y + static_cast<float>(i / 4 % 4) * step, 1e-3)
                << "person " << k << " joint " << i;
        }
    }
    // Past the picture the input repeats the picture's edge: here its colour.
    EXPECT_EQ(input_colour(*network, 0, 0, 0), (rgb_colour{10, 20, 30}));
    EXPECT_EQ(input_colour(*network, 0, 7, 7), (rgb_colour{10, 20, 30}));
    EXPECT_EQ(input_colour(*network, 1, 0, 0), (rgb_colour{10, 20, 30}));

    // One confident box without a whole box: the square about the box itself,
    // 80 about its centre (50, 50).
    pose_estimation alone(std::make_unique<fake_runner>(pose_network()), nullptr, false);
    frame_data one = frame_with_boxes(400, {{10, 30, 80, 40, 0.9f}});
    alone.process_impl(one);
    const auto* single = one.find_event<body_pose_data_t>();
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(single->items.size(), 1U);
    EXPECT_NEAR(single->items[0].points[5].x, 10.0f + 20.0f, 1e-3);
    EXPECT_NEAR(single->items[0].points[5].y, 10.0f + 20.0f, 1e-3);
}

// Past a picture's edges the input repeats the edge, in a picture of two
// planes too (grey, not the green of zero chroma): the public pose network
// sees a bust's body go on below the picture rather than end in black.
TEST_F(pose_test, past_the_picture_the_input_repeats_its_edge)
{
    // Dark grey left of column 50, light grey from there on.
    std::vector<std::uint8_t> luma(100 * 100);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        luma[i] = i % 100 < 50 ? 50 : 200;
    }
    std::vector<std::uint8_t> chroma(100 * 100 / 2, 128);
    frame_data f = test::frame_of(full_image_t(
        yuv_image_t(image_format(100, 100), color_plane_vector(std::move(luma)), color_plane_vector(std::move(chroma)))));
    f.add_event(allocate_unique<body_box_data_t>(std::vector<body_box_item>{{0, 0, 100, 100, 0.9f}},
        std::vector<body_box_item>{{-100, -100, 200, 200, 0.9f}}));
    feature.process_impl(f);
    // The square of 200 at (-100, -100): input pixel (c, r) samples picture
    // pixel (25 c - 88, 25 r - 88), the nearest edge pixel where that lies
    // outside.
    ASSERT_EQ(network->inputs.size(), 1U);
    EXPECT_EQ(input_colour(*network, 0, 0, 0), (rgb_colour{50, 50, 50}));
    EXPECT_EQ(input_colour(*network, 0, 0, 7), (rgb_colour{50, 50, 50}));
    EXPECT_EQ(input_colour(*network, 0, 7, 0), (rgb_colour{200, 200, 200}));
    EXPECT_EQ(input_colour(*network, 0, 4, 4), (rgb_colour{50, 50, 50}));
    EXPECT_EQ(input_colour(*network, 0, 6, 6), (rgb_colour{200, 200, 200}));
}

// On a mirrored frame the boxes lie where the people are shown; the network
// sees each person's square where the person is in the camera's pixels,
// shown mirrored like the whole frame, and the joints come back in the
// camera's pixels.
TEST_F(pose_test, the_squares_of_a_mirrored_frame_are_where_the_people_are)
{
    // The camera's pixels: red on the left, blue on the right; shown
    // mirrored, the red is on the right.
    frame_data f = mirrored_halves(400, 200, {255, 0, 0}, {0, 0, 255});
    const std::vector<body_box_item> shown{{20, 100, 64, 96, 0.9f}, {300, 100, 64, 96, 0.8f}};
    f.add_event(allocate_unique<body_box_data_t>(shown));
    feature.process_impl(f);
    ASSERT_EQ(network->inputs.size(), 2U);
    // The middle of each input: the first person is on the blue side of the
    // camera's pixels, the second on the red.
    EXPECT_EQ(input_colour(*network, 0, 4, 4), (rgb_colour{0, 0, 255}));
    EXPECT_EQ(input_colour(*network, 1, 4, 4), (rgb_colour{255, 0, 0}));

    const auto* pose = f.find_event<body_pose_data_t>();
    ASSERT_NE(pose, nullptr);
    ASSERT_EQ(pose->items.size(), 2U);
    // The squares of 120 about the boxes, taller than wide (from x = 288 and
    // 8, y = 88 in the camera's pixels) run from x = 408 and 128 leftwards: cell c is 30 c
    // pixels from there.
    const float right_edges[] = {408.0f, 128.0f};
    for (std::size_t k = 0; k < 2; ++k) {
        for (std::size_t i = 0; i < pose_estimation_data_t::last_joint; ++i) {
            EXPECT_NEAR(pose->items[k].points[i].x, right_edges[k] - static_cast<float>(i % 4) * 30.0f, 1e-3)
                << "person " << k << " joint " << i;
            EXPECT_NEAR(pose->items[k].points[i].y, 88.0f + static_cast<float>(i / 4 % 4) * 30.0f, 1e-3)
                << "person " << k << " joint " << i;
        }
    }
}

// A pose network with an 8x8 input and 4x4 heat maps of 14 joints whose
// runs answer in turn: run k puts every joint at cell `cells[k]` (column,
// row) with `cells[k].score`, -0.5 elsewhere; the last answer stays.
struct joint_cell {
    std::int64_t c;
    std::int64_t r;
    float score;
};
std::shared_ptr<fake_network> answering_pose_network(const std::vector<joint_cell>& cells)
{
    auto n = std::make_shared<fake_network>();
    n->input = {8, 8, 3};
    n->outputs = {{1, 1, 5}, {4, 4, 14}};
    for (const joint_cell& cell : cells) {
        std::vector<float> maps(static_cast<std::size_t>(16 * 14), -0.5f);
        for (std::size_t j = 0; j < 14; ++j) {
            maps[static_cast<std::size_t>((cell.r * 4 + cell.c) * 14) + j] = cell.score;
        }
        n->answers.push_back({std::vector<float>(5, 0.0f), maps});
    }
    return n;
}

// Red left of column 20 of an 80 x 80 frame, blue from there on.
frame_data red_and_blue_frame()
{
    return test::frame_of(test::painted_image(80, 80, pixel_format::rgb,
        [](std::uint32_t x, std::uint32_t) { return x < 20 ? rgb_colour{255, 0, 0} : rgb_colour{0, 0, 255}; }));
}

void expect_every_joint_at(const body_pose_item& item, point2d at, float score, const std::string& where)
{
    for (std::size_t i = 0; i < pose_estimation_data_t::last_joint; ++i) {
        EXPECT_NEAR(item.points[i].x, at.x, 0.01f) << where << ", joint " << i;
        EXPECT_NEAR(item.points[i].y, at.y, 0.01f) << where << ", joint " << i;
        EXPECT_NEAR(item.scores[i], score, 1e-6) << where << ", joint " << i;
    }
}

// The network looks at each input twice, the second time mirrored: each
// joint is the mean of where the first look puts it and where the second
// puts its partner (a left shoulder seen mirrored is a right one), mapped
// back through the mirror.
TEST_F(pose_test, the_network_looks_twice_the_second_time_mirrored_and_each_joint_is_the_mean)
{
    // The first look puts every joint at cell (1, 1), the second at cell
    // (1, 2), with lower scores; past cell 0 the maps hold -1.
    auto n = answering_pose_network({{1, 1, 0.8f}, {1, 2, 0.4f}});
    pose_estimation twice(std::make_unique<fake_runner>(n));
    frame_data f = red_and_blue_frame();
    twice.process_impl(f);
    ASSERT_EQ(n->runs, 2);
    // The second input is the first mirrored: red on its right.
    EXPECT_EQ(input_colour(*n, 0, 1, 4), (rgb_colour{255, 0, 0}));
    EXPECT_EQ(input_colour(*n, 0, 6, 4), (rgb_colour{0, 0, 255}));
    EXPECT_EQ(input_colour(*n, 1, 6, 4), (rgb_colour{255, 0, 0}));
    EXPECT_EQ(input_colour(*n, 1, 1, 4), (rgb_colour{0, 0, 255}));
    const auto* pose = f.find_event<body_pose_data_t>();
    ASSERT_NE(pose, nullptr);
    ASSERT_EQ(pose->items.size(), 1U);
    // Cell (c, r) is picture pixel (20 c, 20 r) in the first look and
    // (80 - 20 c, 20 r) in the mirrored one: (20, 20) and (60, 40).
    expect_every_joint_at(pose->items[0], {40.0f, 30.0f}, 0.6f, "both looks");
}

// On video a person's first frame has both looks and each later one a single
// look, by turns as it is and mirrored: the look of the frame before stands
// for the other. The filter's samples lie far apart in time, so it passes
// them on.
TEST_F(pose_test, on_video_each_frame_takes_one_look_by_turns_and_the_other_comes_from_the_frame_before)
{
    // Frame 1: (1, 1) and mirrored (1, 2); frame 2: (2, 1); frame 3:
    // mirrored (2, 2); frame 4: (3, 1).
    auto n = answering_pose_network({{1, 1, 0.8f}, {1, 2, 0.4f}, {2, 1, 0.8f}, {2, 2, 0.4f}, {3, 1, 0.8f}});
    pose_estimation video(std::make_unique<fake_runner>(n));
    struct step {
        int runs;
        bool mirrored_input;
        point2d joints;
    };
    // Cell (c, r) is (20 c, 20 r) as seen, (80 - 20 c, 20 r) mirrored.
    const step steps[] = {
        {2, true, {40.0f, 30.0f}}, // (20, 20) and (60, 40)
        {3, false, {50.0f, 30.0f}}, // (40, 20) beside (60, 40) of frame 1
        {4, true, {40.0f, 30.0f}}, // (40, 40) beside (40, 20) of frame 2
        {5, false, {50.0f, 30.0f}}, // (60, 20) beside (40, 40) of frame 3
    };
    for (std::size_t k = 0; k < std::size(steps); ++k) {
        const std::string where = "frame " + std::to_string(k + 1);
        frame_data f = red_and_blue_frame();
        video.process_impl(f);
        clock.advance(std::chrono::hours(1));
        ASSERT_EQ(n->runs, steps[k].runs) << where;
        // The last run's input: red on its left as seen, on its right mirrored.
        const auto last = static_cast<std::size_t>(n->runs - 1);
        EXPECT_EQ(input_colour(*n, last, steps[k].mirrored_input ? 6 : 1, 4), (rgb_colour{255, 0, 0})) << where;
        const auto* pose = f.find_event<body_pose_data_t>();
        ASSERT_NE(pose, nullptr);
        ASSERT_EQ(pose->items.size(), 1U);
        expect_every_joint_at(pose->items[0], steps[k].joints, 0.6f, where);
    }
}

// The look of the frame before is carried with the square that frames the
// person, so it follows a person who moves; a person framed otherwise (a box
// that shares half its area or less with the last one, a new person in the
// second slot, a turned device) gets both looks again.
TEST_F(pose_test, the_look_of_the_frame_before_follows_the_person_and_another_person_gets_both_looks)
{
    // Frame 1 as seen at (1, 1), mirrored at (1, 2); then (2, 1) as seen,
    // then the same for every later run.
    auto n = answering_pose_network({{1, 1, 0.8f}, {1, 2, 0.4f}, {2, 1, 0.8f}});
    pose_estimation video(std::make_unique<fake_runner>(n));
    const auto run = [&](std::vector<body_box_item> boxes, std::int32_t face_orientation = 0) {
        frame_data f = frame(400, 400, false, face_orientation);
        f.add_event(allocate_unique<body_box_data_t>(std::move(boxes)));
        video.process_impl(f);
        clock.advance(std::chrono::hours(1));
        return f;
    };
    // The square of 80 about the box's centre: (10, 10) to (90, 90); cell
    // (c, r) is (10 + 20 c, 10 + 20 r) as seen, (90 - 20 c, 10 + 20 r)
    // mirrored.
    const body_box_item first{10, 30, 80, 40, 0.9f};
    frame_data f = run({first});
    ASSERT_EQ(n->runs, 2);
    expect_every_joint_at(f.get_event<body_pose_data_t>().items.at(0), {50.0f, 40.0f}, 0.6f, "first frame");

    // 8 pixels on (the boxes share 82 % of their area): one look, (2, 1) as
    // seen at (58, 30), beside the mirrored look's (70, 50) carried 8 on.
    f = run({{18, 30, 80, 40, 0.9f}});
    ASSERT_EQ(n->runs, 3);
    expect_every_joint_at(f.get_event<body_pose_data_t>().items.at(0), {68.0f, 40.0f}, 0.6f, "moved on");

    struct step {
        const char* what;
        std::vector<body_box_item> boxes;
        std::int32_t face_orientation;
        int runs;
    };
    const step steps[] = {
        {"the same person again", {{18, 30, 80, 40, 0.9f}}, 0, 1},
        {"half the area shared", {{58, 30, 80, 40, 0.9f}}, 0, 2},
        {"a second person comes", {{58, 30, 80, 40, 0.9f}, {200, 200, 80, 80, 0.9f}}, 0, 3},
        {"both stay", {{58, 30, 80, 40, 0.9f}, {200, 200, 80, 80, 0.9f}}, 0, 2},
        {"the device turns", {{58, 30, 80, 40, 0.9f}, {200, 200, 80, 80, 0.9f}}, 90, 4},
        {"the second one leaves", {{58, 30, 80, 40, 0.9f}}, 90, 1},
        {"and comes back", {{58, 30, 80, 40, 0.9f}, {200, 200, 80, 80, 0.9f}}, 90, 3},
        {"no confident box: the whole frame", {}, 90, 2},
        {"the whole frame again", {}, 90, 1},
    };
    for (const step& s : steps) {
        const int before = n->runs;
        run(s.boxes, s.face_orientation);
        EXPECT_EQ(n->runs - before, s.runs) << s.what;
    }
}

TEST(pose_looks, a_joint_takes_its_partner_from_the_mirrored_look)
{
    body_pose_item seen;
    body_pose_item mirrored;
    for (std::size_t i = 0; i < pose_estimation_data_t::last_joint; ++i) {
        seen.points[i] = {static_cast<float>(i), 0.0f};
        seen.scores[i] = 0.5f;
        mirrored.points[i] = {100.0f + static_cast<float>(i), 10.0f};
        mirrored.scores[i] = 0.7f;
    }
    // The right elbow (4) has no value in the first look, the right wrist's
    // partner (the left wrist, 5) none in the mirrored one.
    seen.scores[4] = -1.0f;
    mirrored.scores[5] = -1.0f;
    const body_pose_item both = combine_looks(seen, mirrored);
    struct row {
        std::size_t joint;
        body_point at;
        float score;
    };
    const row rows[] = {
        {0, {50.0f, 5.0f}, 0.6f},   // the nose is its own partner
        {1, {51.5f, 5.0f}, 0.6f},   // left shoulder with the mirrored right one
        {2, {51.5f, 5.0f}, 0.6f},   // and the other way round
        {4, {103.0f, 10.0f}, 0.7f}, // the mirrored look alone
        {6, {6.0f, 0.0f}, 0.5f},    // the first look alone
        {13, {63.0f, 5.0f}, 0.6f},  // the centre between the hips
    };
    for (const row& r : rows) {
        EXPECT_NEAR(both.points[r.joint].x, r.at.x, 1e-4) << "joint " << r.joint;
        EXPECT_NEAR(both.points[r.joint].y, r.at.y, 1e-4) << "joint " << r.joint;
        EXPECT_NEAR(both.scores[r.joint], r.score, 1e-6) << "joint " << r.joint;
    }
}

// The square is about the box where the picture is shown, its side the
// margin times the box's longer side, however the camera stores the picture;
// the margin is a quarter wider for a person the picture shows taller than
// wide.
TEST(pose_crops, the_region_is_the_square_about_the_box_where_it_is_shown)
{
    struct row {
        const char* what;
        camera_orientation orientation;
        bool mirrored;
        body_box_item box;
    };
    const row rows[] = {
        {"tall", camera_orientation::deg_0, false, {10, 20, 30, 40, 0.5f}},
        {"wide, mirrored", camera_orientation::deg_0, true, {10, 20, 60, 40, 0.5f}},
        {"turned", camera_orientation::deg_90, false, {10, 20, 30, 40, 0.5f}},
        {"turned and mirrored", camera_orientation::deg_90, true, {10, 20, 30, 40, 0.5f}},
        {"past every edge", camera_orientation::deg_270, false, {-300, -200, 1000, 700, 0.5f}},
    };
    for (const row& r : rows) {
        const full_image_t image = test::painted_image(400, 300, pixel_format::rgb,
            [](std::uint32_t, std::uint32_t) { return rgb_colour{0, 0, 0}; },
            image_format(400, 300, r.orientation, r.mirrored));
        const rect region = pose_region(r.box, image, 1.25f);
        // The region's corners where the picture is shown.
        const transformation shown = nn::helpers::mirrored_image_basis(image);
        const point2d a = shown.transform_point({static_cast<float>(region.x), static_cast<float>(region.y)});
        const point2d b = shown.transform_point(
            {static_cast<float>(region.x + region.width), static_cast<float>(region.y + region.height)});
        const float side = 1.25f * static_cast<float>(std::max(r.box.width, r.box.height));
        EXPECT_EQ(region.width, region.height) << r.what;
        EXPECT_NEAR(std::abs(a.x - b.x), side, 1.0f) << r.what;
        EXPECT_NEAR(std::abs(a.y - b.y), side, 1.0f) << r.what;
        EXPECT_NEAR((a.x + b.x) / 2.0f, static_cast<float>(r.box.x) + static_cast<float>(r.box.width) / 2.0f, 1.0f)
            << r.what;
        EXPECT_NEAR((a.y + b.y) / 2.0f, static_cast<float>(r.box.y) + static_cast<float>(r.box.height) / 2.0f, 1.0f)
            << r.what;
        // Upright, the box of a camera held sideways has its width and
        // height swapped.
        const bool sideways = r.orientation == camera_orientation::deg_90 || r.orientation == camera_orientation::deg_270;
        const bool tall = (sideways ? r.box.width > r.box.height : r.box.height > r.box.width);
        EXPECT_EQ(pose_frame_margin_of(r.box, image), tall ? pose_frame_margin_tall : pose_frame_margin) << r.what;
    }
}

// The joint lies between the cells where the values either side of the best
// one put the top of the bump: the adapted pose model's bumps, round points
// between the cells, come back to within a twentieth of a cell.
TEST(pose_decode, joints_lie_between_the_cells_at_the_top_of_their_bump)
{
    const nn::tensor_shape shape{16, 16, 14};
    struct row {
        float x;
        float y;
    };
    const row rows[] = {{5.3f, 7.8f}, {9.5f, 2.0f}, {0.2f, 15.0f}, {11.0f, 11.45f}};
    std::vector<float> maps(static_cast<std::size_t>(shape.element_count()));
    for (std::size_t j = 0; j < 14; ++j) {
        const row& peak = rows[j % 4];
        for (std::int64_t r = 0; r < 16; ++r) {
            for (std::int64_t c = 0; c < 16; ++c) {
                const float dx = static_cast<float>(c) - peak.x;
                const float dy = static_cast<float>(r) - peak.y;
                // A bump of half-width two cells, as the adapter writes it.
                maps[static_cast<std::size_t>((r * 16 + c) * 14) + j] = 0.9f / (1.0f + (dx * dx + dy * dy) / 4.0f);
            }
        }
    }
    const body_pose_item item = decode_heatmaps(maps, shape, transformation());
    for (std::size_t j = 0; j < 14; ++j) {
        const row& peak = rows[j % 4];
        // At the maps' edge (x 0.2 and y 15) the best cell is kept.
        const float x = peak.x < 1.0f ? 0.0f : peak.x;
        EXPECT_NEAR(item.points[j].x, x, 0.05f) << "joint " << j;
        EXPECT_NEAR(item.points[j].y, peak.y, 0.05f) << "joint " << j;
        EXPECT_NEAR(item.scores[j], 0.9f, 0.1f) << "joint " << j;
    }
}

TEST(pose_filter, the_first_sample_passes_and_later_ones_are_smoothed)
{
    one_euro_filter f;
    EXPECT_EQ(f.filter(12.5f, 3.0f), 12.5f);
    const float second = f.filter(20.0f, 3.1f);
    EXPECT_GT(second, 12.5f);
    EXPECT_LT(second, 20.0f);
    EXPECT_NEAR(f.frequency, 10.0, 1e-3);
}

// The smoother's times count from its making, so that a float keeps the
// milliseconds however long the machine has been up: 10 ms after 40 days
// are 100 samples a second, not the same time again.
TEST(pose_filter, the_smoother_keeps_milliseconds_after_days_of_uptime)
{
    testing::manual_clock clock(std::chrono::hours(24 * 40));
    pose_smoother smoother;
    body_pose_item item;
    item.points.fill({10.0f, 10.0f});
    smoother.smooth(0, item, std::nullopt);
    clock.advance(std::chrono::milliseconds(10));
    item.points.fill({20.0f, 20.0f});
    smoother.smooth(0, item, std::nullopt);
    EXPECT_NEAR(smoother.x_filter(0, 0).frequency, 100.0, 0.01);
    EXPECT_GT(item.points[0].x, 10.0f);
    EXPECT_LT(item.points[0].x, 20.0f);
}

// While a video is processed the joints are smoothed a frame of 30 a second
// apart, however long the frames take: the same frames give the same joints.
TEST_F(pose_test, while_a_video_is_processed_the_joints_are_smoothed_a_frame_apart)
{
    options_storage options;
    options.video_processing = true;
    pose_estimation video{std::make_unique<fake_runner>(network), &options, false};
    for (const auto step : {std::chrono::milliseconds(0), std::chrono::milliseconds(5000)}) {
        frame_data f = frame(80, 80);
        video.process_impl(f);
        clock.advance(step);
    }
    frame_data f = frame(80, 80);
    video.process_impl(f);
    EXPECT_NEAR(video.smoother().x_filter(0, 0).frequency, 30.0, 0.01);
    // Live, the clock's own time.
    for (const auto step : {std::chrono::milliseconds(10), std::chrono::milliseconds(10)}) {
        clock.advance(step);
        frame_data live = frame(80, 80);
        feature.process_impl(live);
    }
    EXPECT_NEAR(feature.smoother().x_filter(0, 0).frequency, 100.0, 0.01);
}

TEST_F(pose_test, a_slot_starts_afresh_for_a_person_apart_from_its_last_one)
{
    body_pose_item item;
    const auto at = [&item](float x) {
        item.points.fill({x, x});
        return item;
    };
    pose_smoother smoother;
    const body_box_item first{0, 0, 50, 50, 1};
    item = at(10.0f);
    smoother.smooth(0, item, first);
    EXPECT_EQ(item.points[0].x, 10.0f);

    // The same person a little further on: smoothed.
    clock.set(std::chrono::milliseconds(100));
    item = at(20.0f);
    smoother.smooth(0, item, body_box_item{10, 0, 50, 50, 1});
    EXPECT_GT(item.points[0].x, 10.0f);
    EXPECT_LT(item.points[0].x, 20.0f);

    // Someone else in that slot: the first sample again.
    clock.set(std::chrono::milliseconds(200));
    item = at(300.0f);
    smoother.smooth(0, item, body_box_item{200, 200, 50, 50, 1});
    EXPECT_EQ(item.points[0].x, 300.0f);
    EXPECT_EQ(item.points[13].y, 300.0f);

    // Without a box (the whole frame, no confident box) the slot goes on.
    clock.set(std::chrono::milliseconds(300));
    item = at(310.0f);
    smoother.smooth(0, item, std::nullopt);
    EXPECT_LT(item.points[0].x, 310.0f);
}

TEST(pose_estimation_errors, heat_maps_of_13_channels_are_refused)
{
    pose_estimation feature(std::make_unique<fake_runner>(pose_network(13)));
    frame_data f = frame(80, 80);
    EXPECT_LOCATED_THROW(feature.process_impl(f), std::logic_error, pose_path,
        "channels == pose_estimation_data_t::joint_indexes::last_joint");
    EXPECT_EQ(f.find_event<body_pose_data_t>(), nullptr);
}

TEST(pose_estimation_errors, the_model_files_must_exist)
{
    resource_manager resources;
    resources.add_scheme_handler("file");
    try {
        body_box boxes;
        FAIL() << "the body box feature started without its model";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Resource not found with specified URL: \"flow/ssd_body_box.tflite"),
            std::string::npos)
            << e.what();
    }
    try {
        pose_estimation pose;
        FAIL() << "the pose feature started without its model";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Resource not found with specified URL: \"flow/pose_estimation.tflite"),
            std::string::npos)
            << e.what();
    }
}

// --- The adapted models -----------------------------------------------------

// Where the camera's pixel of upright point (x, y) of a width x height
// picture lies when the camera is turned by `orientation` (the clockwise
// turn that makes its pictures upright).
point2d camera_point(point2d p, std::uint32_t width, std::uint32_t height, camera_orientation orientation)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    switch (orientation) {
    case camera_orientation::deg_90:
        return {p.y, w - p.x};
    case camera_orientation::deg_180:
        return {w - p.x, h - p.y};
    case camera_orientation::deg_270:
        return {h - p.y, p.x};
    default:
        return p;
    }
}

// An upright picture as a camera turned by `orientation` takes it.
test::rgb_picture as_taken(const test::rgb_picture& upright, camera_orientation orientation)
{
    const bool sideways = orientation == camera_orientation::deg_90 || orientation == camera_orientation::deg_270;
    test::rgb_picture out{sideways ? upright.height : upright.width, sideways ? upright.width : upright.height,
        std::vector<std::uint8_t>(upright.rgb.size())};
    for (std::uint32_t y = 0; y < upright.height; ++y) {
        for (std::uint32_t x = 0; x < upright.width; ++x) {
            // Pixel centres, and the pixel whose centre that is.
            const point2d c = camera_point({static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f}, upright.width,
                upright.height, orientation);
            const std::size_t to = (static_cast<std::size_t>(c.y) * out.width + static_cast<std::size_t>(c.x)) * 3;
            const std::size_t from = (static_cast<std::size_t>(y) * upright.width + x) * 3;
            std::copy_n(upright.rgb.begin() + static_cast<std::ptrdiff_t>(from), 3,
                out.rgb.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return out;
}

// Two copies of a 512 x 512 picture side by side in a grey 1280 x 720
// frame: their left edges and their top.
constexpr std::array<float, 2> two_of_lefts{128.0f, 640.0f};
constexpr float two_of_top = 104.0f;
test::rgb_picture two_of(const test::rgb_picture& one)
{
    test::rgb_picture out{1280, 720, std::vector<std::uint8_t>(1280 * 720 * 3, 128)};
    for (const float left : two_of_lefts) {
        for (std::uint32_t y = 0; y < one.height; ++y) {
            const auto from = one.rgb.begin() + static_cast<std::ptrdiff_t>(y) * one.width * 3;
            const auto to = (static_cast<std::size_t>(y + static_cast<std::uint32_t>(two_of_top)) * out.width
                                + static_cast<std::size_t>(left))
                * 3;
            std::copy_n(from, static_cast<std::ptrdiff_t>(one.width) * 3, out.rgb.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return out;
}

// How a picture reaches the recognizer: from a camera held turned, shown
// mirrored or not.
struct camera_view {
    camera_orientation orientation;
    bool mirrored;
};

std::string describe(const camera_view& v)
{
    return std::string(v.mirrored ? "mirrored, " : "") + "turned by " + std::to_string(90 * static_cast<int>(v.orientation));
}

// The distance between her shoulders as measured by hand.
float shoulder_width(const std::map<std::string, std::vector<point2d>>& measured)
{
    const point2d l = measured.at("left_shoulder").at(0);
    const point2d r = measured.at("right_shoulder").at(0);
    return std::hypot(l.x - r.x, l.y - r.y);
}

class adapted_body_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"/flow/ssd_body_box.tflite", "/flow/pose_estimation.tflite",
                 "/images/astronaut.png", "/images/camera.png", "/images/grace_hopper.jpg"}) {
            if (!std::filesystem::exists(test::deps_folder() + file)) {
                GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
            }
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + test::deps_folder());
    }

    frame_data run(const test::rgb_picture& p, bool mirrored = false,
        camera_orientation orientation = camera_orientation::deg_0)
    {
        recognizer rec(recognizer::synchronous, 2);
        rec.set_features({interfaces::feature_id::pose_estimation});
        frame_data out;
        const image_format format(p.width, p.height, orientation, mirrored);
        frame_data in = test::frame_of(
            full_image_t(bpc8_image_t(format, color_plane_vector(std::vector(p.rgb)), pixel_format::rgb)));
        rec.push_frame_data_direct(in);
        EXPECT_TRUE(rec.pop_frame_data_direct(out));
        return out;
    }

    frame_data run(const std::string& picture) { return run(test::test_picture(picture)); }

    zyk::testing::log_capture logs;
    resource_manager resources;
    std::map<std::string, std::vector<point2d>> measured = test::hand_points("astronaut");
};

// Her nose and shoulders as the public pose network places them, framed in
// her body box's own square (her picture is square) with the picture's edge
// repeated past it, the mean of its look at the square and at the square
// mirrored. The shoulders are the joints under her suit's shoulder seams,
// at (85, 265) and (335, 265): the network puts them up to about 45 pixels
// above the seams and a few tens inside them (within 50 across and 45
// down), her nose within 20 pixels of its tip. One look alone put her right
// shoulder on her suit's neck ring, 57 pixels above its seam.
constexpr float astronaut_shoulder_across = 50.0f;
constexpr float astronaut_shoulder_down = 45.0f;
constexpr float astronaut_nose_tolerance = 20.0f;
// Two copies of her side by side in a wide frame are framed otherwise: each
// shoulder within this share of her shoulder width.
constexpr float astronaut_shoulder_tolerance = 0.35f;

// Where upright point (x, y) of a width x height picture lies when a camera
// turned by `orientation` stored it at `p` (camera_point undone).
point2d upright_point(point2d p, std::uint32_t width, std::uint32_t height, camera_orientation orientation)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    switch (orientation) {
    case camera_orientation::deg_90:
        return {w - p.y, p.x};
    case camera_orientation::deg_180:
        return {w - p.x, h - p.y};
    case camera_orientation::deg_270:
        return {p.y, h - p.x};
    default:
        return p;
    }
}

TEST_F(adapted_body_test, the_astronaut_is_one_person_with_her_nose_and_shoulders_where_they_are)
{
    // Her face as the adapted face detector finds it: x1, y1, x2, y2.
    constexpr float face[4] = {172, 74, 271, 173};
    const test::rgb_picture upright = test::test_picture("astronaut");
    const camera_view rows[] = {
        {camera_orientation::deg_0, false},
        {camera_orientation::deg_0, true},
        {camera_orientation::deg_90, false},
        {camera_orientation::deg_270, true},
    };
    for (const camera_view& r : rows) {
        const std::string how = describe(r);
        const frame_data out = run(as_taken(upright, r.orientation), r.mirrored, r.orientation);
        const auto* boxes = out.find_event<body_box_data_t>();
        ASSERT_NE(boxes, nullptr);
        ASSERT_EQ(boxes->items.size(), 1U);
        if (r.orientation == camera_orientation::deg_0) {
            // The box lies where she is shown.
            body_box_item b = boxes->items[0];
            if (r.mirrored) {
                b.x = 512 - b.x - b.width;
            }
            EXPECT_GT(b.score, 0.5f) << how;
            EXPECT_LE(static_cast<float>(b.x), face[0]) << how;
            EXPECT_LE(static_cast<float>(b.y), face[1]) << how;
            EXPECT_GE(static_cast<float>(b.x + b.width), face[2]) << how;
            EXPECT_GE(static_cast<float>(b.y + b.height), face[3]) << how;
        }

        const auto* pose = out.find_event<body_pose_data_t>();
        ASSERT_NE(pose, nullptr);
        ASSERT_EQ(pose->items.size(), 1U);
        const body_pose_item& item = pose->items[0];
        // The joints lie in the camera's pixels: back in her upright
        // picture. Joints 1 and 2 are the network's left and right
        // shoulder: facing the camera her left shoulder is on the picture's
        // right; shown mirrored, the network takes the other one for her
        // left.
        const auto at = [&](std::size_t joint) {
            return upright_point({item.points[joint].x, item.points[joint].y}, upright.width, upright.height,
                r.orientation);
        };
        const point2d nose = at(0);
        const point2d left = at(r.mirrored ? 2 : 1);
        const point2d right = at(r.mirrored ? 1 : 2);
        std::printf("the astronaut's pose, %s: nose (%.1f, %.1f), right shoulder (%.1f, %.1f), left shoulder "
                    "(%.1f, %.1f)\n",
            how.c_str(), nose.x, nose.y, right.x, right.y, left.x, left.y);
        const point2d nose_tip = measured.at("nose_tip").at(0);
        EXPECT_LE(std::hypot(nose.x - nose_tip.x, nose.y - nose_tip.y), astronaut_nose_tolerance)
            << how << ": her nose at (" << nose.x << ", " << nose.y << ")";
        for (const auto& [name, joint] : {std::pair{"left_shoulder", left}, std::pair{"right_shoulder", right}}) {
            const point2d seam = measured.at(name).at(0);
            EXPECT_LE(std::abs(joint.x - seam.x), astronaut_shoulder_across)
                << how << ": her " << name << " at (" << joint.x << ", " << joint.y << ")";
            EXPECT_LE(std::abs(joint.y - seam.y), astronaut_shoulder_down)
                << how << ": her " << name << " at (" << joint.x << ", " << joint.y << ")";
        }
    }
}

// An older woman's portrait from the chest up (517 x 606): her body box
// reaches far below the picture, and the network framed as it expects puts
// her nose and shoulders within a tenth of her shoulder width of where they
// are, as taken, mirrored and from a camera held turned. Framed as the whole
// picture her shoulders came out at the height of her mouth, a face apart;
// with black past the picture's edges, 12 to 14 % off.
TEST_F(adapted_body_test, the_older_womans_nose_and_shoulders_are_where_they_are)
{
    const test::rgb_picture upright = test::test_picture("grace_hopper");
    const std::map<std::string, std::vector<point2d>> hers = test::hand_points("grace_hopper");
    const float width = shoulder_width(hers);
    const camera_view rows[] = {
        {camera_orientation::deg_0, false},
        {camera_orientation::deg_0, true},
        {camera_orientation::deg_90, false},
    };
    for (const camera_view& r : rows) {
        const std::string how = describe(r);
        const frame_data out = run(as_taken(upright, r.orientation), r.mirrored, r.orientation);
        const auto* pose = out.find_event<body_pose_data_t>();
        ASSERT_NE(pose, nullptr) << how;
        ASSERT_EQ(pose->items.size(), 1U) << how;
        const body_pose_item& item = pose->items[0];
        const auto place = [&](const char* name) {
            return camera_point(hers.at(name).at(0), upright.width, upright.height, r.orientation);
        };
        // Seen mirrored, the network takes her right shoulder for her left.
        const std::pair<std::size_t, point2d> joints[] = {{0, place("nose_tip")},
            {1, place(r.mirrored ? "right_shoulder" : "left_shoulder")},
            {2, place(r.mirrored ? "left_shoulder" : "right_shoulder")}};
        for (const auto& [joint, where] : joints) {
            std::printf("the older woman's pose, %s: joint %zu %.1f pixels from where it is placed by hand\n",
                how.c_str(), joint, std::hypot(item.points[joint].x - where.x, item.points[joint].y - where.y));
            EXPECT_LE(std::hypot(item.points[joint].x - where.x, item.points[joint].y - where.y), 0.1f * width)
                << how << ": joint " << joint << " at (" << item.points[joint].x << ", " << item.points[joint].y
                << "), placed by hand at (" << where.x << ", " << where.y << ")";
        }
    }
}

// On video the network runs once a frame after a person's first frame, and
// her nose and shoulders stay where they are. The astronaut holds still for
// three frames, each of which comes out as both looks at it put her joints,
// then moves 3 pixels a frame for 16 frames (her picture's edges repeated
// behind her). The network's joints move by several pixels as her frame
// moves by a few, and the look of the frame before brings its own share of
// that: on average over the frames her joints lie as near where they are as
// both looks at each frame put them (within 4 pixels), and her shoulders
// nearer than one look alone puts them. The frames lie an hour apart, so
// that the joints' filter passes them on.
TEST_F(adapted_body_test, on_video_the_network_runs_once_a_frame_and_her_joints_stay_where_they_are)
{
    testing::manual_clock clock;
    const test::rgb_picture upright = test::test_picture("astronaut");
    const cv::Mat picture(static_cast<int>(upright.height), static_cast<int>(upright.width), CV_8UC3,
        const_cast<std::uint8_t*>(upright.rgb.data()));
    const auto pose_runner = [] {
        return std::make_unique<nn::tflite_runner>(pose_model, "pose_estimation", nn::tflite_runner::mode::gpu, 1U);
    };
    std::int64_t runs = 0;
    body_box boxes;
    pose_estimation video(std::make_unique<test::counting_runner>(pose_runner(), runs));
    // Both looks at every frame (reset forgets the frame before), and one.
    pose_estimation both_looks(pose_runner());
    pose_estimation one_look(pose_runner(), nullptr, false);
    enum way : std::size_t { on_video, both, one };
    constexpr int still = 3;
    constexpr int moving = 16;
    // How far each way puts her nose and her left and right shoulder from
    // where they are, averaged over the moving frames.
    const std::array<std::pair<std::size_t, const char*>, 3> joints{
        {{0, "nose_tip"}, {1, "left_shoulder"}, {2, "right_shoulder"}}};
    std::array<std::array<float, 3>, 3> mean_off{};
    for (int k = 0; k < still + moving; ++k) {
        const float shift = 3.0f * static_cast<float>(std::max(0, k - still + 1));
        cv::Mat moved;
        cv::warpAffine(picture, moved, cv::Matx23f(1, 0, shift, 0, 1, 0), picture.size(), cv::INTER_NEAREST,
            cv::BORDER_REPLICATE);
        const full_image_t image(bpc8_image_t(image_format(upright.width, upright.height),
            color_plane_vector(std::vector<std::uint8_t>(moved.datastart, moved.dataend)), pixel_format::rgb));
        frame_data f = test::frame_of(image.copy_shared());
        boxes.process_impl(f);
        video.process_impl(f);
        // The other ways see the same boxes.
        const auto& found = f.get_event<body_box_data_t>();
        std::array<frame_data, 2> others{test::frame_of(image.copy_shared()), test::frame_of(image.copy_shared())};
        std::array<pose_estimation*, 2> other_ways{&both_looks, &one_look};
        for (std::size_t i = 0; i < 2; ++i) {
            others[i].add_event(allocate_unique<body_box_data_t>(found.items, found.unclipped));
            other_ways[i]->reset();
            other_ways[i]->process_impl(others[i]);
        }
        clock.advance(std::chrono::hours(1));
        const std::array<const body_pose_data_t*, 3> poses{&f.get_event<body_pose_data_t>(),
            &others[0].get_event<body_pose_data_t>(), &others[1].get_event<body_pose_data_t>()};
        for (const body_pose_data_t* pose : poses) {
            ASSERT_EQ(pose->items.size(), 1U) << "frame " << k;
        }
        if (k < still) {
            for (std::size_t j = 0; j < pose_estimation_data_t::last_joint; ++j) {
                EXPECT_NEAR(poses[on_video]->items[0].points[j].x, poses[both]->items[0].points[j].x, 1e-3)
                    << "still frame " << k << ", joint " << j;
                EXPECT_NEAR(poses[on_video]->items[0].points[j].y, poses[both]->items[0].points[j].y, 1e-3)
                    << "still frame " << k << ", joint " << j;
            }
            continue;
        }
        for (std::size_t w = 0; w < 3; ++w) {
            const body_pose_item& item = poses[w]->items[0];
            for (std::size_t j = 0; j < joints.size(); ++j) {
                const point2d where = measured.at(joints[j].second).at(0);
                const body_point& p = item.points[joints[j].first];
                mean_off[w][j] += std::hypot(p.x - shift - where.x, p.y - where.y) / static_cast<float>(moving);
            }
        }
    }
    for (std::size_t j = 0; j < joints.size(); ++j) {
        std::printf("the astronaut's %s on video, mean pixels off over %d moving frames: %.1f, both looks at each "
                    "%.1f, one look %.1f\n",
            joints[j].second, moving, mean_off[on_video][j], mean_off[both][j], mean_off[one][j]);
        EXPECT_LE(mean_off[on_video][j], mean_off[both][j] + 4.0f) << joints[j].second;
        if (j > 0) {
            EXPECT_LT(mean_off[on_video][j], mean_off[one][j]) << joints[j].second;
        }
    }
    // Both looks on the first frame, one on each of the others.
    EXPECT_EQ(runs, still + moving + 1);
}

// The public pose network run through the model runtime on the input the
// feature makes of `region` of the picture, and on that input mirrored: the
// mean of its two looks at the nose and shoulders (landmarks 0, 11 and 12;
// seen mirrored, 0, 12 and 11) in the picture's pixels.
std::array<point2d, 3> public_network_joints(const full_image_t& image, const rect& region)
{
    nn::tflite_runner runner("models/pose_landmark_lite.tflite", "public pose", nn::tflite_runner::mode::xnnpack, 1);
    const nn::tensor_shape in = runner.get_input_shape(0);
    const auto width = static_cast<std::int32_t>(in.width);
    const auto height = static_cast<std::int32_t>(in.height);
    const nn::helpers::input_transform t = nn::helpers::region_transform(image, region, width, height, 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(7 * in.width * in.height));
    const cv::Mat rgb = nn::helpers::crop_to_input(image, bytes.data(), width, height, t, warp_border::replicate);
    const transformation to_pixels = t.transform.inverse() * image.basis_transform;
    std::array<point2d, 3> joints{};
    for (const bool mirrored : {false, true}) {
        cv::Mat shown = rgb;
        if (mirrored) {
            cv::flip(rgb, shown, 1);
        }
        std::vector<float> input(static_cast<std::size_t>(in.element_count()));
        // The public network takes 0..1.
        cv::Mat floats(height, width, CV_32FC3, input.data());
        shown.convertTo(floats, CV_32F, 1.0 / 255.0);
        runner.push_input(input.data(), in).invoke();
        const nn::tensor_shape out = runner.get_output_shape(0);
        std::vector<float> landmarks(static_cast<std::size_t>(out.element_count()));
        runner.get_output(0, landmarks.data(), out);
        const std::size_t picked[] = {0, mirrored ? 12U : 11U, mirrored ? 11U : 12U};
        for (std::size_t k = 0; k < 3; ++k) {
            const float* l = &landmarks.at(picked[k] * 5);
            const float x = mirrored ? static_cast<float>(width) - l[0] : l[0];
            const point2d p = to_pixels.transform_point({x, l[1]});
            joints[k].x += p.x / 2.0f;
            joints[k].y += p.y / 2.0f;
        }
    }
    return joints;
}

// The feature's published nose and shoulders beside the public network's
// own two looks on the same input, the square that frames each person, for the
// astronaut alone, for two copies of her in a 1280 x 720 frame and for the
// older woman's portrait: the adapted model's maps, their decoding and the
// way back into the picture move no joint by more than a pixel or two.
TEST_F(adapted_body_test, the_published_joints_are_the_public_networks_own)
{
    const test::rgb_picture astronaut = test::test_picture("astronaut");
    for (const test::rgb_picture& picture : {astronaut, two_of(astronaut), test::test_picture("grace_hopper")}) {
        const frame_data out = run(picture);
        const auto* boxes = out.find_event<body_box_data_t>();
        const auto* pose = out.find_event<body_pose_data_t>();
        ASSERT_NE(boxes, nullptr);
        ASSERT_NE(pose, nullptr);
        ASSERT_EQ(boxes->unclipped.size(), boxes->items.size());
        std::size_t person = 0;
        for (std::size_t j = 0; j < boxes->items.size(); ++j) {
            if (boxes->items[j].score <= pose_box_confidence) {
                continue;
            }
            ASSERT_LT(person, pose->items.size());
            const auto& image = out.get_event<full_image_t>();
            const std::array<point2d, 3> own = public_network_joints(
                image, pose_region(boxes->unclipped[j], image, pose_frame_margin_of(boxes->items[j], image)));
            const body_pose_item& item = pose->items[person++];
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_LE(std::hypot(item.points[k].x - own[k].x, item.points[k].y - own[k].y), 2.0f)
                    << picture.width << " x " << picture.height << ", person " << person << ", joint " << k
                    << ": published (" << item.points[k].x << ", " << item.points[k].y << "), the network's ("
                    << own[k].x << ", " << own[k].y << ")";
            }
        }
        EXPECT_EQ(person, pose->items.size());
    }
}

// Two people side by side, as taken, shown mirrored, and from a camera held
// turned: each box frames one of them (its middle on them), and each gets a
// pose of their own, in the camera's pixels.
TEST_F(adapted_body_test, two_people_get_a_pose_each_as_taken_mirrored_and_turned)
{
    const test::rgb_picture upright = two_of(test::test_picture("astronaut"));
    const float width = shoulder_width(measured);
    const camera_view rows[] = {
        {camera_orientation::deg_0, false},
        {camera_orientation::deg_0, true},
        {camera_orientation::deg_90, true},
        {camera_orientation::deg_180, false},
        {camera_orientation::deg_270, true},
    };
    for (const camera_view& r : rows) {
        const std::string how = describe(r) + ": ";
        const frame_data out = run(as_taken(upright, r.orientation), r.mirrored, r.orientation);
        const auto* boxes = out.find_event<body_box_data_t>();
        ASSERT_NE(boxes, nullptr);
        std::vector<body_box_item> confident;
        std::copy_if(boxes->items.begin(), boxes->items.end(), std::back_inserter(confident),
            [](const body_box_item& b) { return b.score > pose_box_confidence; });
        ASSERT_EQ(confident.size(), 2U) << how << "the detector must find both";
        const auto* pose = out.find_event<body_pose_data_t>();
        ASSERT_NE(pose, nullptr);
        ASSERT_EQ(pose->items.size(), 2U) << how;
        // Where each copy's points lie in the camera's pixels.
        const auto place = [&](point2d p, float offset) {
            return camera_point({p.x + offset, p.y + two_of_top}, upright.width, upright.height, r.orientation);
        };
        // Each box frames one copy: the middle of the square it frames lies
        // within a quarter of a copy's width of that copy's middle (across
        // the upright picture) and of no other.
        const auto& image = out.get_event<full_image_t>();
        for (const body_box_item& b : confident) {
            const rect region = pose_region(b, image, pose_frame_margin_of(b, image));
            const point2d middle = image.basis_transform.transform_point(
                {static_cast<float>(region.x) + static_cast<float>(region.width) / 2.0f,
                    static_cast<float>(region.y) + static_cast<float>(region.height) / 2.0f});
            int copies = 0;
            for (const float offset : two_of_lefts) {
                // The copy's middle line runs down the upright picture: along
                // the camera's columns or its rows.
                const point2d a = place({256.0f, 0.0f}, offset);
                const point2d z = place({256.0f, 512.0f}, offset);
                const bool down_columns = std::abs(a.x - z.x) < std::abs(a.y - z.y);
                const float across = down_columns ? std::abs(middle.x - a.x) : std::abs(middle.y - a.y);
                copies += across < 128.0f ? 1 : 0;
            }
            EXPECT_EQ(copies, 1) << how << "a box framing (" << middle.x << ", " << middle.y << ")";
        }
        for (const float offset : two_of_lefts) {
            const point2d nose = place(measured.at("nose_tip").at(0), offset);
            // Facing the camera her left shoulder is on the picture's right;
            // seen mirrored, the network takes her right one for her left.
            const point2d left = place(measured.at(r.mirrored ? "right_shoulder" : "left_shoulder").at(0), offset);
            const point2d right = place(measured.at(r.mirrored ? "left_shoulder" : "right_shoulder").at(0), offset);
            const auto on_this_one
                = std::count_if(pose->items.begin(), pose->items.end(), [&](const body_pose_item& item) {
                      return std::hypot(item.points[0].x - nose.x, item.points[0].y - nose.y) <= 0.1f * width;
                  });
            ASSERT_EQ(on_this_one, 1) << how << "the copy at " << offset;
            const body_pose_item& item = *std::find_if(pose->items.begin(), pose->items.end(),
                [&](const body_pose_item& i) {
                    return std::hypot(i.points[0].x - nose.x, i.points[0].y - nose.y) <= 0.1f * width;
                });
            EXPECT_LE(std::hypot(item.points[1].x - left.x, item.points[1].y - left.y),
                astronaut_shoulder_tolerance * width)
                << how << "the copy at " << offset << ": left shoulder at (" << item.points[1].x << ", "
                << item.points[1].y << ")";
            EXPECT_LE(std::hypot(item.points[2].x - right.x, item.points[2].y - right.y),
                astronaut_shoulder_tolerance * width)
                << how << "the copy at " << offset << ": right shoulder at (" << item.points[2].x << ", "
                << item.points[2].y << ")";
        }
    }
}

TEST_F(adapted_body_test, the_brick_wall_has_no_person)
{
    const frame_data out = run("brick");
    const auto* boxes = out.find_event<body_box_data_t>();
    ASSERT_NE(boxes, nullptr);
    EXPECT_TRUE(boxes->items.empty());
}

} // namespace
} // namespace zyk::features
