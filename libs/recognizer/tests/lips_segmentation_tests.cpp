// Lips segmentation: the level crop round the mouth, the recurrent fourth
// channel, the mask bytes, and the written lips model and the lips shine on
// a real face.

#include "fake_runner.hpp"
#include "ftk_pictures.hpp"
#include "hand_points.hpp"

#include <zyk/recognizer/internal/features/face/lips_shine.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/segmentation/lips.hpp>

#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace zyk::features {

namespace {

using interfaces::pixel_format;
using test::fake_network;
using test::fake_runner;

constexpr std::size_t side = 128;
constexpr std::size_t pixels = side * side;

// A level face in its own coordinates: eye corners 36 and 45 above, the nose
// tip 33, the lips 48 to 67 on an ellipse round (0, 30), the chin 8 below.
std::array<point2d, 68> level_face()
{
    std::array<point2d, 68> points{};
    points.fill({0.0f, 0.0f});
    points[36] = {-30.0f, -40.0f};
    points[45] = {30.0f, -40.0f};
    points[33] = {0.0f, 5.0f};
    points[8] = {0.0f, 60.0f};
    for (std::size_t i = 48; i < 68; ++i) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>(i - 48) / 20.0;
        points[i] = {static_cast<float>(20.0 * std::cos(a)), static_cast<float>(30.0 + 8.0 * std::sin(a))};
    }
    return points;
}

// That face turned by `degrees` (clockwise on screen) and moved to (cx, cy),
// as a face result (to be placed in the picture's pixels).
unique_event_ptr<ftk_recognition_result> face_result(float degrees, float cx, float cy, bool present = true)
{
    auto result = allocate_unique<ftk_recognition_result>();
    result->basis_transform = transformation();
    face_data& face = result->faces.front();
    face.face_rect.valid = present ? 1 : 0;
    const double a = degrees * std::numbers::pi / 180.0;
    for (const point2d p : level_face()) {
        face.landmarks.push_back(static_cast<float>(cx + p.x * std::cos(a) - p.y * std::sin(a)));
        face.landmarks.push_back(static_cast<float>(cy + p.x * std::sin(a) + p.y * std::cos(a)));
    }
    return result;
}

// A 200 x 200 picture, red above the mouth's middle line of the face turned
// by `degrees` round (100, 100), blue below it.
frame_data frame_with_face(float degrees, bool present = true)
{
    const double a = degrees * std::numbers::pi / 180.0;
    frame_data frame = test::frame_of(test::painted_image(200, 200, pixel_format::rgb, [a](std::uint32_t x, std::uint32_t y) {
        const double dx = x - 100.0;
        const double dy = y - 100.0;
        const double face_y = -dx * std::sin(a) + dy * std::cos(a);
        return face_y < 30.0 ? test::rgb_colour{255, 0, 0} : test::rgb_colour{0, 0, 255};
    }));
    auto faces = face_result(degrees, 100.0f, 100.0f, present);
    place_result(*faces, frame.get_event<full_image_t>(), coordinate_frame::landmark);
    frame.add_event(std::move(faces));
    return frame;
}

std::shared_ptr<fake_network> lips_network(float answer)
{
    auto n = std::make_shared<fake_network>();
    n->input = lips::input_shape;
    n->outputs = {lips::output_shape};
    n->answers.push_back({std::vector<float>(2 * pixels, answer)});
    return n;
}

float input_at(const std::vector<float>& input, std::size_t row, std::size_t col, std::size_t channel)
{
    return input[(row * side + col) * 4 + channel];
}

TEST(lips_segmentation, the_crop_is_level_whichever_way_the_head_rolls)
{
    for (const float degrees : {0.0f, 90.0f, -90.0f, 180.0f, 30.0f}) {
        auto n = lips_network(0.0f);
        lips_segm lips(std::make_unique<fake_runner>(n));
        frame_data frame = frame_with_face(degrees);
        lips.process_impl(frame);
        ASSERT_EQ(n->runs, 1);
        const std::vector<float>& input = n->inputs[0];
        ASSERT_EQ(input.size(), pixels * 4);
        // The mouth's middle line crosses the crop's middle row: red above,
        // blue below, across the whole width.
        for (const std::size_t col : {10UL, 64UL, 118UL}) {
            EXPECT_EQ(input_at(input, 40, col, 0), 255.0f) << degrees << " degrees, column " << col;
            EXPECT_EQ(input_at(input, 40, col, 2), 0.0f) << degrees << " degrees, column " << col;
            EXPECT_EQ(input_at(input, 90, col, 0), 0.0f) << degrees << " degrees, column " << col;
            EXPECT_EQ(input_at(input, 90, col, 2), 255.0f) << degrees << " degrees, column " << col;
        }
    }
}

