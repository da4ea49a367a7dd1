// Face tracking through the recognizer as a host drives it, with the adapted
// models, on scenes made of the project's pictures as a phone delivers them
// (portrait and landscape shapes, mirrored, turned by the camera or by a
// photo's EXIF orientation): two people cheek to cheek, a close face whose
// eyes lie just under the frame's top edge, and a pool table with no one at
// it.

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
const person older_woman{"grace_hopper", {{217.5f, 188.0f}, {313.5f, 185.5f}}};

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

// Two people cheek to cheek, upright: `behind` with the middle of her eyes
// at `at`, `in_front` `gap` eye distances to the right of her, her head (an
// oval round her face and hair, its edge softened) over the other's cheek.
struct couple {
    cv::Mat upright;
    std::array<eye_centres, 2> eyes;
};

couple cheek_to_cheek(const person& behind, const person& in_front, float apart, float gap, cv::Size canvas, point2d at)
{
    couple c;
    c.upright = placed(behind, apart, canvas, at, c.eyes[0]);
    const point2d front_at{at.x + gap * apart, at.y};
    const cv::Mat front = placed(in_front, apart, canvas, front_at, c.eyes[1]);
    cv::Mat head(canvas, CV_32FC1, cv::Scalar(0.0f));
    cv::ellipse(head, cv::Point2f(front_at.x, front_at.y + 0.25f * apart),
        cv::Size(static_cast<int>(1.1f * apart), static_cast<int>(1.65f * apart)), 0.0, 0.0, 360.0, cv::Scalar(1.0f),
        -1);
    cv::GaussianBlur(head, head, cv::Size(0, 0), 0.03 * apart);
    const cv::Mat rest = 1.0f - head;
    cv::blendLinear(front, c.upright, head, rest, c.upright);
    return c;
}

// The picture mirrored, and where eyes land then (the person's right eye
// is then the one on the picture's left again).
couple mirrored(const couple& c)
{
    couple m;
    cv::flip(c.upright, m.upright, 1);
    const auto width = static_cast<float>(c.upright.cols);
    for (std::size_t i = 0; i < 2; ++i) {
        m.eyes[i] = {{width - c.eyes[i].left.x, c.eyes[i].left.y}, {width - c.eyes[i].right.x, c.eyes[i].right.y}};
    }
    return m;
}

