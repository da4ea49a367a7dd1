// Face tracking through the recognizer as a host drives it, with the adapted
// models, on scenes made of the project's pictures as a phone delivers them:
// a close face whose eyes lie just under the frame's top edge.

#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/results/ftk.hpp>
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
#include <functional>
#include <string>
#include <vector>

namespace zyk::features::scenes {
namespace {

using test::mean_of;
using test::pixels_apart;

// The centres of a face's right and left eyes (the picture's left one
// first when the face is upright), in the frame's upright pixels.
struct eye_centres {
    point2d right;
    point2d left;

    [[nodiscard]] point2d middle() const { return {(right.x + left.x) / 2.0f, (right.y + left.y) / 2.0f}; }
    [[nodiscard]] float apart() const { return std::hypot(left.x - right.x, left.y - right.y); }
};

// A person of the test pictures and the centres of her eyes in it, where
// face tracking puts them (the mean of each eye's landmarks) when it looks
// at the whole picture.
struct person {
    const char* picture;
    eye_centres eyes;
};

const person astronaut{"astronaut", {{203.2f, 101.1f}, {248.1f, 103.4f}}};

// What one frame gave: the detector's boxes (when it ran) and each present
// face's eye centres, in the frame's upright pixels.
struct frame_result {
    std::vector<rect> detections;
    std::vector<eye_centres> faces;
};

class face_scenes : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
                 "/MoMoFTK/head.verts", "/images/astronaut.png", "/images/grace_hopper.jpg"}) {
            if (!std::filesystem::exists(test::deps_folder() + file)) {
                GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
            }
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + test::deps_folder());
    }

    // Pushes `frames` copies of the picture through a synchronous
    // recognizer that tracks up to two faces. The clock moves on by 150 ms a
    // frame, so that the detector looks again at every frame while a face
    // slot is free.
    std::vector<frame_result> track(const std::function<full_image_t()>& picture, int frames)
    {
        zyk::testing::manual_clock clock(std::chrono::seconds(10));
        recognizer rec(recognizer::synchronous, 2);
        rec.set_features_ids({ftk_meta::rule.id.value()});
        rec.set_max_faces(2);
        std::vector<frame_result> results;
        for (int f = 0; f < frames; ++f) {
            frame_data in = test::frame_of(picture());
            in.frame_number = static_cast<std::uint64_t>(f);
            rec.push_frame_data_direct(in);
            frame_data out;
            EXPECT_TRUE(rec.pop_frame_data_direct(out)) << "frame " << f;
            results.push_back(result_of(out));
            clock.advance(std::chrono::milliseconds(150));
        }
        return results;
    }

    static frame_result result_of(const frame_data& frame)
    {
        frame_result r;
        const auto& image = frame.get_event<full_image_t>();
        if (const auto* found = frame.find_event<face_rect_result>()) {
            const transformation to_upright = found->basis_transform.inverse() * from_upright(image, coordinate_frame::host);
            for (const face_detection& d : found->faces) {
                if (const auto box = detection_rect(d.box)) {
                    r.detections.push_back(to_upright.transform_rect(*box));
                }
            }
        }
        const auto* result = frame.find_event<ftk_recognition_result>();
        if (result == nullptr) {
            return r;
        }
        const transformation to_upright = result_to(*result, image, coordinate_frame::host);
        for (const face_data& face : result->faces) {
            if (!face.has_face()) {
                continue;
            }
            std::vector<point2d> points;
            for (std::size_t i = 0; i + 1 < face.landmarks.size(); i += 2) {
                points.push_back(to_upright.transform_point({face.landmarks[i], face.landmarks[i + 1]}));
            }
            r.faces.push_back({mean_of(points, 36, 41), mean_of(points, 42, 47)});
        }
        return r;
    }

    resource_manager resources;
};

cv::Mat picture_of(const person& p)
{
    const test::rgb_picture picture = test::test_picture(p.picture);
    return cv::Mat(static_cast<int>(picture.height), static_cast<int>(picture.width), CV_8UC3,
        const_cast<std::uint8_t*>(picture.rgb.data()))
        .clone();
}

// The person's picture scaled so that `apart` pixels lie between her eye
// centres, laid on a grey canvas of width x height with the middle of her
// eyes at `at`; where she lands in it.
cv::Mat placed(const person& p, float apart, cv::Size canvas, point2d at, eye_centres& lands)
{
    const float scale = apart / p.eyes.apart();
    const point2d middle = p.eyes.middle();
    const cv::Matx23f place(scale, 0.0f, at.x - scale * middle.x, 0.0f, scale, at.y - scale * middle.y);
    cv::Mat layer(canvas, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::warpAffine(picture_of(p), layer, place, canvas, scale < 1.0f ? cv::INTER_AREA : cv::INTER_LINEAR,
        cv::BORDER_TRANSPARENT);
    const auto moved = [&](point2d e) { return point2d{at.x + scale * (e.x - middle.x), at.y + scale * (e.y - middle.y)}; };
    lands = {moved(p.eyes.right), moved(p.eyes.left)};
    return layer;
}

// A selfie held close: the astronaut with 100 to 150 pixels between her
// eyes and their centres 10 pixels under the frame's top edge, where the
// edge cuts her brows and forehead off. Once her track has settled (its
// first crops start from the prior's estimate), her eyes stay within a
// tenth of her eye distance of where they are, as taken and turned by the
// camera, in a 9:16 and a 4:5 frame.
TEST_F(face_scenes, a_close_face_under_the_top_edge_keeps_its_eyes_where_they_are)
{
    struct cut_case {
        float apart;
        cv::Size canvas;
        camera_orientation orientation = camera_orientation::deg_0;
    };
    const cut_case cases[] = {
        {100.0f, cv::Size(720, 1280)},
        {125.0f, cv::Size(720, 1280)},
        {150.0f, cv::Size(720, 1280)},
        {150.0f, cv::Size(576, 720)},
        {150.0f, cv::Size(576, 720), camera_orientation::deg_90},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(static_cast<int>(c.apart)) + " pixels apart, "
            + std::to_string(c.canvas.width) + " x " + std::to_string(c.canvas.height) + ", camera turned "
            + std::to_string(static_cast<int>(c.orientation) * 90);
        SCOPED_TRACE(what);
        eye_centres eyes;
        // Her eyes tilt a little: their middle 10 pixels under the edge.
        const cv::Mat upright
            = placed(astronaut, c.apart, c.canvas, {0.5f * static_cast<float>(c.canvas.width), 10.0f}, eyes);
        const auto results = track([&] { return test::stored_turned(upright, c.orientation); }, 8);
        float worst = 0.0f;
        for (std::size_t f = 4; f < results.size(); ++f) {
            ASSERT_EQ(results[f].faces.size(), 1U) << "frame " << f;
            const eye_centres& found = results[f].faces[0];
            worst = std::max({worst, pixels_apart(found.right, eyes.right), pixels_apart(found.left, eyes.left)});
        }
        std::printf("eyes under the top edge, %s: %.1f %% of the eye distance off at worst\n", what.c_str(),
            100.0f * worst / c.apart);
        EXPECT_LE(worst, 0.1f * c.apart);
    }
}

} // namespace
} // namespace zyk::features::scenes