TEST(lips_segmentation, the_previous_output_comes_back_as_the_fourth_channel_until_reset)
{
    auto n = lips_network(0.7f);
    lips_segm lips(std::make_unique<fake_runner>(n));
    for (int i = 0; i < 3; ++i) {
        if (i == 2) {
            lips.reset();
        }
        frame_data frame = frame_with_face(0.0f);
        lips.process_impl(frame);
    }
    ASSERT_EQ(n->runs, 3);
    const auto fourth = [&](int run) {
        std::vector<float> values;
        for (std::size_t p = 0; p < pixels; ++p) {
            values.push_back(n->inputs[static_cast<std::size_t>(run)][p * 4 + 3]);
        }
        return values;
    };
    EXPECT_EQ(fourth(0), std::vector<float>(pixels, 0.0f)) << "right after construction";
    EXPECT_EQ(fourth(1), std::vector<float>(pixels, 0.7f));
    EXPECT_EQ(fourth(2), std::vector<float>(pixels, 0.0f)) << "after reset";
}

TEST(lips_segmentation, a_face_that_is_not_present_adds_nothing_and_keeps_the_previous_output)
{
    auto n = lips_network(0.25f);
    lips_segm lips(std::make_unique<fake_runner>(n));
    frame_data first = frame_with_face(0.0f);
    lips.process_impl(first);
    ASSERT_NE(first.find_event<lips_mask_event>(), nullptr);
    const std::vector<float> kept(lips.previous_output().begin(), lips.previous_output().end());

    frame_data absent = frame_with_face(0.0f, false);
    lips.process_impl(absent);
    EXPECT_EQ(absent.find_event<lips_mask_event>(), nullptr);
    frame_data no_faces = frame_with_face(0.0f);
    no_faces.get_event<ftk_recognition_result>().faces.clear();
    lips.process_impl(no_faces);
    EXPECT_EQ(no_faces.find_event<lips_mask_event>(), nullptr);
    EXPECT_EQ(n->runs, 1);
    EXPECT_EQ(std::vector<float>(lips.previous_output().begin(), lips.previous_output().end()), kept);
}

TEST(lips_segmentation, the_mask_lies_over_the_crop_with_its_transformation)
{
    auto n = lips_network(0.5f);
    lips_segm lips(std::make_unique<fake_runner>(n));
    frame_data frame = frame_with_face(90.0f);
    lips.process_impl(frame);
    const auto& mask = frame.get_event<lips_mask_event>();
    EXPECT_EQ(mask.width, 128);
    EXPECT_EQ(mask.height, 128);
    EXPECT_EQ(mask.channel, 0);
    EXPECT_FALSE(mask.inverse);
    EXPECT_EQ(mask.mask, std::vector<std::uint8_t>(pixels, 128)) << "0.5 x 255 rounds up";
    // The lips' centre lands near the middle of the crop, whatever the roll.
    const auto& image = frame.get_event<full_image_t>();
    const point2d centre = (image.basis_transform.inverse() * mask.basis_transform).transform_point({70.0f, 100.0f});
    EXPECT_NEAR(centre.x, 64.0f, 12.0f);
    EXPECT_NEAR(centre.y, 64.0f, 12.0f);
}

TEST(lips_segmentation, output_values_become_rounded_bytes)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<std::pair<float, std::uint8_t>, 8> cases{{
        {0.5f, 128}, {0.498f, 127}, {1.0f, 255}, {0.0f, 0}, {1.3f, 255}, {-0.2f, 0}, {nan, 0}, {0.1f, 26}}};
    for (const auto& [p, expected] : cases) {
        std::vector<float> output(2 * pixels, 0.0f);
        output[2 * 5] = p;
        output[2 * 5 + 1] = 9.0f; // the second plane is not read
        std::vector<std::uint8_t> bytes(pixels, 7);
        lips::mask_bytes(output, bytes);
        EXPECT_EQ(bytes[5], expected) << p;
        EXPECT_EQ(bytes[6], 0);
    }
}

