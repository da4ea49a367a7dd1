// The astronaut as a camera delivers her: turned as the phone is held,
// mirrored, in landscape and portrait frames, scaled up, twice in one frame;
// and a still frame pushed again and again. Face tracking with the adapted
// models and the generated head model must find each face once, put its
// landmarks on her features, lay the fitted mesh through the result's camera
// on the landmarks and hold still.

#include "ftk_pictures.hpp"
#include "hand_points.hpp"

#include <zyk/recognizer/internal/features/eyes/eyes.hpp>
#include <zyk/recognizer/internal/features/face/action_units.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/internal/features/hair/colors.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/manual_clock.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/face_model_tables.hpp>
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
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zyk::features {
namespace {

// Measured by hand on astronaut.png (512 x 512), in its pixels: the centres
// of her right and left pupils, her nose tip and her right and left mouth
// corners (her right is the picture's left).
constexpr std::array<point2d, 5> astronaut_features{
    {{203.0f, 100.5f}, {246.5f, 102.5f}, {224.0f, 128.0f}, {204.5f, 140.0f}, {243.0f, 141.5f}}};
constexpr float astronaut_pupil_distance = 43.5f;

// How a view shows the astronaut: a canvas of width x height as it is shown
// upright, her picture scaled and placed `copies` times side by side in its
// middle, mirrored when asked, and stored turned by `orientation` quarter
// turns as a camera held that way delivers it.
struct view_case {
    const char* name;
    int width;
    int height;
    float scale = 1.0f;
    int orientation = 0;
    bool mirrored = false;
    int copies = 1;
    int frames = 8;
};

// A view's stored picture and where a point of the astronaut's picture lands
// in its stored pixels.
struct shown_view {
    view_case view;
    cv::Mat stored;
    float left = 0.0f;
    float top = 0.0f;
    float copy_width = 0.0f;

    [[nodiscard]] point2d place(point2d p, int copy) const
    {
        const float w = static_cast<float>(view.width);
        const float h = static_cast<float>(view.height);
        point2d c{left + copy_width * static_cast<float>(copy) + p.x * view.scale, top + p.y * view.scale};
        if (view.mirrored) {
            c.x = w - c.x;
        }
        switch (view.orientation) {
        case 1: return {c.y, w - c.x};
        case 2: return {w - c.x, h - c.y};
        case 3: return {h - c.y, c.x};
        default: return c;
        }
    }

    [[nodiscard]] frame_data frame() const
    {
        std::vector<std::uint8_t> bytes(stored.datastart, stored.dataend);
        const image_format format(static_cast<std::uint32_t>(stored.cols), static_cast<std::uint32_t>(stored.rows),
            static_cast<camera_orientation>(view.orientation), view.mirrored);
        return test::frame_of(
            full_image_t(bpc8_image_t(format, color_plane_vector(std::move(bytes)), interfaces::pixel_format::rgb)));
    }
};

shown_view show(const cv::Mat& astronaut, const view_case& v)
{
    shown_view s{v, {}};
    cv::Mat canvas(v.height, v.width, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat scaled;
    cv::resize(astronaut, scaled, cv::Size(), v.scale, v.scale, cv::INTER_AREA);
    s.copy_width = static_cast<float>(scaled.cols);
    s.left = static_cast<float>(v.width - scaled.cols * v.copies) / 2.0f;
    s.top = static_cast<float>(v.height - scaled.rows) / 2.0f;
    for (int c = 0; c < v.copies; ++c) {
        const cv::Matx23f to_canvas(1, 0, s.left + s.copy_width * static_cast<float>(c), 0, 1, s.top);
        cv::warpAffine(scaled, canvas, to_canvas, canvas.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    }
    cv::Mat shown = canvas;
    if (v.mirrored) {
        cv::flip(canvas, shown, 1);
    }
    switch (v.orientation) {
    case 1: cv::rotate(shown, s.stored, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    case 2: cv::rotate(shown, s.stored, cv::ROTATE_180); break;
    case 3: cv::rotate(shown, s.stored, cv::ROTATE_90_CLOCKWISE); break;
    default: s.stored = shown.clone();
    }
    return s;
}

// A present face of a result: its landmarks in the result's frame and in
// the picture's stored pixels, and the mesh's landmark vertices projected
// through the result's camera into the result's frame.
struct seen_face {
    std::vector<point2d> landmarks;
    std::vector<point2d> in_pixels;
    std::vector<point2d> mesh;
};

std::vector<seen_face> faces_of(const frame_data& frame)
{
    std::vector<seen_face> seen;
    const auto* result = frame.find_event<ftk_recognition_result>();
    if (result == nullptr) {
        return seen;
    }
    const transformation to_pixels
        = result_to(*result, frame.get_event<full_image_t>(), coordinate_frame::picture_pixels);
    const rect& r = result->frame_rect;
    for (const face_data& face : result->faces) {
        if (!face.has_face()) {
            continue;
        }
        seen_face f;
        for (std::size_t i = 0; i + 1 < face.landmarks.size(); i += 2) {
            const point2d p{face.landmarks[i], face.landmarks[i + 1]};
            f.landmarks.push_back(p);
            f.in_pixels.push_back(to_pixels.transform_point(p));
        }
        const auto& m = face.camera_pos.model_view;
        const auto& p = face.camera_pos.projection;
        for (const auto vertex : landmark_to_head_vertex) {
            const float* v = &face.vertices.at(3 * static_cast<std::size_t>(vertex));
            std::array<float, 4> eye{};
            std::array<float, 4> clip{};
            for (std::size_t row = 0; row < 4; ++row) {
                eye[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row];
            }
            for (std::size_t row = 0; row < 4; ++row) {
                clip[row] = p[row] * eye[0] + p[4 + row] * eye[1] + p[8 + row] * eye[2] + p[12 + row] * eye[3];
            }
            f.mesh.push_back({static_cast<float>(r.x) + (clip[0] / clip[3] + 1.0f) * 0.5f * static_cast<float>(r.width),
                static_cast<float>(r.y) + (1.0f - clip[1] / clip[3]) * 0.5f * static_cast<float>(r.height)});
        }
        seen.push_back(std::move(f));
    }
    return seen;
}

using test::mean_of;
using test::pixels_apart;

// The pupils (the middles of the eyes' landmarks), nose tip and mouth
// corners, in the order of `astronaut_features`.
std::array<point2d, 5> features_of(const std::vector<point2d>& landmarks)
{
    return {mean_of(landmarks, 36, 41), mean_of(landmarks, 42, 47), landmarks[30], landmarks[48], landmarks[54]};
}

// A camera's clock: it stands still until the next frame, which comes a
// thirtieth of a second after the one before however long the machine takes
// for it, so that the landmarks' smoothing and the detector's turns see the
// same times on every machine.
class camera_clock {
public:
    void next_frame() { m_clock.advance(std::chrono::microseconds(33'333)); }

private:
    testing::manual_clock m_clock{std::chrono::seconds(1)};
};

class face_views : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
                 "/MoMoFTK/head.verts", "/images/astronaut.png", "/images/camera.png"}) {
            if (!std::filesystem::exists(test::deps_folder() + file)) {
                GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
            }
        }
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + test::deps_folder());
        astronaut = picture("astronaut");
        options.max_faces = 2;
    }

    static cv::Mat picture(const char* name)
    {
        const test::rgb_picture p = test::test_picture(name);
        return cv::Mat(static_cast<int>(p.height), static_cast<int>(p.width), CV_8UC3,
            const_cast<std::uint8_t*>(p.rgb.data()))
            .clone();
    }

    // Pushes the view's frame `frames` times and checks every result from
    // the second on: one face per copy of her, each with its features where
    // they are in the picture, the mesh on the landmarks.
    void check_view(const view_case& v)
    {
        SCOPED_TRACE(v.name);
        ftk_meta meta(options);
        const shown_view shown = show(astronaut, v);
        const float pupils = astronaut_pupil_distance * v.scale;
        for (int f = 0; f < v.frames; ++f) {
            frame_data frame = shown.frame();
            meta.process_impl(frame);
            if (f == 0) {
                continue; // the first frame finds the face the next one tracks
            }
            const std::vector<seen_face> seen = faces_of(frame);
            ASSERT_EQ(seen.size(), static_cast<std::size_t>(v.copies)) << "frame " << f;
            std::vector<bool> copy_found(static_cast<std::size_t>(v.copies), false);
            for (const seen_face& face : seen) {
                const auto found = features_of(face.in_pixels);
                int nearest = 0;
                float worst_of_nearest = 1e9f;
                for (int c = 0; c < v.copies; ++c) {
                    float worst = 0.0f;
                    for (std::size_t k = 0; k < found.size(); ++k) {
                        worst = std::max(worst, pixels_apart(found[k], shown.place(astronaut_features[k], c)));
                    }
                    if (worst < worst_of_nearest) {
                        worst_of_nearest = worst;
                        nearest = c;
                    }
                }
                EXPECT_LE(worst_of_nearest, 0.1f * pupils) << "frame " << f << ": a feature is off";
                copy_found[static_cast<std::size_t>(nearest)] = true;

                // The mesh through the camera lies on the landmarks: its
                // landmark vertices (the jaw's follow the silhouette, so the
                // inner 51) are on average within 3 % of the face's width of
                // them, and not shifted aside.
                const auto [lo, hi] = std::minmax_element(face.landmarks.begin(), face.landmarks.end(),
                    [](const point2d& a, const point2d& b) { return a.x < b.x; });
                const float width = hi->x - lo->x;
                float apart = 0.0f;
                point2d shift{0.0f, 0.0f};
                for (std::size_t i = 17; i < 68; ++i) {
                    apart += pixels_apart(face.mesh[i], face.landmarks[i]) / 51.0f;
                    shift.x += (face.mesh[i].x - face.landmarks[i].x) / 51.0f;
                    shift.y += (face.mesh[i].y - face.landmarks[i].y) / 51.0f;
                }
                EXPECT_LE(apart, 0.03f * width) << "frame " << f << ": the mesh is off the landmarks";
                EXPECT_LE(std::hypot(shift.x, shift.y), 0.01f * width) << "frame " << f << ": the mesh is shifted";
            }
            EXPECT_EQ(std::count(copy_found.begin(), copy_found.end(), true), v.copies) << "frame " << f;
        }
    }

    resource_manager resources;
    options_storage options;
    cv::Mat astronaut;
};

TEST_F(face_views, the_astronaut_is_found_once_with_the_mesh_on_her_landmarks_in_every_view)
{
    const view_case views[] = {
        // One person with two faces allowed stays one face over 20 frames.
        {"upright, 512 x 512", 512, 512, 1.0f, 0, false, 1, 20},
        {"turned 90", 512, 512, 1.0f, 1},
        {"turned 180", 512, 512, 1.0f, 2},
        {"turned 270", 512, 512, 1.0f, 3},
        {"mirrored", 512, 512, 1.0f, 0, true},
        {"mirrored, turned 90", 512, 512, 1.0f, 1, true},
        {"landscape 1280 x 720", 1280, 720},
        {"portrait 720 x 1280", 720, 1280},
        {"portrait 720 x 1280, turned 270", 720, 1280, 1.0f, 3},
        {"scaled 2x, 1024 x 1024", 1024, 1024, 2.0f},
        {"side by side, 1024 x 512", 1024, 512, 1.0f, 0, false, 2},
    };
    for (const view_case& v : views) {
        check_view(v);
    }
}

// Her skin and the hair above her forehead are measured where the picture
// stands upright, however the camera stores it and whether it is shown
// mirrored: every view gives the colours of the upright picture (Y, U, V of
// the tracking planes, which each view fills by a fit of its own). The hair
// band is a few pixels high on her streaked hair, so its Y varies by up to
// about 10 between views; measured in the stored pixels' frame it was 73,
// 186 (her skin) and 100 for the turned views against 133 upright. It is
// measured once her landmarks have settled: over the first pushes of a face
// just found they still move by under a pixel a push, which is enough to move
// the band's Y by up to 14 (147 turned by 90 degrees on the third push, 135
// on the sixth, against 133 and 132 upright).
TEST_F(face_views, hair_and_skin_colours_are_those_of_the_upright_picture_in_every_view)
{
    const auto colours_of = [&](const view_case& v) {
        camera_clock clock;
        ftk_meta meta(options);
        const shown_view shown = show(astronaut, v);
        for (int f = 0;; ++f) {
            clock.next_frame();
            frame_data frame = shown.frame();
            ftk_preprocessing_y{}.process_impl(frame);
            ftk_preprocessing_uv{}.process_impl(frame);
            meta.process_impl(frame);
            if (f == 6) {
                eyes{}.process_impl(frame);
                hair_skin_colors{}.process_impl(frame);
                const auto* c = frame.find_event<colors_t>();
                return c != nullptr ? std::optional<colors_t>(*c) : std::nullopt;
            }
        }
    };
    const auto upright = colours_of({"upright", 512, 512});
    ASSERT_TRUE(upright.has_value());
    ASSERT_TRUE(upright->hair_found);
    // Her brown hair, measured by hand on the planes' Y: 130 to 136; her
    // skin is lighter.
    EXPECT_GE(upright->hair[0], 128);
    EXPECT_LE(upright->hair[0], 140);
    EXPECT_GT(upright->skin[0], upright->hair[0] + 30);
    const auto print = [](const char* name, const colors_t& c) {
        std::printf("hair and skin colours, %s: hair Y %d U %d V %d, skin Y %d U %d V %d\n", name, c.hair[0],
            c.hair[1], c.hair[2], c.skin[0], c.skin[1], c.skin[2]);
    };
    print("upright", *upright);

    const view_case views[] = {
        {"turned 90", 512, 512, 1.0f, 1},
        {"turned 180", 512, 512, 1.0f, 2},
        {"turned 270", 512, 512, 1.0f, 3},
        {"mirrored", 512, 512, 1.0f, 0, true},
        {"mirrored, turned 90", 512, 512, 1.0f, 1, true},
    };
    for (const view_case& v : views) {
        const auto c = colours_of(v);
        ASSERT_TRUE(c.has_value()) << v.name;
        EXPECT_TRUE(c->hair_found) << v.name;
        print(v.name, *c);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(c->hair[k], upright->hair[k], k == 0 ? 12 : 2) << v.name << ": hair channel " << k;
            EXPECT_NEAR(c->skin[k], upright->skin[k], k == 0 ? 4 : 2) << v.name << ": skin channel " << k;
        }
    }
}

// The standard deviation of a landmark's place over pushes (its distance
// from its mean place), in pixels.
float deviation(const std::vector<std::vector<point2d>>& pushes, std::size_t landmark)
{
    std::vector<point2d> track;
    for (const auto& p : pushes) {
        track.push_back(p[landmark]);
    }
    const point2d centre = mean_of(track, 0, track.size() - 1);
    float spread = 0.0f;
    for (const point2d& p : track) {
        spread += (std::pow(p.x - centre.x, 2.0f) + std::pow(p.y - centre.y, 2.0f)) / static_cast<float>(track.size());
    }
    return std::sqrt(spread);
}

// A still frame holds her landmarks still from the third push on, in a
// portrait frame and a landscape one, her face at full size and smaller: the
// prior's crop keeps the fractions of the detector's box, whose pixels span
// ten or more of the frame's, so her landmarks start close to where they
// settle (cut to the detector's whole pixels, the box's crop had them move by
// up to 4.8 pixels a push over the first six pushes).
TEST_F(face_views, a_still_frame_pushed_30_times_holds_its_landmarks_still)
{
    const view_case views[] = {
        {"portrait 720 x 1280", 720, 1280},
        {"landscape 1280 x 720", 1280, 720},
        {"portrait 720 x 1280, her face at 0.8", 720, 1280, 0.8f},
        {"landscape 1280 x 720, her face at 0.8", 1280, 720, 0.8f},
    };
    for (const view_case& v : views) {
        SCOPED_TRACE(v.name);
        camera_clock clock;
        ftk_meta meta(options);
        const shown_view shown = show(astronaut, v);
        std::vector<std::vector<point2d>> pushes;
        for (int f = 0; f < 30; ++f) {
            clock.next_frame();
            frame_data frame = shown.frame();
            meta.process_impl(frame);
            const std::vector<seen_face> seen = faces_of(frame);
            if (f > 0) {
                ASSERT_EQ(seen.size(), 1U) << "push " << f;
            }
            // The crop settles round the landmarks in the first pushes.
            if (f >= 3) {
                pushes.push_back(seen.front().in_pixels);
            }
        }
        for (std::size_t i = 0; i < 68; ++i) {
            EXPECT_LE(deviation(pushes, i), 0.5f) << "landmark " << i;
        }
    }
}


// Frame times as a camera at 30 frames a second delivers them, on the
// process's clock: each frame 33 ms after the one before, give or take up to
// 4 ms, drawn from a fixed seed, so that the detector's turns and the
// landmarks' smoothing see the same uneven times on every machine.
class jittered_camera_clock {
public:
    void next_frame() { m_clock.advance(std::chrono::microseconds(33'333 + m_jitter(m_random))); }

private:
    testing::manual_clock m_clock{std::chrono::seconds(10)};
    std::mt19937 m_random{7};
    std::uniform_int_distribution<int> m_jitter{-4'000, 4'000};
};

// The recognizer as the player drives it (the viewer's two faces), with the
// features `ids`, live or while a video is processed.
void drive_as_the_player(recognizer& rec, std::set<std::uint64_t> ids, bool video)
{
    rec.set_features_ids(std::move(ids));
    rec.set_max_faces(2);
    rec.set_video_processing_flag(video);
}

// Pushes the view's picture as frame `number` and pops what came of it.
bool push_and_pop(recognizer& rec, const shown_view& shown, int number, frame_data& out)
{
    frame_data in = shown.frame();
    in.frame_number = static_cast<std::uint64_t>(number);
    rec.push_frame_data_direct(in);
    return rec.pop_frame_data_direct(out);
}

// The pupils, nose tip and mouth corners of a test portrait measured by
// hand (in `astronaut_features`' order), in its pixels; none for a picture
// without them.
std::optional<std::array<point2d, 5>> key_points_of(const std::string& name)
{
    if (name == "astronaut") {
        return astronaut_features;
    }
    if (name != "grace_hopper") {
        return std::nullopt;
    }
    const auto hers = test::hand_points(name);
    return std::array<point2d, 5>{hers.at("pupils")[0], hers.at("pupils")[1], hers.at("nose_tip")[0],
        hers.at("mouth_line").front(), hers.at("mouth_line").back()};
}

// A face in a still picture, or a person holding still, settles and holds
// still: the test portraits, as they are and in the middle of a portrait and
// a landscape frame (the man in three-quarter view as his picture is), and a
// group photo's two first faces, pushed 30 times as the same frame through
// the recognizer as the player drives it (the viewer's two faces), live and
// while a video is processed.
// - Over the last 10 pushes no landmark's standard deviation exceeds half a
//   pixel. A crop set round the landmarks the network found in the crop
//   before moved them back and forth: the older woman's lower landmarks
//   alternated between two places up to 2.6 pixels apart, push to push (a
//   deviation of 1.08 pixels as her picture is, live).
// - Where her features were measured by hand, the last push's worst of them
//   (pupils, nose tip, mouth corners) lies within a tenth of her pupils'
//   distance and no further than on the first push that found her. A
//   still face whose look moved by more than a crossing person's may (the
//   box of its landmarks, which its look is taken in, changes as they
//   settle) was lost and started again, its landmarks back where they
//   started: on the group photo one face every third push; the older woman's
//   look moves by 11.5 on her second push.
TEST_F(face_views, a_still_picture_on_a_cameras_frame_times_settles_and_holds_every_landmark_within_half_a_pixel)
{
    for (const char* name : {"grace_hopper", "astronaut", "camera", "people_2"}) {
        const cv::Mat portrait = picture(name);
        const auto key_points = key_points_of(name);
        std::vector<view_case> views{{"as it is", portrait.cols, portrait.rows}};
        if (key_points) {
            views.push_back({"portrait 720 x 1280", 720, 1280});
            views.push_back({"landscape 1280 x 720", 1280, 720});
        }
        const std::size_t faces = std::string(name) == "people_2" ? 2 : 1;
        for (const bool video : {false, true}) {
            for (const view_case& v : views) {
                const std::string what
                    = std::string(name) + ", " + v.name + (video ? ", video processing" : ", live");
                SCOPED_TRACE(what);
                jittered_camera_clock clock;
                recognizer rec(recognizer::synchronous, 2);
                drive_as_the_player(rec, {ftk_meta::rule.id.value()}, video);
                const shown_view shown = show(portrait, v);
                std::vector<std::vector<std::vector<point2d>>> pushes(faces);
                std::string found;
                std::vector<float> off; // the worst feature's distance, per push that found her
                for (int f = 0; f < 30; ++f) {
                    frame_data out;
                    ASSERT_TRUE(push_and_pop(rec, shown, f, out)) << "push " << f;
                    clock.next_frame();
                    const std::vector<seen_face> seen = faces_of(out);
                    found += std::to_string(seen.size());
                    if (key_points && !seen.empty()) {
                        const auto at = features_of(seen.front().in_pixels);
                        float worst = 0.0f;
                        for (std::size_t k = 0; k < at.size(); ++k) {
                            worst = std::max(worst, pixels_apart(at[k], shown.place((*key_points)[k], 0)));
                        }
                        off.push_back(worst);
                    }
                    if (f >= 20) {
                        ASSERT_EQ(seen.size(), faces) << "push " << f << ", faces found on the pushes: " << found;
                        for (std::size_t i = 0; i < faces; ++i) {
                            pushes[i].push_back(seen[i].in_pixels);
                        }
                    }
                }
                float worst = 0.0f;
                std::size_t worst_landmark = 0;
                for (std::size_t i = 0; i < faces; ++i) {
                    for (std::size_t l = 0; l < 68; ++l) {
                        const float d = deviation(pushes[i], l);
                        EXPECT_LE(d, 0.5f) << "face " << i << ", landmark " << l;
                        if (d > worst) {
                            worst = d;
                            worst_landmark = l;
                        }
                    }
                }
                std::printf("still picture, %s: faces found %s; worst landmark %zu, standard deviation %.2f px over "
                            "the last 10 of 30 pushes\n",
                    what.c_str(), found.c_str(), worst_landmark, worst);
                if (key_points) {
                    const float pupils = pixels_apart((*key_points)[0], (*key_points)[1]);
                    EXPECT_LE(off.back(), 0.1f * pupils) << "the last push's worst feature";
                    EXPECT_LE(off.back(), off.front()) << "the last push's worst feature against the first's";
                    std::printf("still picture, %s: worst feature %.2f px (%.1f %% of the pupils' %.1f) on the first "
                                "push that found her, %.2f px (%.1f %%) on the last\n",
                        what.c_str(), off.front(), 100.0f * off.front() / pupils, pupils, off.back(),
                        100.0f * off.back() / pupils);
                }
            }
        }
    }
}

// Action units need the person's neutral face first: the portraits, through
// the recognizer as the player drives it (face tracking and action units,
// two faces), as a photo is processed and live, get 51 zeros on the first ten
// frames that find her, while her neutral face is learnt (a photo's passes
// are fewer: it gets no units), and values on the eleventh.
TEST_F(face_views, a_photo_gets_no_action_units_until_ten_frames_learnt_her_neutral_face)
{
    for (const char* name : {"astronaut", "grace_hopper"}) {
        for (const bool video : {true, false}) {
            const std::string what = std::string(name) + (video ? ", video processing" : ", live");
            SCOPED_TRACE(what);
            const cv::Mat portrait = picture(name);
            const shown_view shown = show(portrait, {"as it is", portrait.cols, portrait.rows});
            jittered_camera_clock clock;
            recognizer rec(recognizer::synchronous, 2);
            drive_as_the_player(rec, {ftk_meta::rule.id.value(), actionunits::rule.id.value()}, video);
            int first = -1;
            for (int f = 0; f < 4 || (first >= 0 && f <= first + 10); ++f) {
                frame_data out;
                ASSERT_TRUE(push_and_pop(rec, shown, f, out)) << "frame " << f;
                clock.next_frame();
                if (faces_of(out).empty()) {
                    ASSERT_LT(first, 0) << "frame " << f << ": she was lost";
                    continue;
                }
                if (first < 0) {
                    first = f;
                }
                const auto& units = out.get_event<action_units_data>();
                ASSERT_EQ(units.items.size(), 1U) << "frame " << f;
                const std::vector<float>& v = units.items.front().values;
                ASSERT_EQ(v.size(), action_unit_count) << "frame " << f;
                std::string above;
                for (std::size_t k = 0; k < v.size(); ++k) {
                    if (v[k] > 0.0f) {
                        above += " " + std::to_string(k) + ":" + std::to_string(v[k]).substr(0, 5);
                    }
                }
                if (f < first + 10) {
                    EXPECT_EQ(above, "") << "frame " << f << ": a value while her neutral face is learnt";
                } else {
                    EXPECT_NE(above, "") << "frame " << f << ": every value 0 after her neutral was learnt";
                    std::printf("action units, %s, frame %d (her 11th): above zero%s\n", what.c_str(), f,
                        above.c_str());
                }
            }
            EXPECT_GE(first, 0) << "she was not found";
        }
    }
}

TEST_F(face_views, a_face_in_three_quarter_view_stays_found)
{
    options.max_faces = 1;
    ftk_meta meta(options);
    const cv::Mat man = picture("camera");
    const shown_view shown{{"camera", man.cols, man.rows}, man};
    std::string found;
    for (int f = 0; f < 11; ++f) {
        frame_data frame = shown.frame();
        meta.process_impl(frame);
        found += std::to_string(faces_of(frame).size());
    }
    EXPECT_EQ(found, "01111111111");
}

} // namespace
} // namespace zyk::features
