// The measures of the first face on a real picture, through the real face
// tracking pipeline with the adapted models.

#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/eyes/eyes.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/internal/features/hair/colors.hpp>

#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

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

    static frame_data astronaut_frame()
    {
        test::rgb_picture p = test::test_picture("astronaut");
        return test::frame_of(full_image_t(
            bpc8_image_t(image_format(p.width, p.height), color_plane_vector(std::move(p.rgb)), interfaces::pixel_format::rgb)));
    }

    // The astronaut's frame after the planes, face tracking and the eyes;
    // the first frame confirms the detection, the second tracks.
    frame_data tracked()
    {
        ftk_meta meta(options);
        for (int f = 0;; ++f) {
            frame_data frame = astronaut_frame();
            ftk_preprocessing_y{}.process_impl(frame);
            ftk_preprocessing_uv{}.process_impl(frame);
            meta.process_impl(frame);
            if (f == 1) {
                eyes{}.process_impl(frame);
                return frame;
            }
        }
    }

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

} // namespace
} // namespace zyk::features
