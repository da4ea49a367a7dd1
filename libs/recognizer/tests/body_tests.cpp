// Body boxes and pose estimation: what the features make of exact network
// outputs (fake runners), the crops, the joint filters, and the adapted
// models on real pictures.

#include "fake_runner.hpp"
#include "ftk_pictures.hpp"
#include "hand_points.hpp"

#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/features/body/pose.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/results/body.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <limits>
#include <memory>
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
    pose_estimation feature{std::make_unique<fake_runner>(network)};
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

TEST_F(pose_test, fewer_than_two_confident_boxes_run_the_whole_frame)
{
    for (const auto& boxes : {std::vector<body_box_item>{{10, 10, 20, 40, 0.9f}, {40, 10, 20, 40, 0.4f}},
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

TEST_F(pose_test, three_confident_boxes_run_crops_of_the_first_two)
{
    const std::vector<body_box_item> boxes{
        {300, 300, 50, 50, 0.3f}, {20, 20, 60, 100, 0.9f}, {200, 40, 60, 100, 0.5f}, {100, 250, 60, 100, 0.8f}};
    frame_data f = frame_with_boxes(400, boxes);
    feature.process_impl(f);
    EXPECT_EQ(network->runs, 2);
    const auto* pose = f.find_event<body_pose_data_t>();
    ASSERT_NE(pose, nullptr);
    ASSERT_EQ(pose->items.size(), 2U);

    // Each crop is 90x110; its joints are those of a 90x110 frame of its
    // own, moved to the crop's corner (first samples of fresh filters).
    pose_estimation alone(std::make_unique<fake_runner>(pose_network()));
    frame_data crop_sized = frame(90, 110);
    alone.process_impl(crop_sized);
    const body_pose_item& own = crop_sized.find_event<body_pose_data_t>()->items.at(0);
    for (std::size_t k = 0; k < 2; ++k) {
        const rect crop = pose_crop(boxes[k + 1], 400, 400);
        EXPECT_EQ(crop.width, 90);
        EXPECT_EQ(crop.height, 110);
        for (std::size_t i = 0; i < pose_estimation_data_t::last_joint; ++i) {
            EXPECT_NEAR(pose->items[k].points[i].x, own.points[i].x + static_cast<float>(crop.x), 1e-3)
                << "person " << k << " joint " << i;
            EXPECT_NEAR(pose->items[k].points[i].y, own.points[i].y + static_cast<float>(crop.y), 1e-3)
                << "person " << k << " joint " << i;
        }
    }
}

// On a mirrored frame the boxes lie where the people are shown; their crops
// are cut where the people are in the camera's pixels, shown mirrored like the
// whole frame, and their joints come back in the camera's pixels.
TEST_F(pose_test, crops_of_a_mirrored_frame_are_cut_where_the_people_are)
{
    // The camera's pixels: red on the left, blue on the right; shown
    // mirrored, the red is on the right.
    frame_data f = mirrored_halves(400, 200, {255, 0, 0}, {0, 0, 255});
    const std::vector<body_box_item> shown{{20, 100, 60, 100, 0.9f}, {300, 100, 60, 100, 0.8f}};
    f.add_event(allocate_unique<body_box_data_t>(shown));
    feature.process_impl(f);
    ASSERT_EQ(network->inputs.size(), 2U);
    // The centre of each 8x8 input: the first person is on the blue side of
    // the camera's pixels, the second on the red.
    const auto centre = [&](std::size_t run) {
        const float* p = &network->inputs[run][(4 * 8 + 4) * 3];
        return rgb_colour{static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
            static_cast<std::uint8_t>(p[2])};
    };
    EXPECT_EQ(centre(0), (rgb_colour{0, 0, 255}));
    EXPECT_EQ(centre(1), (rgb_colour{255, 0, 0}));

    const auto* pose = f.find_event<body_pose_data_t>();
    ASSERT_NE(pose, nullptr);
    ASSERT_EQ(pose->items.size(), 2U);
    // Each crop's joints are those of a mirrored frame of the crop's size,
    // moved to the crop's corner in the camera's pixels.
    pose_estimation alone(std::make_unique<fake_runner>(pose_network()));
    frame_data crop_sized = frame(90, 110, true);
    alone.process_impl(crop_sized);
    const body_pose_item& own = crop_sized.find_event<body_pose_data_t>()->items.at(0);
    const rect crops[] = {{305, 95, 90, 110}, {25, 95, 90, 110}};
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(pose_crop(pose_box_in_pixels(shown[k], f.get_event<full_image_t>()), 400, 400), crops[k]);
        for (std::size_t i = 0; i < pose_estimation_data_t::last_joint; ++i) {
            EXPECT_NEAR(pose->items[k].points[i].x, own.points[i].x + static_cast<float>(crops[k].x), 1e-3)
                << "person " << k << " joint " << i;
            EXPECT_NEAR(pose->items[k].points[i].y, own.points[i].y + static_cast<float>(crops[k].y), 1e-3)
                << "person " << k << " joint " << i;
        }
    }
}

TEST(pose_crops, boxes_where_the_picture_is_shown_map_back_to_the_cameras_pixels)
{
    struct row {
        const char* what;
        camera_orientation orientation;
        bool mirrored;
        body_box_item expected;
    };
    // A 400x300 camera picture; the box {10, 20, 30, 40}.
    const row rows[] = {
        {"not mirrored", camera_orientation::deg_0, false, {10, 20, 30, 40, 0.5f}},
        {"mirrored", camera_orientation::deg_0, true, {360, 20, 30, 40, 0.5f}},
        {"turned, not mirrored", camera_orientation::deg_90, false, {10, 20, 30, 40, 0.5f}},
        // Upright, the camera's rows run across: the mirror runs along them.
        {"turned and mirrored", camera_orientation::deg_90, true, {10, 240, 30, 40, 0.5f}},
    };
    for (const row& r : rows) {
        const full_image_t image = test::painted_image(400, 300, pixel_format::rgb,
            [](std::uint32_t, std::uint32_t) { return rgb_colour{0, 0, 0}; },
            image_format(400, 300, r.orientation, r.mirrored));
        EXPECT_EQ(pose_box_in_pixels({10, 20, 30, 40, 0.5f}, image), r.expected) << r.what;
    }
}

TEST(pose_crops, boxes_grow_across_their_shorter_side_and_stay_inside_the_picture)
{
    struct row {
        const char* what;
        body_box_item box;
        rect expected;
    };
    const row rows[] = {
        {"tall", {50, 40, 100, 200, 1}, {25, 30, 150, 220}},
        {"square", {100, 100, 100, 100, 1}, {95, 75, 110, 150}},
        {"past the right and bottom edges", {340, 340, 60, 60, 1}, {337, 325, 63, 75}},
        {"past the top left corner", {0, 0, 40, 100, 1}, {0, 0, 60, 110}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(pose_crop(r.box, 400, 400), r.expected) << r.what;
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

// Two pictures of the same height side by side.
test::rgb_picture side_by_side(const test::rgb_picture& left, const test::rgb_picture& right)
{
    test::rgb_picture out{left.width + right.width, left.height, {}};
    out.rgb.reserve(static_cast<std::size_t>(out.width) * out.height * 3);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (const test::rgb_picture* p : {&left, &right}) {
            const auto row = p->rgb.begin() + static_cast<std::ptrdiff_t>(y) * p->width * 3;
            out.rgb.insert(out.rgb.end(), row, row + static_cast<std::ptrdiff_t>(p->width) * 3);
        }
    }
    return out;
}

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
                 "/images/astronaut.png", "/images/camera.png"}) {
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

TEST_F(adapted_body_test, the_astronaut_is_one_person_with_her_nose_where_it_is)
{
    // Her face as the adapted face detector finds it: x1, y1, x2, y2.
    constexpr float face[4] = {172, 74, 271, 173};
    for (const bool mirrored : {false, true}) {
        const char* how = mirrored ? "mirrored" : "as taken";
        const frame_data out = run(test::test_picture("astronaut"), mirrored);
        const auto* boxes = out.find_event<body_box_data_t>();
        ASSERT_NE(boxes, nullptr);
        ASSERT_EQ(boxes->items.size(), 1U);
        // The box lies where she is shown.
        body_box_item b = boxes->items[0];
        if (mirrored) {
            b.x = 512 - b.x - b.width;
        }
        EXPECT_GT(b.score, 0.5f) << how;
        EXPECT_LE(static_cast<float>(b.x), face[0]) << how;
        EXPECT_LE(static_cast<float>(b.y), face[1]) << how;
        EXPECT_GE(static_cast<float>(b.x + b.width), face[2]) << how;
        EXPECT_GE(static_cast<float>(b.y + b.height), face[3]) << how;

        const auto* pose = out.find_event<body_pose_data_t>();
        ASSERT_NE(pose, nullptr);
        ASSERT_EQ(pose->items.size(), 1U);
        const body_pose_item& item = pose->items[0];
        // The joints lie in the camera's pixels.
        const point2d nose = measured.at("nose_tip").at(0);
        EXPECT_LE(std::hypot(item.points[0].x - nose.x, item.points[0].y - nose.y), 0.1f * shoulder_width(measured))
            << how << ": her nose at (" << item.points[0].x << ", " << item.points[0].y << ")";
        // Joints 1 and 2, the network's left and right shoulder, on either
        // side of her face and below it. Facing the camera her left shoulder
        // is on the picture's right; shown mirrored, the network takes the
        // other one for her left.
        const body_point left = item.points[mirrored ? 2 : 1];
        const body_point right = item.points[mirrored ? 1 : 2];
        const float middle = (face[0] + face[2]) / 2.0f;
        const float low = face[1] + (face[3] - face[1]) * 0.75f;
        EXPECT_GT(left.x, middle) << how;
        EXPECT_LT(right.x, middle) << how;
        EXPECT_GT(left.y, low) << how;
        EXPECT_GT(right.y, low) << how;
    }
}

// Every front camera sends mirrored frames. The camera's pixels hold the
// astronaut on the left and the cameraman on the right; shown mirrored, he is
// on the left and she on the right, and so are their boxes. Each gets a pose
// of their own, in the camera's pixels like the whole frame's joints.
// Every front camera sends mirrored frames, and a phone's camera often turned
// ones. The upright picture holds a grey strip and the astronaut twice;
// shown mirrored, the strip is on the right, so the boxes (where the people
// are shown) are not where the people are in the camera's pixels. Each copy
// gets a pose of its own, in the camera's pixels.
TEST_F(adapted_body_test, two_people_on_a_mirrored_frame_get_one_pose_each_however_the_camera_is_turned)
{
    const test::rgb_picture astronaut = test::test_picture("astronaut");
    constexpr std::uint32_t strip = 400;
    const test::rgb_picture grey{strip, 512, std::vector<std::uint8_t>(strip * 512 * 3, 128)};
    const test::rgb_picture upright = side_by_side(side_by_side(grey, astronaut), astronaut);
    const point2d nose = measured.at("nose_tip").at(0);
    const float tolerance = 0.1f * shoulder_width(measured);
    for (const camera_orientation orientation : {camera_orientation::deg_0, camera_orientation::deg_90,
             camera_orientation::deg_180, camera_orientation::deg_270}) {
        const std::string how = "turned by " + std::to_string(90 * static_cast<int>(orientation)) + ": ";
        const frame_data out = run(as_taken(upright, orientation), true, orientation);
        const auto* boxes = out.find_event<body_box_data_t>();
        ASSERT_NE(boxes, nullptr);
        ASSERT_EQ(std::count_if(boxes->items.begin(), boxes->items.end(),
                      [](const body_box_item& b) { return b.score > pose_box_confidence; }),
            2)
            << how << "the detector must find both";
        const auto* pose = out.find_event<body_pose_data_t>();
        ASSERT_NE(pose, nullptr);
        ASSERT_EQ(pose->items.size(), 2U);
        for (const float offset : {400.0f, 912.0f}) {
            // Her nose in the camera's pixels.
            const point2d p = camera_point({nose.x + offset, nose.y}, upright.width, upright.height, orientation);
            const auto on_this_one
                = std::count_if(pose->items.begin(), pose->items.end(), [&](const body_pose_item& item) {
                      return std::hypot(item.points[0].x - p.x, item.points[0].y - p.y) <= tolerance;
                  });
            EXPECT_EQ(on_this_one, 1) << how << "the copy at " << offset;
        }
        // The network sees each crop as shown, as it sees a whole frame:
        // her right shoulder, on the shown picture's right, is its left.
        const point2d origin = camera_point({0, 0}, upright.width, upright.height, orientation);
        const point2d across = camera_point({1, 0}, upright.width, upright.height, orientation);
        for (const body_pose_item& item : pose->items) {
            const body_point l = item.points[1];
            const body_point r = item.points[2];
            EXPECT_LT((l.x - r.x) * (across.x - origin.x) + (l.y - r.y) * (across.y - origin.y), 0.0f) << how;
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
