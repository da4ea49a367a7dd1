// Face tracking end to end with the adapted models and the generated head
// model, through the face-tracking feature with its default options, and
// through the recognizer for a face that moves fast.

#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_stage.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>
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
#include <memory>
#include <string>
#include <vector>

namespace zyk::features {
namespace {

using interfaces::pixel_format;

// Eye corners, nose tip and mouth corners.
constexpr std::array<std::size_t, 7> key_landmarks{36, 39, 42, 45, 30, 48, 54};

// A head that passes in front of the older woman: a picture, the middle of
// the eyes and the face's width (the landmarks' span) in it, and the ellipse
// round the head that cuts it out.
struct passing_head {
    cv::Mat picture;
    point2d eyes;
    float face_width = 0.0f;
    cv::Point ellipse_centre;
    cv::Size ellipse_axes;
};

class face_tracking_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
                 "/MoMoFTK/head.verts", "/images/astronaut.png", "/images/brick.png"}) {
            if (!std::filesystem::exists(test::deps_folder() + file)) {
                GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
            }
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + test::deps_folder());
    }

    static frame_data frame_of(const cv::Mat& rgb)
    {
        std::vector<std::uint8_t> bytes(rgb.datastart, rgb.dataend);
        return test::frame_of(full_image_t(bpc8_image_t(image_format(static_cast<std::uint32_t>(rgb.cols),
                                                            static_cast<std::uint32_t>(rgb.rows)),
            color_plane_vector(std::move(bytes)), pixel_format::rgb)));
    }

    static cv::Mat picture(const char* name)
    {
        const test::rgb_picture p = test::test_picture(name);
        return cv::Mat(static_cast<int>(p.height), static_cast<int>(p.width), CV_8UC3,
            const_cast<std::uint8_t*>(p.rgb.data()))
            .clone();
    }

    // The present faces' landmarks in the picture's pixels.
    static std::vector<std::vector<point2d>> tracked_faces(const frame_data& frame)
    {
        std::vector<std::vector<point2d>> faces;
        const auto* result = frame.find_event<ftk_recognition_result>();
        if (result == nullptr) {
            return faces;
        }
        for (const face_data& face : result->faces) {
            if (!face.has_face()) {
                continue;
            }
            const transformation to_picture
                = result_to(*result, frame.get_event<full_image_t>(), coordinate_frame::picture_pixels);
            std::vector<point2d> points;
            for (std::size_t i = 0; i + 1 < face.landmarks.size(); i += 2) {
                points.push_back(to_picture.transform_point({face.landmarks[i], face.landmarks[i + 1]}));
            }
            faces.push_back(std::move(points));
        }
        return faces;
    }

    // The middle of the eyes and the face's width (the landmarks' span) of
    // the one face tracked in a still picture, and what it looks like
    // (face_look).
    void measure_face(const cv::Mat& rgb, point2d& eyes, float& width, std::vector<float>* look = nullptr);
    std::array<std::string, 2> tracks_of(const passing_head& head, float rows, bool video, float from, float to);
    void check_crossing(const char* name, const passing_head& head);

    resource_manager resources;
    options_storage options;
};