TEST(lips_segmentation, a_network_of_another_shape_or_none_leaves_frames_alone)
{
    auto wrong = lips_network(0.5f);
    wrong->outputs = {{128, 128, 1}};
    for (const bool given : {true, false}) {
        lips_segm lips(given ? std::make_unique<fake_runner>(wrong) : nullptr);
        frame_data frame = frame_with_face(0.0f);
        lips.process_impl(frame);
        EXPECT_EQ(frame.find_event<lips_mask_event>(), nullptr);
    }
    EXPECT_EQ(wrong->runs, 0);
}

// The written lips model behind face tracking on astronaut.png.
class lips_on_a_real_face : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
                 "/flow/lips_segmentation.tflite", "/MoMoFTK/head.verts", "/images/astronaut.png"}) {
            if (!std::filesystem::exists(test::deps_folder() + file)) {
                GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
            }
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + test::deps_folder());
    }

    resource_manager resources;
    options_storage options;
};

TEST_F(lips_on_a_real_face, the_mask_covers_the_lips_more_than_the_cheeks)
{
    const test::rgb_picture astronaut = test::test_picture("astronaut");
    ASSERT_FALSE(astronaut.rgb.empty());
    const auto frame_of_picture = [&] {
        return test::frame_of(full_image_t(bpc8_image_t(image_format(astronaut.width, astronaut.height),
            color_plane_vector(std::vector<std::uint8_t>(astronaut.rgb)), pixel_format::rgb)));
    };
    ftk_meta meta(options);
    lips_segm lips;
    frame_data frame;
    // Tracking starts on the second frame of the picture.
    for (int i = 0; i < 2; ++i) {
        frame = frame_of_picture();
        meta.process_impl(frame);
        lips.process_impl(frame);
    }
    const auto* mask = frame.find_event<lips_mask_event>();
    ASSERT_NE(mask, nullptr);

    const auto& faces = frame.get_event<ftk_recognition_result>();
    ASSERT_TRUE(faces.faces.front().has_face());
    const transformation faces_to_picture
        = result_to(faces, frame.get_event<full_image_t>(), coordinate_frame::picture_pixels);
    std::vector<cv::Point2f> landmarks;
    for (std::size_t i = 0; i + 1 < faces.faces.front().landmarks.size(); i += 2) {
        const point2d p = faces_to_picture.transform_point(
            {faces.faces.front().landmarks[i], faces.faces.front().landmarks[i + 1]});
        landmarks.emplace_back(p.x, p.y);
    }
    ASSERT_EQ(landmarks.size(), 68U);
    const std::vector<cv::Point2f> outer_lips(landmarks.begin() + 48, landmarks.begin() + 60);
    const float face_width = cv::norm(landmarks[16] - landmarks[0]);
    const std::array<cv::Point2f, 2> cheeks{(landmarks[31] + landmarks[48]) * 0.5f, (landmarks[35] + landmarks[54]) * 0.5f};

    // Every crop pixel, seen in the picture.
    const auto& image = frame.get_event<full_image_t>();
    const transformation to_picture = (image.basis_transform.inverse() * mask->basis_transform).inverse();
    double lips_sum = 0.0;
    double cheek_sum = 0.0;
    int lips_count = 0;
    int cheek_count = 0;
    for (int i = 0; i < 128; ++i) {
        for (int j = 0; j < 128; ++j) {
            const point2d p = to_picture.transform_point({static_cast<float>(j), static_cast<float>(i)});
            const double value = mask->mask[static_cast<std::size_t>(i * 128 + j)];
            if (cv::pointPolygonTest(outer_lips, cv::Point2f(p.x, p.y), false) > 0) {
                lips_sum += value;
                ++lips_count;
            }
            for (const cv::Point2f& c : cheeks) {
                if (cv::norm(cv::Point2f(p.x, p.y) - c) < 0.06f * face_width) {
                    cheek_sum += value;
                    ++cheek_count;
                }
            }
        }
    }
    ASSERT_GT(lips_count, 50);
    ASSERT_GT(cheek_count, 50);
    const double on_lips = lips_sum / lips_count;
    const double on_cheeks = cheek_sum / cheek_count;
    // The rule reads about 150 on her lips and 30 beside her nose wings.
    EXPECT_GT(on_lips, on_cheeks + 30.0) << "lips " << on_lips << ", cheeks " << on_cheeks;
}

