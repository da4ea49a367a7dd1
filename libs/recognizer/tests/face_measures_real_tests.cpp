// The measures of the first face on a real picture, through the real face
// tracking pipeline with the adapted models, and through the recognizer as a
// host asks for them.

#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/eyes/eyes.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/internal/features/hair/colors.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/wait.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zyk::features {
namespace {

class face_measures_real_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
                 "/MoMoFTK/head.verts", "/images/astronaut.png"}) {
            if (!std::filesystem::exists(test::deps_folder() + file)) {
                GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
            }
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + test::deps_folder());
    }

    static full_image_t astronaut_picture()
    {
        test::rgb_picture p = test::test_picture("astronaut");
        return full_image_t(bpc8_image_t(
            image_format(p.width, p.height), color_plane_vector(std::move(p.rgb)), interfaces::pixel_format::rgb));
    }

    // The picture's frame after the planes, face tracking and the eyes; the
    // first frame confirms the detection, the second tracks.
    frame_data track(const std::function<full_image_t()>& picture)
    {
        ftk_meta meta(options);
        for (int f = 0;; ++f) {
            frame_data frame = test::frame_of(picture());
            ftk_preprocessing_y{}.process_impl(frame);
            ftk_preprocessing_uv{}.process_impl(frame);
            meta.process_impl(frame);
            if (f == 1) {
                eyes{}.process_impl(frame);
                return frame;
            }
        }
    }

    frame_data tracked() { return track(&astronaut_picture); }

    resource_manager resources;
    options_storage options;
};

TEST_F(face_measures_real_test, the_eyes_lie_in_the_eye_regions_of_the_face)
{
    frame_data frame = tracked();
    const auto& result = frame.get_event<ftk_recognition_result>();
    ASSERT_FALSE(result.faces.empty());
    const face_data& face = result.faces[0];
    ASSERT_TRUE(face.has_face());
    const auto& e = frame.get_event<eye_position>();
    const transformation result_to_picture
        = result_to(result, frame.get_event<full_image_t>(), coordinate_frame::picture_pixels);
    const auto to_picture = [&](point2d p) { return result_to_picture.transform_point(p); };

    // The face box and the eye centres in the picture's pixels.
    const point2d corners[] = {to_picture({face.face_rect.x0, face.face_rect.y0}),
        to_picture({face.face_rect.x2, face.face_rect.y2})};
    const float left = std::min(corners[0].x, corners[1].x);
    const float right = std::max(corners[0].x, corners[1].x);
    const float top = std::min(corners[0].y, corners[1].y);
    const float bottom = std::max(corners[0].y, corners[1].y);
    const float width = right - left;
    const float height = bottom - top;
    const point2d centres[] = {to_picture(e.first_center), to_picture(e.second_center)};
    for (const point2d& c : centres) {
        // Eyes sit in the upper half of the face, inside its sides.
        EXPECT_GT(c.x, left + 0.1f * width);
        EXPECT_LT(c.x, right - 0.1f * width);
        EXPECT_GT(c.y, top + 0.15f * height);
        EXPECT_LT(c.y, top + 0.55f * height);
    }
    // One each side of the face's middle, level with each other.
    const float middle = (left + right) / 2.0f;
    EXPECT_LT(std::min(centres[0].x, centres[1].x), middle);
    EXPECT_GT(std::max(centres[0].x, centres[1].x), middle);
    EXPECT_LT(std::abs(centres[0].y - centres[1].y), 0.1f * height);
    const float spacing = std::hypot(centres[0].x - centres[1].x, centres[0].y - centres[1].y);
    EXPECT_GT(spacing, 0.25f * width);
    EXPECT_LT(spacing, 0.6f * width);

    // The measures that build on the eyes run on her face.
    ruler{}.process_impl(frame);
    const float distance = frame.get_event<ruler_event>().value;
    EXPECT_TRUE(std::isfinite(distance));
    EXPECT_GT(distance, 0.0f);
    sight_direction sight(11);
    sight.process_impl(frame);
    const point3d gaze = frame.get_event<sight_direction_event>().value;
    EXPECT_NEAR(std::sqrt(gaze.x * gaze.x + gaze.y * gaze.y + gaze.z * gaze.z), 1.0f, 1e-4);
    // The head-model pipeline's 68 points: no light direction.
    light_direction{}.process_impl(frame);
    EXPECT_EQ(frame.find_event<light_direction_event>(), nullptr);
}

