// Body boxes and pose estimation: what the features make of exact network
// outputs (fake runners), the crops, the joint filters, and the adapted
// models on real pictures.

#include "fake_runner.hpp"
#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/features/body/pose.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/types/results/body.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

namespace zyk::features {

template<>
constinit const feature_rule body_box<test::fake_runner>::rule = feature_rule::of<body_box<test::fake_runner>>({
    .name = "BodyBoxTFL",
    .run_mode = run_mode::heavy,
});

template<>
constinit const feature_rule pose_estimation<test::fake_runner>::rule
    = feature_rule::of<pose_estimation<test::fake_runner>>({
        .name = "PoseEstimationTFL",
        .deps = {&body_box<test::fake_runner>::rule},
        .run_mode = run_mode::heavy,
    });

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
        body_box<fake_runner> feature(std::make_unique<fake_runner>(network));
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
    body_box<fake_runner> feature(std::make_unique<fake_runner>(n));
    image_format shape;
    shape.require_mirroring = true;
    frame_data f = test::frame_of(test::painted_image(
        80, 80, pixel_format::rgb,
        [](std::uint32_t x, std::uint32_t) { return x < 20 ? rgb_colour{255, 255, 255} : rgb_colour{0, 0, 0}; },
        shape));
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
    body_box<fake_runner> feature(std::make_unique<fake_runner>(n));
    for (const auto& [orientation, resets] : {std::pair{0, 0}, std::pair{90, 1}, std::pair{90, 1}, std::pair{0, 2}}) {
        frame_data f = frame(100, 100, false, orientation);
        feature.process_impl(f);
        EXPECT_EQ(n->resets, resets) << "at " << orientation;
    }
    EXPECT_EQ(n->runs, 4);
}

TEST(body_box, an_invalid_runner_adds_nothing)
{
    auto n = box_network({0.2f, 0.1f, 0.6f, 0.5f, 0, 0, 0, 0}, {0, 0}, {0.9f, 0.1f}, 1);
    n->valid = false;
    body_box<fake_runner> feature(std::make_unique<fake_runner>(n));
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
    float now = 0.0f;
    pose_estimation<fake_runner> feature{std::make_unique<fake_runner>(network), [this] { return now; }};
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
    pose_estimation<fake_runner> alone(std::make_unique<fake_runner>(pose_network()), [] { return 0.0f; });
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

    // The feature's clock counts from its first reading, so that a float
    // keeps the milliseconds however long the machine has been up.
    const float first = pose_clock_seconds();
    EXPECT_GE(first, 0.0f);
    EXPECT_LT(first, 3600.0f);
}

TEST_F(pose_test, a_slot_starts_afresh_for_a_person_apart_from_its_last_one)
{
    body_pose_item item;
    const auto at = [&item](float x) {
        item.points.fill({x, x});
        return item;
    };
    pose_smoother smoother([this] { return now; });
    const body_box_item first{0, 0, 50, 50, 1};
    now = 0.0f;
    item = at(10.0f);
    smoother.smooth(0, item, first);
    EXPECT_EQ(item.points[0].x, 10.0f);

    // The same person a little further on: smoothed.
    now = 0.1f;
    item = at(20.0f);
    smoother.smooth(0, item, body_box_item{10, 0, 50, 50, 1});
    EXPECT_GT(item.points[0].x, 10.0f);
    EXPECT_LT(item.points[0].x, 20.0f);

    // Someone else in that slot: the first sample again.
    now = 0.2f;
    item = at(300.0f);
    smoother.smooth(0, item, body_box_item{200, 200, 50, 50, 1});
    EXPECT_EQ(item.points[0].x, 300.0f);
    EXPECT_EQ(item.points[13].y, 300.0f);

    // Without a box (the whole frame, no confident box) the slot goes on.
    now = 0.3f;
    item = at(310.0f);
    smoother.smooth(0, item, std::nullopt);
    EXPECT_LT(item.points[0].x, 310.0f);
}

TEST(pose_estimation_errors, heat_maps_of_13_channels_are_refused)
{
    pose_estimation<fake_runner> feature(std::make_unique<fake_runner>(pose_network(13)), [] { return 0.0f; });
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
        body_box<nn::tflite_runner> boxes;
        FAIL() << "the body box feature started without its model";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Resource not found with specified URL: \"flow/ssd_body_box.tflite"),
            std::string::npos)
            << e.what();
    }
    try {
        pose_estimation<nn::tflite_runner> pose;
        FAIL() << "the pose feature started without its model";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Resource not found with specified URL: \"flow/pose_estimation.tflite"),
            std::string::npos)
            << e.what();
    }
}

// --- The adapted models -----------------------------------------------------

class adapted_body_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file :
            {"/flow/ssd_body_box.tflite", "/flow/pose_estimation.tflite", "/images/astronaut.png"}) {
            if (!std::filesystem::exists(test::deps_folder() + file)) {
                GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
            }
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + test::deps_folder());
    }

    frame_data run(const std::string& picture)
    {
        const test::rgb_picture p = test::test_picture(picture);
        recognizer rec(recognizer::synchronous, 2);
        rec.set_features({interfaces::feature_id::pose_estimation});
        frame_data out;
        frame_data in = test::frame_of(full_image_t(
            bpc8_image_t(image_format(p.width, p.height), color_plane_vector(std::vector(p.rgb)), pixel_format::rgb)));
        rec.push_frame_data_direct(in);
        EXPECT_TRUE(rec.pop_frame_data_direct(out));
        return out;
    }

    zyk::testing::log_capture logs;
    resource_manager resources;
};

TEST_F(adapted_body_test, the_astronaut_is_one_person_with_her_shoulders_below_her_face)
{
    // Her face as the adapted face detector finds it: x1, y1, x2, y2.
    constexpr float face[4] = {172, 74, 271, 173};
    const frame_data out = run("astronaut");
    const auto* boxes = out.find_event<body_box_data_t>();
    ASSERT_NE(boxes, nullptr);
    ASSERT_EQ(boxes->items.size(), 1U);
    const body_box_item& b = boxes->items[0];
    EXPECT_GT(b.score, 0.5f);
    EXPECT_LE(static_cast<float>(b.x), face[0]);
    EXPECT_LE(static_cast<float>(b.y), face[1]);
    EXPECT_GE(static_cast<float>(b.x + b.width), face[2]);
    EXPECT_GE(static_cast<float>(b.y + b.height), face[3]);

    const auto* pose = out.find_event<body_pose_data_t>();
    ASSERT_NE(pose, nullptr);
    ASSERT_EQ(pose->items.size(), 1U);
    // Joints 1 and 2: her left and right shoulder (she faces the camera, so
    // her left shoulder is on the picture's right).
    const body_point left = pose->items[0].points[1];
    const body_point right = pose->items[0].points[2];
    // The network puts them about her chin's height (the heat maps' cells
    // are 8 pixels here): lower than three quarters down her face box.
    const float middle = (face[0] + face[2]) / 2.0f;
    const float low = face[1] + (face[3] - face[1]) * 0.75f;
    EXPECT_GT(left.x, middle);
    EXPECT_LT(right.x, middle);
    EXPECT_GT(left.y, low);
    EXPECT_GT(right.y, low);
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