// The lips shine behind the written lips model: on her lips (measured by
// hand), whether the picture is shown as taken or mirrored, and nowhere on
// her jaw or collar.
TEST_F(lips_on_a_real_face, the_shine_covers_her_lips_and_not_her_jaw_or_collar)
{
    const test::rgb_picture astronaut = test::test_picture("astronaut");
    ASSERT_FALSE(astronaut.rgb.empty());
    const auto measured = test::hand_points("astronaut");
    std::vector<cv::Point2f> outline;
    std::vector<cv::Point2f> opening;
    for (const point2d p : measured.at("outer_lips")) {
        outline.emplace_back(p.x, p.y);
    }
    for (const point2d p : measured.at("mouth_opening")) {
        opening.emplace_back(p.x, p.y);
    }
    const float chin = std::max_element(outline.begin(), outline.end(), [](auto a, auto b) { return a.y < b.y; })->y;

    for (const bool mirrored : {false, true}) {
        const char* how = mirrored ? "mirrored" : "as taken";
        ftk_meta meta(options);
        lips_segm lips;
        lips_shine shine;
        frame_data frame;
        // Tracking starts on the second frame of the picture.
        for (int i = 0; i < 3; ++i) {
            image_format format(astronaut.width, astronaut.height);
            format.require_mirroring = mirrored;
            frame = test::frame_of(full_image_t(
                bpc8_image_t(format, color_plane_vector(std::vector<std::uint8_t>(astronaut.rgb)), pixel_format::rgb)));
            meta.process_impl(frame);
            lips.process_impl(frame);
            shine.process_impl(frame);
        }
        const auto* result = frame.find_event<lips_shine_mask>();
        ASSERT_NE(result, nullptr) << how;
        // Picture pixels to the shine mask: through the lips crop, four
        // times as fine.
        const transformation to_crop
            = frame.get_event<full_image_t>().basis_transform.inverse() * result->basis_transform;
        int lip_pixels = 0;
        int lips_shining = 0;
        int shining = 0;
        int astray = 0;
        int below = 0;
        for (int y = 0; y < static_cast<int>(astronaut.height); ++y) {
            for (int x = 0; x < static_cast<int>(astronaut.width); ++x) {
                const point2d c = to_crop.transform_point({static_cast<float>(x), static_cast<float>(y)});
                const int u = static_cast<int>(std::floor(c.x * 4.0f));
                const int v = static_cast<int>(std::floor(c.y * 4.0f));
                const bool on = u >= 0 && v >= 0 && u < static_cast<int>(result->width)
                    && v < static_cast<int>(result->height)
                    && result->mask[static_cast<std::size_t>(v) * result->width + static_cast<std::size_t>(u)] != 0;
                const cv::Point2f centre(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
                const bool lip = cv::pointPolygonTest(outline, centre, false) > 0
                    && cv::pointPolygonTest(opening, centre, false) < 0;
                lip_pixels += lip ? 1 : 0;
                lips_shining += lip && on ? 1 : 0;
                shining += on ? 1 : 0;
                // Farther than 3 pixels outside her lips' outline.
                astray += on && cv::pointPolygonTest(outline, centre, true) < -3.0 ? 1 : 0;
                below += on && centre.y > chin + 5.0f ? 1 : 0;
            }
        }
        ASSERT_GT(lip_pixels, 200);
        // The outline is pulled a little towards the opening: about half her
        // lips shine.
        EXPECT_GT(lips_shining, lip_pixels * 2 / 5) << how << ": " << lips_shining << " of " << lip_pixels;
        EXPECT_LE(astray, shining / 20) << how << ": " << astray << " of " << shining;
        EXPECT_EQ(below, 0) << how;
    }
}

} // namespace
} // namespace zyk::features