TEST_F(face_measures_real_test, the_skin_colour_is_the_mean_of_the_face_in_the_planes)
{
    frame_data frame = tracked();
    hair_skin_colors{}.process_impl(frame);
    const auto& colours = frame.get_event<colors_t>();

    // The face box carried into the planes, measured here on its own.
    const auto& result = frame.get_event<ftk_recognition_result>();
    const face_data& face = result.faces[0];
    const auto& luma = frame.get_event<ftk_y_plane>();
    const auto& chroma = frame.get_event<ftk_uv_plane>();
    // The result's frame into the picture's own space, onto the plane.
    const transformation to_plane = result_to_upright(result) * luma.basis_transform;
    const point2d a = to_plane.transform_point({face.face_rect.x0, face.face_rect.y0});
    const point2d b = to_plane.transform_point({face.face_rect.x2, face.face_rect.y2});
    const cv::Rect box(cv::Point(static_cast<int>(std::min(a.x, b.x)), static_cast<int>(std::min(a.y, b.y))),
        cv::Point(static_cast<int>(std::max(a.x, b.x)), static_cast<int>(std::max(a.y, b.y))));
    ASSERT_GT(box.area(), 1000);
    const cv::Mat y_plane(480, 640, CV_8UC1, const_cast<std::uint8_t*>(luma.bytes.data()));
    const cv::Mat uv_plane(240, 320, CV_8UC2, const_cast<std::uint8_t*>(chroma.bytes.data()));
    const cv::Scalar y_mean = cv::mean(y_plane(box & cv::Rect(0, 0, 640, 480)));
    const cv::Rect half(box.x / 2, box.y / 2, box.width / 2, box.height / 2);
    const cv::Scalar uv_mean = cv::mean(uv_plane(half & cv::Rect(0, 0, 320, 240)));
    EXPECT_NEAR(colours.skin[0], y_mean[0], 3.0);
    EXPECT_NEAR(colours.skin[1], uv_mean[0], 3.0);
    EXPECT_NEAR(colours.skin[2], uv_mean[1], 3.0);
    // Her skin is no grey: red-leaning chroma.
    EXPECT_GT(colours.skin[2], 128);
    // Above her forehead: her brown hair, darker than her skin.
    EXPECT_TRUE(colours.hair_found);
    EXPECT_LT(colours.hair[0] + 30, colours.skin[0]);
}

// The astronaut's pupils, measured by hand on astronaut.png: the middle of
// the darkest pixels (grey 30 or less) inside each iris, pixel centres at
// .5; her right eye (on the picture's left), then her left.
constexpr std::array<point2d, 2> astronaut_pupils{point2d{204.75f, 100.25f}, point2d{246.9f, 102.8f}};