// The same-face rule's overlap of two boxes: twice their intersection over
// the sum of their squared widths.
double overlap(const rect& a, const rect& b)
{
    const double w = std::max(0, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
    const double h = std::max(0, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
    return 2.0 * w * h / (static_cast<double>(a.width) * a.width + static_cast<double>(b.width) * b.width);
}

// Two people cheek to cheek are two faces, each tracked on her own face: at
// a selfie's size (150 pixels between the eyes in a 720 x 1280 frame) with
// the older woman's outer eye at the frame's left edge and the astronaut's
// head over her cheek, their boxes overlapping by 0.1 to 0.3 (twice the
// intersection over the sum of the squared widths: the overlap by which a
// second box on one face was told before), as taken, mirrored, turned by
// the camera and by a photo's EXIF orientation; and smaller, in a landscape
// frame. A second box on one face still starts no track of its own
// (face_tracking_tests, prior_tests).
TEST_F(face_scenes, two_people_cheek_to_cheek_are_two_faces_each_tracked_on_her_own_face)
{
    struct couple_case {
        const char* what;
        const person* behind;
        const person* in_front;
        float apart;
        float gap;
        cv::Size canvas;
        bool mirror = false;
        std::function<full_image_t(const cv::Mat&)> stored = [](const cv::Mat& upright) {
            return test::stored_turned(upright, camera_orientation::deg_0);
        };
    };
    const cv::Size portrait(720, 1280);
    const auto turned = [](camera_orientation o) {
        return [o](const cv::Mat& upright) { return test::stored_turned(upright, o); };
    };
    const couple_case cases[] = {
        {"selfie, eyes 1.6 apart", &older_woman, &astronaut, 150.0f, 1.6f, portrait},
        {"selfie, eyes 1.8 apart", &older_woman, &astronaut, 150.0f, 1.8f, portrait},
        {"selfie, eyes 2.0 apart", &older_woman, &astronaut, 150.0f, 2.0f, portrait},
        {"selfie mirrored", &older_woman, &astronaut, 150.0f, 1.7f, portrait, true},
        {"selfie, camera turned 90", &older_woman, &astronaut, 150.0f, 1.7f, portrait, false,
            turned(camera_orientation::deg_90)},
        {"selfie, camera turned 270", &older_woman, &astronaut, 150.0f, 1.7f, portrait, false,
            turned(camera_orientation::deg_270)},
        {"selfie photo, EXIF orientation 6", &older_woman, &astronaut, 150.0f, 1.7f, portrait, false,
            [](const cv::Mat& upright) { return test::stored_with_exif(upright, 6); }},
        {"landscape, 60 pixels between the eyes", &astronaut, &older_woman, 60.0f, 1.6f, cv::Size(1280, 720)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In a portrait frame, the outer corner of the left one's eye (a
        // quarter of the eye distance beyond its centre) 15 pixels from the
        // frame's left edge.
        const float left = 15.0f + 0.75f * c.apart;
        couple scene = cheek_to_cheek(*c.behind, *c.in_front, c.apart, c.gap, c.canvas,
            {c.canvas.width < c.canvas.height ? left : 0.5f * static_cast<float>(c.canvas.width) - c.gap * c.apart / 2.0f,
                0.4f * static_cast<float>(c.canvas.height)});
        if (c.mirror) {
            scene = mirrored(scene);
        }
        const auto results = track([&] { return c.stored(scene.upright); }, 4);
        ASSERT_EQ(results[1].detections.size(), 2U) << "the detector boxes both";
        const double boxes_overlap = overlap(results[1].detections[0], results[1].detections[1]);
        std::printf("cheek to cheek, %s: the boxes overlap by %.3f\n", c.what, boxes_overlap);
        EXPECT_GE(boxes_overlap, 0.1);
        EXPECT_LE(boxes_overlap, 0.3);
        for (std::size_t f = 1; f < results.size(); ++f) {
            const auto& faces = results[f].faces;
            ASSERT_EQ(faces.size(), 2U) << "frame " << f;
            // Each person is the nearest of one face, whose eyes' middle
            // lies within half her eye distance of hers.
            std::array<int, 2> claimed{0, 0};
            for (const eye_centres& face : faces) {
                const std::size_t nearest
                    = pixels_apart(face.middle(), scene.eyes[0].middle()) <= pixels_apart(face.middle(), scene.eyes[1].middle())
                    ? 0
                    : 1;
                ++claimed[nearest];
                EXPECT_LE(pixels_apart(face.middle(), scene.eyes[nearest].middle()), 0.5f * c.apart)
                    << "frame " << f << ", person " << nearest;
            }
            EXPECT_EQ(claimed, (std::array<int, 2>{1, 1})) << "frame " << f;
        }
    }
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

// A ball drawn as the scene's balls are: a darker rim, the lit body, a
// white band when striped, a highlight.
void draw_ball(cv::Mat& scene, cv::Point2f at, int radius, cv::Scalar colour, bool striped)
{
    const auto r = static_cast<float>(radius);
    cv::circle(scene, at, radius, colour * 0.6, -1, cv::LINE_AA);
    cv::circle(scene, at - cv::Point2f(0.1f * r, 0.1f * r), static_cast<int>(0.85f * r), colour, -1, cv::LINE_AA);
    if (striped) {
        cv::circle(scene, at, static_cast<int>(0.45f * r), cv::Scalar(245, 245, 245), -1, cv::LINE_AA);
    }
    cv::circle(scene, at - cv::Point2f(0.35f * r, 0.35f * r), std::max(2, static_cast<int>(0.18f * r)),
        cv::Scalar(255, 255, 255), -1, cv::LINE_AA);
}

// A pool table seen from its end, 960 x 720, with no one at it: the wall,
// the felt, a striped red ball, a black ball, and against it two white
// balls with black spots side by side over a larger black one, which the
// detector takes for a face (and the prior for a face turned over).
cv::Mat pool_table()
{
    cv::Mat scene(720, 960, CV_8UC3, cv::Scalar(72, 61, 64));
    const std::vector<cv::Point> felt{{192, 243}, {768, 243}, {1000, 730}, {-40, 730}};
    cv::fillConvexPoly(scene, felt, cv::Scalar(38, 141, 54));
    draw_ball(scene, {681.6f, 626.1f}, 32, cv::Scalar(200, 30, 30), true);
    draw_ball(scene, {794.1f, 430.8f}, 19, cv::Scalar(15, 15, 15), false);
    cv::GaussianBlur(scene, scene, cv::Size(0, 0), 0.7);
    const cv::Scalar white(240, 240, 230);
    for (const float x : {705.6f, 788.4f}) {
        const cv::Point2f at(x, 392.5f);
        cv::circle(scene, at, 30, white * 0.6, -1, cv::LINE_AA);
        cv::circle(scene, at - cv::Point2f(3.07f, 3.07f), 26, white, -1, cv::LINE_AA);
        cv::circle(scene, at, 10, cv::Scalar(20, 20, 20), -1, cv::LINE_AA);
    }
    cv::circle(scene, cv::Point2f(747.0f, 483.6f), 27, cv::Scalar(15, 15, 15), -1, cv::LINE_AA);
    return scene;
}

// The middle of a picture filling a frame of another shape.
cv::Mat filled(const cv::Mat& picture, cv::Size frame)
{
    const double scale = std::max(static_cast<double>(frame.width) / picture.cols,
        static_cast<double>(frame.height) / picture.rows);
    cv::Mat scaled;
    cv::resize(picture, scaled, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    return scaled(cv::Rect((scaled.cols - frame.width) / 2, (scaled.rows - frame.height) / 2, frame.width, frame.height))
        .clone();
}

// No face where no person is: the pool table as a 4:3 frame and in 4:5
// (portrait and landscape), as taken, turned by the camera and by a photo's
// EXIF orientation. The detector boxes the three balls in each; they used to
// start a face in each of these renditions.
TEST_F(face_scenes, a_pool_table_with_no_one_at_it_gives_no_face)
{
    const cv::Mat table = pool_table();
    const cv::Mat four_five = filled(table, cv::Size(576, 720));
    const cv::Mat five_four = filled(table, cv::Size(720, 576));
    struct table_case {
        const char* what;
        std::function<full_image_t()> picture;
    };
    const table_case cases[] = {
        {"4:3", [&] { return test::stored_turned(table, camera_orientation::deg_0); }},
        {"4:3, camera turned 90", [&] { return test::stored_turned(table, camera_orientation::deg_90); }},
        {"4:3, camera turned 270", [&] { return test::stored_turned(table, camera_orientation::deg_270); }},
        {"4:3 photo, EXIF orientation 6", [&] { return test::stored_with_exif(table, 6); }},
        {"4:5", [&] { return test::stored_turned(four_five, camera_orientation::deg_0); }},
        {"4:5, camera turned 270", [&] { return test::stored_turned(four_five, camera_orientation::deg_270); }},
        {"5:4", [&] { return test::stored_turned(five_four, camera_orientation::deg_0); }},
        {"5:4, camera turned 90", [&] { return test::stored_turned(five_four, camera_orientation::deg_90); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto results = track(c.picture, 3);
        EXPECT_FALSE(results[1].detections.empty()) << "the detector takes the balls for a face";
        for (std::size_t f = 0; f < results.size(); ++f) {
            EXPECT_TRUE(results[f].faces.empty()) << "frame " << f;
        }
    }
}

} // namespace
} // namespace zyk::features::scenes