// The landmark network alone on a square crop round a box of the picture
// (pixels), its 68 points mapped back into the picture.
std::vector<point2d> network_alone(const cv::Mat& rgb, const cv::Rect2f& box)
{
    nn::tflite_runner runner("flow/landmarks_128.tflite", "landmarks", nn::tflite_runner::mode::cpu, 1);
    const nn::tensor_shape in = runner.get_input_shape(0);
    const float side = std::max(box.width, box.height) * 1.5f;
    const cv::Point2f centre(box.x + box.width / 2.0f, box.y + box.height / 2.0f);
    const float n = static_cast<float>(in.width);
    const float scale = n / side;
    const cv::Matx23f to_crop(scale, 0, n / 2.0f - centre.x * scale, 0, scale, n / 2.0f - centre.y * scale);
    cv::Mat crop;
    cv::warpAffine(rgb, crop, to_crop, cv::Size(static_cast<int>(in.width), static_cast<int>(in.height)));
    cv::Mat input;
    crop.convertTo(input, CV_32FC3);
    runner.push_input(input.ptr<float>(), in).invoke();
    std::vector<point2d> points(68);
    for (std::size_t o = 0; o < 4; ++o) {
        const nn::tensor_shape shape = runner.get_output_shape(o);
        std::vector<float> out(static_cast<std::size_t>(shape.element_count()));
        runner.get_output(o, out.data(), shape);
        const auto& table = landmark_table(o);
        for (std::size_t k = 0; k < table.size(); ++k) {
            const float x = out[2 * k] * n;
            const float y = out[2 * k + 1] * n;
            points[static_cast<std::size_t>(table[k])] = {(x - to_crop(0, 2)) / scale, (y - to_crop(1, 2)) / scale};
        }
    }
    return points;
}

float face_width(const std::vector<point2d>& points)
{
    const auto [lo, hi] = std::minmax_element(
        points.begin(), points.end(), [](const point2d& a, const point2d& b) { return a.x < b.x; });
    return hi->x - lo->x;
}

TEST_F(face_tracking_test, the_astronaut_gives_one_face_inside_the_detector_box_where_the_network_puts_it)
{
    ftk_meta meta(options);
    const cv::Mat astronaut = picture("astronaut");
    // Without video processing a detection counts once the run before saw it
    // too: the second frame of the picture starts tracking.
    frame_data confirming = frame_of(astronaut);
    meta.process_impl(confirming);
    EXPECT_TRUE(tracked_faces(confirming).empty());
    frame_data frame = frame_of(astronaut);
    meta.process_impl(frame);

    const auto faces = tracked_faces(frame);
    ASSERT_EQ(faces.size(), 1U);
    const auto& landmarks = faces[0];
    ASSERT_EQ(landmarks.size(), 68U);

    // The detector's box in the picture's pixels.
    const auto& detections = frame.get_event<face_rect_result>();
    ASSERT_EQ(detections.faces.size(), 1U);
    const transformation to_pixels
        = detections.basis_transform.inverse() * frame.get_event<full_image_t>().basis_transform;
    const face_box& b = detections.faces[0].box;
    const point2d p0 = to_pixels.transform_point({b.x0, b.y0});
    const point2d p2 = to_pixels.transform_point({b.x2, b.y2});
    const cv::Rect2f box(std::min(p0.x, p2.x), std::min(p0.y, p2.y), std::abs(p2.x - p0.x), std::abs(p2.y - p0.y));
    // The detector's box is tight: the jaw's ends and the chin may reach past
    // its edge, so the box is taken a tenth larger on every side.
    const cv::Rect2f grown(box.x - 0.1f * box.width, box.y - 0.1f * box.height, 1.2f * box.width, 1.2f * box.height);
    for (std::size_t i = 0; i < landmarks.size(); ++i) {
        EXPECT_TRUE(grown.contains(cv::Point2f(landmarks[i].x, landmarks[i].y)))
            << "landmark " << i << " at " << landmarks[i].x << ", " << landmarks[i].y << " box " << box.x << ", " << box.y
            << ", " << box.width << " x " << box.height;
    }

    const auto alone = network_alone(astronaut, box);
    const float tolerance = 0.06f * face_width(landmarks);
    for (const std::size_t i : key_landmarks) {
        EXPECT_NEAR(landmarks[i].x, alone[i].x, tolerance) << "landmark " << i;
        EXPECT_NEAR(landmarks[i].y, alone[i].y, tolerance) << "landmark " << i;
    }
}