TEST_F(face_measures_real_test, pupils_are_searched_once_the_eyes_are_more_than_10_pixels_in_the_engine_frame)
{
    struct row {
        const char* what;
        cv::Rect crop; // of astronaut.png
        bool mirrored;
        bool searched;
    };
    const row rows[] = {
        // The whole picture: her eyes are about 7 pixels in the picture and
        // 6.5 in the engine frame, too small to search.
        {"whole picture", {0, 0, 512, 512}, false, false},
        // At selfie distance (her face fills the frame): twice that.
        {"close, portrait", {105, 0, 240, 320}, false, true},
        {"close, landscape", {65, 20, 320, 240}, false, true},
        {"whole, mirrored", {0, 0, 512, 512}, true, false},
        {"close, landscape, mirrored", {65, 20, 320, 240}, true, true},
    };
    const test::rgb_picture astronaut = test::test_picture("astronaut");
    for (const row& r : rows) {
        const cv::Mat whole(static_cast<int>(astronaut.height), static_cast<int>(astronaut.width), CV_8UC3,
            const_cast<std::uint8_t*>(astronaut.rgb.data()));
        const cv::Mat cut = whole(r.crop).clone();
        image_format format(static_cast<std::uint32_t>(cut.cols), static_cast<std::uint32_t>(cut.rows));
        format.require_mirroring = r.mirrored;
        frame_data frame = track([&] {
            return full_image_t(
                bpc8_image_t(format, color_plane_vector(cut.data, cut.total() * 3), interfaces::pixel_format::rgb));
        });
        const auto& result = frame.get_event<ftk_recognition_result>();
        ASSERT_TRUE(result.faces.front().has_face()) << r.what;
        const auto& e = frame.get_event<eye_position>();

        // A still of five frames: each searches afresh, the history averages.
        sight_direction sight(5);
        for (int i = 0; i < 5; ++i) {
            sight.process_impl(frame);
        }
        // Searched by picture pixels, no row would be.
        EXPECT_LT(sight_direction::eye_size(e), 10.0f) << r.what;
        const std::array<point2d, 2> centres{e.first_center, e.second_center};
        const bool searched = sight.pupils() != centres;
        EXPECT_EQ(searched, r.searched) << r.what;
        if (!searched) {
            continue;
        }
        // The result's frame onto the cut's pixels, then onto astronaut.png.
        const transformation to_picture
            = result_to(result, frame.get_event<full_image_t>(), coordinate_frame::picture_pixels);
        for (std::size_t i = 0; i < 2; ++i) {
            const point2d p = to_picture.transform_point(sight.pupils()[i]);
            const point2d found{p.x + static_cast<float>(r.crop.x), p.y + static_cast<float>(r.crop.y)};
            // The same eye of hers, whichever way the frame is shown.
            const point2d& expected
                = std::abs(found.x - astronaut_pupils[0].x) < std::abs(found.x - astronaut_pupils[1].x)
                ? astronaut_pupils[0]
                : astronaut_pupils[1];
            EXPECT_LT(std::hypot(found.x - expected.x, found.y - expected.y), 2.0f)
                << r.what << ": eye " << i << " at (" << found.x << ", " << found.y << ")";
        }
    }
}

// A host that asks for the eyes and the hair and skin colours together, as
// an effect does, gets every frame back with both: the colours lay their hair
// band from the eye position, so they wait for the eyes, which the
// recognizer would otherwise run beside them on another thread. The
// astronaut from a camera held turned and showing her mirrored, 300 frames
// one after another through an asynchronous recognizer, its features on the
// shared pool's threads.
TEST_F(face_measures_real_test, eyes_and_colours_asked_together_come_with_every_frame)
{
    zyk::testing::log_capture logs;
    const test::rgb_picture p = test::test_picture("astronaut");
    const cv::Mat upright(static_cast<int>(p.height), static_cast<int>(p.width), CV_8UC3,
        const_cast<std::uint8_t*>(p.rgb.data()));
    cv::Mat shown;
    cv::flip(upright, shown, 1);
    cv::Mat stored;
    cv::rotate(shown, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    const image_format format(static_cast<std::uint32_t>(stored.cols), static_cast<std::uint32_t>(stored.rows),
        camera_orientation::deg_90, true);

    recognizer rec(recognizer::asynchronous, 1);
    rec.set_features_ids({eyes::rule.id.value(), hair_skin_colors::rule.id.value()});
    rec.start();
    constexpr std::uint64_t frames = 300;
    int with_hair = 0;
    for (std::uint64_t n = 1; n <= frames; ++n) {
        frame_data in = test::frame_of(full_image_t(
            bpc8_image_t(format, color_plane_vector(stored.data, stored.total() * 3), interfaces::pixel_format::rgb)));
        in.frame_number = n;
        rec.push_frame_data_direct(in);
        frame_data out;
        std::optional<std::string> lost;
        const bool came = zyk::testing::wait_until([&] {
            if (rec.pop_frame_data_direct(out)) {
                return true;
            }
            lost = rec.frame_lost(n);
            if (!lost) {
                rec.wait_for_output(std::chrono::milliseconds(50));
            }
            return lost.has_value();
        });
        ASSERT_FALSE(lost.has_value()) << "frame " << n << " was lost: " << *lost;
        ASSERT_TRUE(came) << "frame " << n << " never came";
        ASSERT_EQ(out.frame_number, n);
        // The first frame finds her face, the next ones track it.
        if (n == 1) {
            continue;
        }
        const auto* colours = out.find_event<colors_t>();
        ASSERT_NE(out.find_event<eye_position>(), nullptr) << "frame " << n;
        ASSERT_NE(colours, nullptr) << "frame " << n;
        with_hair += colours->hair_found ? 1 : 0;
    }
    rec.stop();
    EXPECT_EQ(with_hair, static_cast<int>(frames) - 1);
}

} // namespace
} // namespace zyk::features