TEST_F(face_tracking_test, a_panned_video_keeps_one_face_whose_landmarks_follow_the_pan)
{
    ftk_meta meta(options);
    const cv::Mat astronaut = picture("astronaut");
    constexpr int width = 720;
    constexpr int height = 1280;
    constexpr int frames = 90; // 3 s at 30 frames a second
    constexpr float pan = 100.0f;
    cv::Mat scaled;
    cv::resize(astronaut, scaled, cv::Size(), 1.25, 1.25, cv::INTER_LINEAR);
    std::vector<point2d> first;
    const float first_shift = pan / static_cast<float>(frames - 1);
    for (int f = 0; f < frames; ++f) {
        const float shift = pan * static_cast<float>(f) / static_cast<float>(frames - 1);
        cv::Mat canvas(height, width, CV_8UC3, cv::Scalar(90, 90, 90));
        const cv::Matx23f place(1, 0, (width - scaled.cols) / 2.0f - pan / 2.0f + shift, 0, 1,
            (height - scaled.rows) / 2.0f);
        cv::warpAffine(scaled, canvas, place, canvas.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
        frame_data frame = frame_of(canvas);
        frame.frame_number = static_cast<std::uint64_t>(f);
        meta.process_impl(frame);
        const auto faces = tracked_faces(frame);
        // The first frame's detection is confirmed by the second.
        if (f == 0) {
            EXPECT_TRUE(faces.empty());
            continue;
        }
        ASSERT_EQ(faces.size(), 1U) << "frame " << f;
        if (f == 1) {
            first = faces[0];
            continue;
        }
        const float tolerance = 0.06f * face_width(first);
        for (const std::size_t i : key_landmarks) {
            EXPECT_NEAR(faces[0][i].x - first[i].x, shift - first_shift, tolerance) << "frame " << f << ", landmark " << i;
            EXPECT_NEAR(faces[0][i].y, first[i].y, tolerance) << "frame " << f << ", landmark " << i;
        }
    }
}

// Face tracking alone through the recognizer as the player drives it, with
// the viewer's two faces, live or while a video is processed.
std::unique_ptr<recognizer> player_recognizer(bool video)
{
    auto rec = std::make_unique<recognizer>(recognizer::synchronous, 2);
    rec->set_features_ids({ftk_meta::rule.id.value()});
    rec->set_max_faces(2);
    rec->set_video_processing_flag(video);
    return rec;
}

// A picture scaled by `scale` on a grey canvas of width x height, its top
// left corner at (x, y) (parts outside the canvas are cut off).
cv::Mat placed(const cv::Mat& picture, double scale, int width, int height, float x, float y)
{
    cv::Mat scaled;
    cv::resize(picture, scaled, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::Mat canvas(height, width, CV_8UC3, cv::Scalar(90, 90, 90));
    const cv::Matx23f place(1, 0, x, 0, 1, y);
    cv::warpAffine(scaled, canvas, place, canvas.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    return canvas;
}

// A selfie held close cuts the forehead off: the astronaut with about 53
// pixels between her pupils (5.3 detector-input pixels, above the README's
// floor) in a 720 x 1280 frame, her eyes 10 pixels under its top edge, is
// tracked as when her whole head is in the frame: her eyes, nose and mouth
// where they are then, moved as the picture moved.
TEST_F(face_tracking_test, a_face_whose_forehead_the_top_edge_cuts_is_tracked_as_a_whole_one)
{
    constexpr int width = 720;
    constexpr int height = 1280;
    constexpr double scale = 1.15;
    const cv::Mat astronaut = picture("astronaut");
    const float left = (width - 512.0f * static_cast<float>(scale)) / 2.0f;
    const auto track = [&](float top) {
        ftk_meta meta(options);
        std::vector<std::vector<point2d>> faces;
        const cv::Mat frame_picture = placed(astronaut, scale, width, height, left, top);
        // The second frame confirms the first's detection and starts the
        // track; the third follows it.
        for (int f = 0; f < 3; ++f) {
            frame_data frame = frame_of(frame_picture);
            frame.frame_number = static_cast<std::uint64_t>(f);
            meta.process_impl(frame);
            faces = tracked_faces(frame);
        }
        return faces;
    };
    constexpr float whole_top = 300.0f;
    const auto whole = track(whole_top);
    ASSERT_EQ(whole.size(), 1U) << "her whole head in the frame";
    // Her eyes' row in the scaled picture.
    const float eyes = test::mean_of(whole[0], 36, 47).y - whole_top;
    const float pupils = test::mean_of(whole[0], 42, 47).x - test::mean_of(whole[0], 36, 41).x;
    ASSERT_GT(pupils, 45.0f);
    ASSERT_LT(pupils, 62.0f);
    const float top = 10.0f - eyes;
    const auto cut = track(top);
    ASSERT_EQ(cut.size(), 1U) << "her eyes 10 pixels under the top edge";
    const float tolerance = 0.1f * face_width(whole[0]);
    for (const std::size_t i : key_landmarks) {
        EXPECT_NEAR(cut[0][i].x, whole[0][i].x, tolerance) << "landmark " << i;
        EXPECT_NEAR(cut[0][i].y - top, whole[0][i].y - whole_top, tolerance) << "landmark " << i;
    }
}

// The built-in detector with a second box on every face it finds, a quarter
// of the face's width to the right and an eighth lower, as the detector
// gives two boxes on a small laughing face that both survive suppression.
class doubling_detector : public base<doubling_detector> {
public:
    explicit doubling_detector(options_storage& options)
        : base("doubling face detector")
        , m_detector(options)
    {
    }

    void process_impl(zyk::frame_data& frame) override
    {
        frame_data own = test::frame_of(frame.get_event<full_image_t>().copy_shared());
        m_detector.process_impl(own);
        const auto& found = own.get_event<face_rect_result>();
        auto event = allocate_unique<face_rect_result>();
        event->basis_transform = found.basis_transform;
        for (const face_detection& face : found.faces) {
            event->faces.push_back(face);
            face_detection second = face;
            const float dx = (face.box.x2 - face.box.x0) / 4.0f;
            const float dy = (face.box.y2 - face.box.y0) / 8.0f;
            for (float* x : {&second.box.x0, &second.box.x1, &second.box.x2, &second.box.x3}) {
                *x += dx;
            }
            for (float* y : {&second.box.y0, &second.box.y1, &second.box.y2, &second.box.y3}) {
                *y += dy;
            }
            event->faces.push_back(second);
        }
        frame.add_event(std::move(event));
    }

    void reset() override { m_detector.reset(); }

private:
    face_detector_nn m_detector;
};

// One person, one track: with the viewer's two slots, a face the detector
// boxes twice takes one slot and the second person in the picture the
// other, live and in video processing. The astronaut and the older woman
// side by side in a 1280 x 720 frame.
TEST_F(face_tracking_test, a_face_boxed_twice_takes_one_slot_and_the_second_person_keeps_the_other)
{
    constexpr int width = 1280;
    constexpr int height = 720;
    cv::Mat two = placed(picture("astronaut"), 1.0, width, height, 64.0f, 104.0f);
    const cv::Mat woman = picture("grace_hopper");
    const double scale = 560.0 / woman.rows;
    cv::Mat scaled;
    cv::resize(woman, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
    scaled.copyTo(two(cv::Rect(width - 64 - scaled.cols, 80, scaled.cols, scaled.rows)));
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "video processing" : "live");
        options.max_faces = 2;
        options.video_processing = video;
        auto stages = default_ftk_stages();
        stages.detector = [](options_storage& o) { return std::make_unique<doubling_detector>(o); };
        ftk_meta meta(options, std::move(stages));
        std::vector<std::vector<point2d>> faces;
        for (int f = 0; f < 3; ++f) {
            frame_data frame = frame_of(two);
            frame.frame_number = static_cast<std::uint64_t>(f);
            meta.process_impl(frame);
            faces = tracked_faces(frame);
        }
        ASSERT_EQ(faces.size(), 2U);
        std::vector<float> noses;
        for (const auto& face : faces) {
            noses.push_back(face[30].x);
        }
        std::sort(noses.begin(), noses.end());
        EXPECT_LT(noses[0], width / 2.0f) << "the astronaut, on the left";
        EXPECT_GT(noses[1], width / 2.0f) << "the older woman, on the right";
    }
}

// One person is one track however fast she moves: the astronaut, found
// standing still in a 720 x 1280 frame, then panned from side to side of it
// by a quarter, half, three quarters and a whole width of the detector's box
// of her a frame, turning at the frame's sides, through the recognizer as
// the player drives it (two faces at most, frames pushed on a camera's clock
// of 30 frames a second), live and while a video is processed. The landmark
// network loses a face that moved that far, or holds on behind it; the
// detector then finds her within reach of where she was tracked and her track
// takes her up again in its slot, while a detection beside a face found in
// its frame is another person (face_scenes_tests: two people cheek to
// cheek). On every frame from the first that tracks her there is one track,
// in the same slot, on her.
TEST_F(face_tracking_test, a_face_that_moves_up_to_a_box_width_a_frame_keeps_one_track_on_every_frame)
{
    constexpr int width = 720;
    constexpr int height = 1280;
    constexpr int frames = 90;
    constexpr int still = 3;
    constexpr double scale = 1.25;
    // The middle of her eyes in the picture (face_views_tests).
    const point2d eyes{224.75f, 101.5f};
    const cv::Mat astronaut = picture("astronaut");
    const auto at = [&](float x) {
        return placed(astronaut, scale, width, height, x - eyes.x * static_cast<float>(scale), 500.0f);
    };
    for (const bool video : {false, true}) {
        for (const float speed : {0.25f, 0.5f, 0.75f, 1.0f}) {
            const std::string what = std::string(video ? "video processing" : "live") + ", "
                + std::to_string(speed).substr(0, 4) + " box widths a frame";
            SCOPED_TRACE(what);
            zyk::testing::manual_clock clock(std::chrono::seconds(10));
            const std::unique_ptr<recognizer> rec = player_recognizer(video);
            float x = width / 2.0f;
            float step = 0.0f;
            float box_width = 0.0f;
            int first_tracked = -1;
            std::size_t slot = 0;
            int restarted = 0;
            float worst = 0.0f;
            for (int f = 0; f < frames; ++f) {
                if (f >= still) {
                    // Back and forth between 80 pixels from either side.
                    x += step;
                    if (x > width - 80.0f || x < 80.0f) {
                        x = 2.0f * (step > 0.0f ? width - 80.0f : 80.0f) - x;
                        step = -step;
                    }
                }
                frame_data in = frame_of(at(x));
                in.frame_number = static_cast<std::uint64_t>(f);
                rec->push_frame_data_direct(in);
                frame_data out;
                ASSERT_TRUE(rec->pop_frame_data_direct(out)) << "frame " << f;
                clock.advance(std::chrono::microseconds(33'333));
                if (const auto* priors = out.find_event<ftk_prior_result>(); priors != nullptr && first_tracked >= 0) {
                    restarted += static_cast<int>(std::count_if(priors->records.begin(), priors->records.end(),
                        [](const prior_record& r) { return r.track >= 0; }));
                }
                const auto* result = out.find_event<ftk_recognition_result>();
                ASSERT_NE(result, nullptr) << "frame " << f;
                std::vector<std::size_t> present;
                for (std::size_t i = 0; i < result->faces.size(); ++i) {
                    if (result->faces[i].has_face()) {
                        present.push_back(i);
                    }
                }
                if (first_tracked < 0) {
                    if (present.empty()) {
                        continue;
                    }
                    // Her first track, while she stands still: the
                    // detector's box of her sets the speed.
                    ASSERT_LT(f, still) << "she was not found while standing still";
                    const auto& detections = out.get_event<face_rect_result>();
                    ASSERT_EQ(detections.faces.size(), 1U);
                    const transformation to_pixels
                        = detections.basis_transform.inverse() * out.get_event<full_image_t>().basis_transform;
                    const face_box& b = detections.faces[0].box;
                    box_width = std::abs(to_pixels.transform_point({b.x2, b.y2}).x - to_pixels.transform_point({b.x0, b.y0}).x);
                    step = speed * box_width;
                    first_tracked = f;
                    slot = present.front();
                }
                ASSERT_EQ(present.size(), 1U) << "frame " << f << ", her eyes at " << x;
                EXPECT_EQ(present.front(), slot) << "frame " << f;
                const auto faces = tracked_faces(out);
                const float off = std::abs(test::mean_of(faces[0], 36, 47).x - x);
                worst = std::max(worst, off);
                EXPECT_LE(off, box_width) << "frame " << f << ": her track is not on her";
            }
            ASSERT_GE(first_tracked, 0);
            std::printf("fast face, %s (%.0f pixels): one track on each of frames %d to %d, taken up again from "
                        "the detector %d times, her eyes' middle %.0f pixels off at worst\n",
                what.c_str(), step < 0.0f ? -step : step, first_tracked, frames - 1, restarted, worst);
        }
    }
}

void face_tracking_test::measure_face(const cv::Mat& rgb, point2d& eyes, float& width, std::vector<float>* look)
{
    ftk_meta meta(options);
    for (int f = 0; f < 3; ++f) {
        frame_data frame = frame_of(rgb);
        meta.process_impl(frame);
        if (f < 2) {
            continue;
        }
        const std::vector<std::vector<point2d>> faces = tracked_faces(frame);
        ASSERT_EQ(faces.size(), 1U) << "one face alone";
        eyes = test::mean_of(faces[0], 36, 47);
        width = face_width(faces[0]);
        if (look != nullptr) {
            const auto& result = frame.get_event<ftk_recognition_result>();
            const auto present = std::find_if(
                result.faces.begin(), result.faces.end(), [](const face_data& face) { return face.has_face(); });
            *look = face_look(frame, present->landmarks);
        }
    }
}

// The older woman stands in the middle of a 1280 x 720 frame while `head`,
// scaled to her face's width, moves level with her (`rows` face heights
// lower) from `from` to `to` face widths right of her, a sixth of a face
// width a frame, through the recognizer as the player drives it (two faces,
// a camera's clock of 30 frames a second), live or while a video is
// processed (each frame with its time in the video). Each slot's track is
// named frame by frame by the person whose eyes it lies on: A the moving
// head, B the older woman, = either while their eyes lie together, ?
// neither, - none.
std::array<std::string, 2> face_tracking_test::tracks_of(
    const passing_head& head, float rows, bool video, float from, float to)
{
    constexpr int width = 1280;
    constexpr int height = 720;
    const cv::Mat woman = picture("grace_hopper");
    const double woman_scale = 0.6;
    const cv::Mat background = placed(woman, woman_scale, width, height,
        width / 2.0f - 256.0f * static_cast<float>(woman_scale), 120.0f);
    point2d her_eyes{};
    float her_width = 0.0f;
    measure_face(background, her_eyes, her_width);
    if (HasFatalFailure()) {
        return {};
    }
    const double scale = her_width / head.face_width;
    cv::Mat head_mask(head.picture.size(), CV_8UC1, cv::Scalar(0));
    cv::ellipse(head_mask, head.ellipse_centre, head.ellipse_axes, 0.0, 0.0, 360.0, cv::Scalar(255), cv::FILLED);
    const auto frame_with = [&](point2d at) {
        cv::Mat canvas = background.clone();
        const cv::Matx23f place(static_cast<float>(scale), 0, at.x - head.eyes.x * static_cast<float>(scale), 0,
            static_cast<float>(scale), at.y - head.eyes.y * static_cast<float>(scale));
        cv::Mat moved;
        cv::Mat mask;
        cv::warpAffine(head.picture, moved, place, canvas.size());
        cv::warpAffine(head_mask, mask, place, canvas.size());
        moved.copyTo(canvas, mask);
        return canvas;
    };
    const float step = her_width / 6.0f;
    const int frames = static_cast<int>(std::ceil((to - from) * her_width / step));
    zyk::testing::manual_clock clock(std::chrono::seconds(10));
    const std::unique_ptr<recognizer> rec = player_recognizer(video);
    std::array<std::string, 2> tracks;
    for (int f = 0; f < frames; ++f) {
        const point2d a{her_eyes.x + from * her_width + step * static_cast<float>(f), her_eyes.y + rows * 1.2f * her_width};
        frame_data in = frame_of(frame_with(a));
        in.frame_number = static_cast<std::uint64_t>(f);
        if (video) {
            in.add_event(allocate_unique<video_time_event>(static_cast<std::uint64_t>(f) * 33'333'333U));
        }
        rec->push_frame_data_direct(in);
        frame_data out;
        EXPECT_TRUE(rec->pop_frame_data_direct(out)) << "frame " << f;
        clock.advance(std::chrono::microseconds(33'333));
        const auto* result = out.find_event<ftk_recognition_result>();
        EXPECT_NE(result, nullptr) << "frame " << f;
        if (result == nullptr) {
            return {};
        }
        const transformation to_picture
            = result_to(*result, out.get_event<full_image_t>(), coordinate_frame::picture_pixels);
        for (std::size_t slot = 0; slot < tracks.size(); ++slot) {
            char who = '-';
            if (slot < result->faces.size() && result->faces[slot].has_face()) {
                std::vector<point2d> points;
                const auto& l = result->faces[slot].landmarks;
                for (std::size_t i = 0; i + 1 < l.size(); i += 2) {
                    points.push_back(to_picture.transform_point({l[i], l[i + 1]}));
                }
                const point2d m = test::mean_of(points, 36, 47);
                const float to_a = test::pixels_apart(m, a);
                const float to_b = test::pixels_apart(m, her_eyes);
                who = std::min(to_a, to_b) > 0.3f * her_width ? '?' : (to_a < to_b ? 'A' : 'B');
                // The passing eyes over hers: either of them.
                if (who != '?' && test::pixels_apart(a, her_eyes) < 0.3f * her_width) {
                    who = '=';
                }
            }
            tracks[slot] += who;
        }
    }
    return tracks;
}

// Both people tracked from frame `from` of `tracks` on.
void expect_both_from(const std::array<std::string, 2>& tracks, std::size_t from)
{
    for (std::size_t f = from; f < tracks[0].size(); ++f) {
        std::string both{tracks[0][f], tracks[1][f]};
        std::sort(both.begin(), both.end());
        EXPECT_EQ(both, "AB") << "frame " << f;
    }
}

// `head` passes in front of the older woman from 5 face widths to her left
// to as far to her right (tracks_of), level with her or 0.4 face heights
// lower, live and while a video is processed. The tracks are printed: a
// slot once on one of them is never on the other; a person lost behind the
// other comes back in her own slot or a new one, and both are tracked once
// three and a half face widths apart (the last nine frames).
void face_tracking_test::check_crossing(const char* name, const passing_head& head)
{
    for (const float rows : {0.0f, 0.4f}) {
        for (const bool video : {false, true}) {
            const std::string what = std::string(name) + ", " + (video ? "video processing" : "live") + ", "
                + std::to_string(rows).substr(0, 3) + " face heights lower";
            SCOPED_TRACE(what);
            const std::array<std::string, 2> tracks = tracks_of(head, rows, video, -5.0f, 5.0f);
            if (HasFailure()) {
                return;
            }
            std::printf("crossing, %s: slot 0 %s\n", what.c_str(), tracks[0].c_str());
            std::printf("crossing, %s: slot 1 %s\n", what.c_str(), tracks[1].c_str());
            for (const std::string& t : tracks) {
                EXPECT_FALSE(t.find('A') != std::string::npos && t.find('B') != std::string::npos)
                    << "one slot on both people: " << t;
            }
            expect_both_from(tracks, tracks[0].size() - 9);
        }
    }
}

// Two people who cross keep their own tracks: the astronaut's head (cut out
// of her picture by an ellipse, at about the older woman's size) passes in
// front of the older woman (check_crossing). The track of the face behind
// used to follow the face in front, and as they parted one of the two
// tracks went on with the other person (live, level: slot 0
// B...BAAA=AAAA?AAA..., slot 1 A...AAAA=AAAA?BBB...).
TEST_F(face_tracking_test, two_people_who_cross_keep_their_own_tracks)
{
    // Her eyes' middle and face width in her picture (face_views_tests).
    check_crossing("the astronaut", {picture("astronaut"), {224.75f, 101.5f}, 100.0f, {224, 118}, {62, 86}});
}

// A person who walks in while another is tracked is found within a few
// frames, live as on a camera's clock and while a video is processed: the
// astronaut's head comes into the frame from its left edge, a sixth of a
// face width a frame, and stops two face widths left of the older woman.
// Live, a box the detector saw on its run 100 ms before lay two thirds of a
// face width back, so a moving face was never confirmed and stayed untracked
// while she was tracked (slot 1 all -).
TEST_F(face_tracking_test, a_person_who_walks_in_while_another_is_tracked_is_found_within_a_few_frames)
{
    const passing_head astronaut{picture("astronaut"), {224.75f, 101.5f}, 100.0f, {224, 118}, {62, 86}};
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "video processing" : "live");
        // From wholly outside the frame: fully in it from frame 15 on.
        const std::array<std::string, 2> tracks = tracks_of(astronaut, 0.0f, video, -7.5f, -2.0f);
        ASSERT_FALSE(HasFailure());
        std::printf("walking in, %s: slot 0 %s\n", video ? "video processing" : "live", tracks[0].c_str());
        std::printf("walking in, %s: slot 1 %s\n", video ? "video processing" : "live", tracks[1].c_str());
        expect_both_from(tracks, 18);
    }
}

// Two people who look alike cross and keep their own tracks: the older
// woman's own head, 3 % darker, passes in front of her (check_crossing).
// What each slot remembers of its person's look (the colours of her face,
// face_look) cannot tell them apart: how each moved does. Where the looks
// decided, a face started again as they parted went to the other's slot, or
// the track of the one behind, started again on the face in front, went on
// with it (live, level: slot 0 B...BBB------BABBB..., slot 1
// A...AAA===AAABAAA...; 0.4 face heights lower, live: slot 0 B...BBA---...,
// slot 1 A...AABAAA...).
TEST_F(face_tracking_test, two_people_who_look_alike_cross_and_keep_their_own_tracks)
{
    const cv::Mat woman = picture("grace_hopper");
    passing_head twin;
    woman.convertTo(twin.picture, -1, 0.97);
    std::vector<float> twins_look;
    measure_face(twin.picture, twin.eyes, twin.face_width, &twins_look);
    ASSERT_FALSE(HasFatalFailure());
    point2d eyes{};
    float width = 0.0f;
    std::vector<float> her_look;
    measure_face(woman, eyes, width, &her_look);
    ASSERT_FALSE(HasFatalFailure());
    const float apart = looks_apart(her_look, twins_look);
    std::printf("look-alikes: the twins' looks %.1f apart\n", apart);
    ASSERT_LT(apart, look_change) << "the twins look alike";
    // Her head from her hat's brim to her chin.
    twin.ellipse_centre = {265, 220};
    twin.ellipse_axes = {110, 140};
    check_crossing("her twin", twin);
}

TEST_F(face_tracking_test, a_brick_wall_gives_no_face)
{
    ftk_meta meta(options);
    for (int f = 0; f < 3; ++f) {
        frame_data frame = frame_of(picture("brick"));
        meta.process_impl(frame);
        EXPECT_TRUE(tracked_faces(frame).empty()) << "frame " << f;
    }
}

} // namespace
} // namespace zyk::features
