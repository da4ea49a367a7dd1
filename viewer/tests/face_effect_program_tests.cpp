// zyk_viewer -p with face effects on the astronaut, run as a user runs it:
// face_attached draws over her face in pictures of several sizes and shapes
// while the picture above her head and below her chin stays as the camera
// effect shows it; lips_colour colours her lips and nothing else; a clip in
// which her face moves shows her badge once in every frame, also when it
// moves a box width a frame; and with the head model missing every frame of a
// clip is still drawn, with one warning.

#include "face_effect_program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zyk::viewer::testing;

// The astronaut at 512 x 512, scaled 2x, and in a phone's portrait frame,
// her face in the middle of its width.
const std::vector<placement> placements{
    {"512 x 512", 512, 512, 1.0, 0, 0},
    {"1024 x 1024", 1024, 1024, 2.0, 0, 0},
    {"720 x 1280", 720, 1280, 2.5, -192, 0},
};

TEST_F(face_effect_program, her_face_is_drawn_over_and_the_picture_above_and_below_it_stays)
{
    for (const placement& p : placements) {
        SCOPED_TRACE(p.name);
        const auto drawn = drawn_by(p, {"camera", "face_attached"});
        ASSERT_EQ(drawn.size(), 2U);
        EXPECT_GT(mean_difference(drawn[0], drawn[1], p.of(her_face)), 20.0) << "her face is drawn over";
        EXPECT_LT(mean_difference(drawn[0], drawn[1], p.of(above_her_head)), 2.0) << "above her head";
        EXPECT_LT(mean_difference(drawn[0], drawn[1], p.of(below_her_chin)), 2.0) << "below her chin";
    }
}

// The lips effect draws a strong red over the lips mask of the first face;
// that mask needs her face tracked, though the effect has no face of its own
// to draw.
TEST_F(face_effect_program, the_lips_effect_colours_her_lips_and_nothing_else)
{
    for (const placement& p : placements) {
        SCOPED_TRACE(p.name);
        const auto drawn = drawn_by(p, {"camera", "lips_colour"});
        ASSERT_EQ(drawn.size(), 2U);
        const cv::Mat& camera = drawn[0];
        const cv::Mat& lips = drawn[1];
        // Pixels changed by the effect, and those of them drawn red.
        cv::Mat difference;
        cv::absdiff(camera, lips, difference);
        cv::Mat changed;
        cv::transform(difference, changed, cv::Matx13f(1, 1, 1));
        changed = changed > 60;
        std::vector<cv::Mat> channels;
        cv::split(lips, channels);
        cv::Mat redness;
        cv::subtract(channels[2], channels[1], redness, cv::noArray(), CV_32F);
        const cv::Mat red = changed & (redness > 150);

        const cv::Rect on_her_lips = p.of(her_lips);
        EXPECT_GT(cv::countNonZero(red(on_her_lips)), on_her_lips.area() / 4) << "her lips are coloured";
        cv::Mat elsewhere = changed.clone();
        elsewhere(p.of(round_her_mouth)).setTo(0);
        EXPECT_EQ(cv::countNonZero(elsewhere), 0) << "nothing away from her mouth is drawn";
    }
}

// From very close and mirrored, as a selfie shows her (some 240 pixels
// between her pupils): the lips effect colours her lips and no skin more
// than 3 of her picture's pixels past them.
TEST_F(face_effect_program, from_very_close_and_mirrored_the_lips_effect_keeps_to_her_lips)
{
    // Her mouth's middle (224, 147) at (360, 430) of a 720 x 720 frame.
    const placement close{"720 x 720, mirrored, 6 times", 720, 720, 6.0, 1704, -452, true};
    const auto drawn = drawn_by(close, {"camera", "lips_colour"});
    ASSERT_EQ(drawn.size(), 2U);
    cv::Mat difference;
    cv::absdiff(drawn[0], drawn[1], difference);
    cv::Mat changed;
    cv::transform(difference, changed, cv::Matx13f(1, 1, 1));
    changed = changed > 60;
    // The outline of her lips, measured by hand on her picture
    // (libs/recognizer/tests/data/astronaut_points.txt).
    const float outline[][2] = {{202.5f, 140.5f}, {204, 139}, {207, 139.5f}, {210, 140}, {240, 140}, {244.5f, 140},
        {246, 141.5f}, {242.5f, 145.5f}, {240, 147}, {238, 149}, {236, 151}, {234, 153}, {232, 154.5f}, {228, 155.5f},
        {222, 155.5f}, {216, 154.5f}, {213, 153.5f}, {211.5f, 151}, {210, 150}, {209, 149}, {208, 147.5f},
        {206, 145}, {204, 143}};
    std::vector<cv::Point2f> lips;
    for (const auto& q : outline) {
        lips.push_back(close.of(cv::Point2f(q[0], q[1])));
    }
    int on_lips = 0;
    int inside = 0;
    int astray = 0;
    for (int y = 0; y < changed.rows; ++y) {
        for (int x = 0; x < changed.cols; ++x) {
            const double from_lips = cv::pointPolygonTest(lips, cv::Point2f(x + 0.5f, y + 0.5f), true);
            inside += from_lips > 0.0 ? 1 : 0;
            if (changed.at<std::uint8_t>(y, x) != 0) {
                on_lips += from_lips > 0.0 ? 1 : 0;
                astray += from_lips < -3.0 * close.scale ? 1 : 0;
            }
        }
    }
    std::printf("lips effect from very close, mirrored: %d of %d pixels inside her lips' outline changed, %d more than "
                "3 of her pixels outside it\n",
        on_lips, inside, astray);
    EXPECT_GT(on_lips, inside / 2) << "her lips are coloured";
    EXPECT_EQ(astray, 0) << "no skin away from her lips is coloured";
}

// A yellow part of a frame: its size in pixels and the middle of its columns.
struct yellow_part {
    int size;
    double x;
    double y;
};

// The yellow quarter of the badge: the yellow parts of a frame at least a
// quarter as large as the largest (specks of her hair and of the face paint
// are smaller), largest first.
std::vector<yellow_part> badge_yellow_parts(const cv::Mat& frame)
{
    cv::Mat yellow;
    cv::inRange(frame, cv::Scalar(0, 200, 200), cv::Scalar(110, 255, 255), yellow);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(yellow, labels, stats, centroids, 8);
    std::vector<yellow_part> parts;
    for (int i = 1; i < count; ++i) {
        parts.push_back({stats.at<int>(i, cv::CC_STAT_AREA), centroids.at<double>(i, 0), centroids.at<double>(i, 1)});
    }
    std::sort(parts.begin(), parts.end(), [](const yellow_part& a, const yellow_part& b) { return a.size > b.size; });
    std::erase_if(parts, [&](const yellow_part& p) { return p.size < std::max(20, parts.front().size / 4); });
    return parts;
}

std::vector<int> sizes_of(const std::vector<yellow_part>& parts)
{
    std::vector<int> sizes;
    for (const yellow_part& p : parts) {
        sizes.push_back(p.size);
    }
    return sizes;
}

TEST_F(face_effect_program, a_clip_where_her_face_moves_shows_her_badge_once_in_every_frame)
{
    const fs::path clip = moving_clip("clip/moving.mp4");
    const auto result = run("face_attached", {"-p", clip.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto frames = processed_frames(clip.parent_path());
    ASSERT_EQ(frames.size(), 50U);

    std::vector<int> sizes;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto parts = badge_yellow_parts(frames[f]);
        EXPECT_LE(parts.size(), 1U) << "frame " << f << ": " << ::testing::PrintToString(sizes_of(parts));
        if (!parts.empty()) {
            sizes.push_back(parts.front().size);
        }
    }
    // The face is found at once and kept; a second copy close to the first
    // would make the yellow larger.
    ASSERT_GE(sizes.size(), frames.size() - 2);
    std::vector<int> sorted = sizes;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const int median = sorted[sorted.size() / 2];
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_LT(sizes[i], median * 3 / 2) << "badge " << i << " of median " << median;
    }
}

// One person is one track however fast she moves: a clip (720 x 1280, 30
// frames a second) in which the astronaut, scaled by 1.25, stands still for
// three frames, then is panned from side to side of the frame by 120 pixels
// a frame (the width of the detector's box of her: face_tracking_tests),
// turning 200 pixels from its sides, so that her badges stay in it. Through
// -p (three recognition passes a frame) and -p --online (one, as a camera's
// frames come), with the viewer's two faces and an effect that draws each:
// every frame shows one badge, face 0's, to the right of her eyes. With one
// pass the effect shows her badge from the frame after the first, as it
// does on a still clip.
TEST_F(face_effect_program, a_clip_where_her_face_moves_a_box_width_a_frame_shows_one_badge_in_every_frame)
{
    constexpr int width = 720;
    constexpr int height = 1280;
    constexpr int frame_count = 45;
    constexpr double scale = 1.25;
    const fs::path clip = folder.path() / "fast" / "fast.mp4";
    fs::create_directories(clip.parent_path());
    // The middle of her eyes in each frame.
    std::vector<double> eyes;
    {
        cv::VideoWriter writer(clip.string(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30.0, cv::Size(width, height));
        ASSERT_TRUE(writer.isOpened()) << clip;
        double x = width / 2.0;
        double step = 120.0;
        for (int f = 0; f < frame_count; ++f) {
            if (f >= 3) {
                x += step;
                if (x > width - 200.0 || x < 200.0) {
                    x = 2.0 * (step > 0.0 ? width - 200.0 : 200.0) - x;
                    step = -step;
                }
            }
            eyes.push_back(x);
            cv::Mat canvas;
            const cv::Matx23d place(scale, 0, x - 224.75 * scale, 0, scale, 500.0);
            cv::warpAffine(astronaut, canvas, place, cv::Size(width, height), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                cv::Scalar(128, 128, 128));
            writer.write(canvas);
        }
    }
    const fs::path effect = two_face_effect(folder.path(), "two_faces");
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "--online" : "three passes a frame");
        const auto frames = processed_with(effect, clip, online);
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(frame_count));

        std::string badges;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const auto parts = badge_yellow_parts(frames[f]);
            badges += std::to_string(parts.size());
            if (online && f == 0) {
                continue;
            }
            ASSERT_EQ(parts.size(), 1U) << "frame " << f << ": " << ::testing::PrintToString(sizes_of(parts));
            EXPECT_GT(parts[0].x, eyes[f]) << "frame " << f << ": face 1's badge, not face 0's";
        }
        std::printf("fast face through -p%s: badges in frames 0 to %d: %s\n", online ? " --online" : "",
            frame_count - 1, badges.c_str());
    }
}

// Two people who cross keep their own badges: a clip (1280 x 720, 30 frames
// a second) in which the older woman stands still while the astronaut's head
// (cut out of her picture by an ellipse, at about the older woman's size)
// passes in front of her from 4.5 face widths to her left to as far to her
// right, a sixth of a face width a frame (face_tracking_tests: the same
// crossing through the recognizer). Through -p and -p --online with the
// viewer's two faces and an effect that draws each: face 0's badge lies to
// the right of its head, face 1's to the left. On the frames where the two
// stand at least three and a half face widths apart, each badge is named by
// the person it is nearer and the side it is on: a face's badge is never on
// the other person.
TEST_F(face_effect_program, a_clip_where_one_person_passes_in_front_of_another_keeps_each_badge_on_its_person)
{
    constexpr int width = 1280;
    constexpr int height = 720;
    const cv::Mat woman = cv::imread((deps / "images" / "grace_hopper.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(woman.empty());
    // The older woman scaled by 0.6, her picture's top 120 pixels down, and
    // the middle of her eyes and her face's width there (face tracking finds
    // them at (265, 188.5) in her picture, her face 191 pixels wide).
    constexpr double woman_scale = 0.6;
    const cv::Point2d her_eyes{width / 2.0 - 256.0 * woman_scale + 265.0 * woman_scale, 120.0 + 188.5 * woman_scale};
    constexpr double face = 191.0 * woman_scale;
    // The astronaut's eyes' middle in her picture, her face 100 pixels wide.
    const cv::Point2d eyes{224.75, 101.5};
    const double scale = face / 100.0;
    cv::Mat head_mask(astronaut.size(), CV_8UC1, cv::Scalar(0));
    cv::ellipse(head_mask, cv::Point(224, 118), cv::Size(62, 86), 0.0, 0.0, 360.0, cv::Scalar(255), cv::FILLED);
    cv::Mat background;
    cv::warpAffine(woman, background,
        cv::Matx23d(woman_scale, 0, width / 2.0 - 256.0 * woman_scale, 0, woman_scale, 120.0), cv::Size(width, height),
        cv::INTER_AREA, cv::BORDER_CONSTANT, cv::Scalar(90, 90, 90));

    constexpr int frame_count = 55;
    std::vector<double> her_x; // the astronaut's eyes' middle in each frame
    std::vector<cv::Mat> shown;
    for (int f = 0; f < frame_count; ++f) {
        her_x.push_back(her_eyes.x - 4.5 * face + face / 6.0 * f);
        const cv::Matx23d place(scale, 0, her_x.back() - eyes.x * scale, 0, scale, her_eyes.y - eyes.y * scale);
        cv::Mat head;
        cv::Mat mask;
        cv::warpAffine(astronaut, head, place, background.size());
        cv::warpAffine(head_mask, mask, place, background.size());
        shown.push_back(background.clone());
        head.copyTo(shown.back(), mask);
    }
    const fs::path clip = folder.path() / "crossing" / "crossing.mp4";
    fs::create_directories(clip.parent_path());
    {
        cv::VideoWriter writer(clip.string(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30.0, cv::Size(width, height));
        ASSERT_TRUE(writer.isOpened()) << clip;
        std::for_each(shown.begin(), shown.end(), [&](const cv::Mat& frame) { writer.write(frame); });
    }
    const fs::path effect = two_face_effect(folder.path(), "two_faces");
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "--online" : "three passes a frame");
        const auto frames = processed_with(effect, clip, online);
        ASSERT_EQ(frames.size(), shown.size());

        // Per face, the person its badge is on, frame by frame (A the
        // astronaut, B the older woman, . no badge, space: not named).
        std::array<std::string, 2> badges{std::string(frame_count, ' '), std::string(frame_count, ' ')};
        for (std::size_t f = 0; f < frames.size(); ++f) {
            if (std::abs(her_x[f] - her_eyes.x) < 3.5 * face) {
                continue;
            }
            badges[0][f] = badges[1][f] = '.';
            for (const yellow_part& part : badge_yellow_parts(frames[f])) {
                const bool nearer_her = std::abs(part.x - her_x[f]) < std::abs(part.x - her_eyes.x);
                const double person = nearer_her ? her_x[f] : her_eyes.x;
                badges[part.x > person ? 0 : 1][f] = nearer_her ? 'A' : 'B';
            }
        }
        for (std::size_t slot = 0; slot < badges.size(); ++slot) {
            std::printf("crossing through -p%s: face %zu's badge %s\n", online ? " --online" : "", slot,
                badges[slot].c_str());
            EXPECT_FALSE(badges[slot].find('A') != std::string::npos && badges[slot].find('B') != std::string::npos)
                << "face " << slot << "'s badge on both people: " << badges[slot];
        }
        // Both are found before the crossing and after it.
        for (const int f : {3, frame_count - 3}) {
            std::string both{badges[0][static_cast<std::size_t>(f)], badges[1][static_cast<std::size_t>(f)]};
            std::sort(both.begin(), both.end());
            EXPECT_EQ(both, "AB") << "frame " << f;
        }
    }
}

// A face in a still picture holds still: a clip of 30 identical frames of
// the older woman's portrait, as it is and in the middle of a portrait and a
// landscape frame, through -p --online (one recognition pass a frame, on the
// machine's own clock, as a camera's frames come) and -p: over the last 10
// frames the middle of her badge's yellow quarter moves by at most half a
// pixel (its standard deviation).
TEST_F(face_effect_program, a_still_clip_of_a_portrait_holds_her_badge_still)
{
    const cv::Mat woman = cv::imread((deps / "images" / "grace_hopper.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(woman.empty());
    const cv::Size sizes[] = {woman.size(), {720, 1280}, {1280, 720}};
    for (const cv::Size size : sizes) {
        cv::Mat canvas(size, CV_8UC3, cv::Scalar(90, 90, 90));
        woman.copyTo(canvas(cv::Rect((size.width - woman.cols) / 2, (size.height - woman.rows) / 2, woman.cols, woman.rows)));
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        const fs::path clip = folder.path() / name / "still.mp4";
        fs::create_directories(clip.parent_path());
        {
            cv::VideoWriter writer(clip.string(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30.0, size);
            ASSERT_TRUE(writer.isOpened()) << clip;
            for (int f = 0; f < 30; ++f) {
                writer.write(canvas);
            }
        }
        for (const bool online : {true, false}) {
            SCOPED_TRACE(name + (online ? ", --online" : ", three passes a frame"));
            const auto frames = processed_with(fs::path(ZYK_EFFECTS_DIR) / "face_attached", clip, online);
            ASSERT_EQ(frames.size(), 30U);
            std::vector<cv::Point2d> middles;
            for (std::size_t f = 20; f < frames.size(); ++f) {
                const auto parts = badge_yellow_parts(frames[f]);
                ASSERT_EQ(parts.size(), 1U) << "frame " << f;
                middles.push_back({parts[0].x, parts[0].y});
            }
            cv::Point2d mean{0.0, 0.0};
            for (const cv::Point2d& m : middles) {
                mean += m / static_cast<double>(middles.size());
            }
            double spread = 0.0;
            for (const cv::Point2d& m : middles) {
                spread += (m - mean).dot(m - mean) / static_cast<double>(middles.size());
            }
            std::printf("still portrait through -p%s, %s: her badge's middle moves by %.2f pixels (standard deviation "
                        "over the last 10 of 30 frames)\n",
                online ? " --online" : "", name.c_str(), std::sqrt(spread));
            EXPECT_LE(std::sqrt(spread), 0.5);
        }
    }
}

// An effect that paints the face mesh of each of faces 0 to 3 opaque in a
// colour of its own (face_texture with three more faces), so that a frame
// shows which face tracks whom. Written into `relative` of `folder_path`.
const std::array<cv::Scalar, 4> face_colours{
    cv::Scalar(0, 255, 0), cv::Scalar(255, 0, 255), cv::Scalar(255, 0, 0), cv::Scalar(255, 255, 0)}; // BGR

fs::path face_colours_effect(const fs::path& folder_path, const std::string& relative)
{
    std::string faces, materials, components, entities, hierarchy, root;
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k);
        materials += R"("shaders/face)" + n + R"(": {"state": {"blend": "off", "backfaces": true, "colorwrite": true,
            "ztest": false, "zwrite": false}, "samplers": [], "parameters": {}},)";
        components += R"("paint)" + n + R"(": {"type": "mesh_instance", "mesh": "face_mesh", "materials": ["shaders/face)"
            + n + R"("]},)";
        entities += R"("paint)" + n + R"(": {"components": ["paint)" + n + R"("], "layer": "face"},)";
        if (k == 0) {
            continue;
        }
        faces += R"("face)" + n + R"(": {"index": )" + n + R"(, "mesh": "face_mesh"},)";
        components += R"("tracker)" + n + R"(": {"type": "face_tracker", "face": "face)" + n + R"("},)";
        entities += R"("head)" + n + R"(": {"components": ["tracker)" + n + R"("], "layer": "face"},)";
        hierarchy += R"("head)" + n + R"(": ["paint)" + n + R"("],)";
        root += R"("head)" + n + R"(",)";
    }
    const fs::path effect = edited_effect("face_texture", folder_path / relative, {"config.json"}, [&](std::string& config) {
        // Face 0's head paints with its colour, not the checks.
        const std::regex skin(R"(\[\s*"skin"\s*\])");
        EXPECT_TRUE(std::regex_search(config, skin));
        config = std::regex_replace(config, skin, R"(["paint0"])");
        for (const auto& [anchor, addition] : {std::pair<std::string, std::string>{R"("faces": {)", faces},
                 {R"("materials": {)", materials}, {R"("components": {)", components},
                 {R"("entities": {)", entities}, {R"("hierarchy": {)", hierarchy}, {R"("root": [)", root}}) {
            const std::size_t at = config.find(anchor);
            EXPECT_NE(at, std::string::npos) << anchor;
            if (at != std::string::npos) {
                config.insert(at + anchor.size(), addition);
            }
        }
    });
    for (int k = 0; k < 4; ++k) {
        const fs::path shader = effect / "shaders" / ("face" + std::to_string(k));
        fs::copy_file(effect / "shaders" / "skin.vert", shader.string() + ".vert");
        const cv::Scalar& bgr = face_colours[static_cast<std::size_t>(k)];
        std::ofstream frag(shader.string() + ".frag");
        frag << "#include <zyk/glsl.frag>\n\nZYK_IN(0) vec2 var_uv;\n\nvoid main()\n{\n    zyk_FragColor = vec4("
             << bgr[2] / 255.0 << ", " << bgr[1] / 255.0 << ", " << bgr[0] / 255.0 << ", 1.0);\n}\n";
        EXPECT_TRUE(frag.flush()) << shader;
    }
    return effect;
}

// Two heads of people_6 (the second and the fourth woman from the left, cut
// out by ellipses round their faces) on a grey ground, 30 frames a second:
// head A stands still; head B moves along `b_at` (the middle of her face in
// widths of the frame, by frame), behind A. The heads' size follows the
// frame's width: 40 pixels between the eyes at 640 pixels.
struct two_heads_clip {
    cv::Size size;
    int frames;
    double a_at;
    std::function<double(int frame)> b_at;
    // The height of B's middle in heights of the frame (A's is a half).
    double b_height = 0.5;
};

struct head_cut {
    cv::Point2d middle; // of her face in people_6
    cv::Size half;      // the ellipse's half axes there
};
const head_cut head_a{{748.0, 465.0}, {115, 150}};
const head_cut head_b{{1582.0, 425.0}, {115, 150}};

double head_scale(const two_heads_clip& c)
{
    return c.size.width / 1600.0;
}

// Half a head's width in widths of the frame.
double half_head(const two_heads_clip& c)
{
    return 115.0 * head_scale(c) / c.size.width;
}

bool heads_overlap(const two_heads_clip& c, int frame)
{
    return std::abs(c.b_at(frame) - c.a_at) < 2.0 * half_head(c);
}

// The clip, written as `path`.
void write_two_heads_clip(const cv::Mat& people, const two_heads_clip& c, const fs::path& path)
{
    fs::create_directories(path.parent_path());
    cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30.0, c.size);
    ASSERT_TRUE(writer.isOpened()) << path;
    const double scale = head_scale(c);
    const auto place = [&](cv::Mat& frame, const head_cut& head, double at, double height) {
        cv::Mat mask(people.size(), CV_8UC1, cv::Scalar(0));
        cv::ellipse(mask, cv::Point(head.middle), head.half, 0.0, 0.0, 360.0, cv::Scalar(255), cv::FILLED);
        const cv::Matx23d to(scale, 0, at * c.size.width - scale * head.middle.x, 0, scale,
            height * c.size.height - scale * head.middle.y);
        cv::Mat moved;
        cv::Mat moved_mask;
        cv::warpAffine(people, moved, to, c.size, cv::INTER_AREA);
        cv::warpAffine(mask, moved_mask, to, c.size, cv::INTER_NEAREST);
        moved.copyTo(frame, moved_mask);
    };
    for (int f = 0; f < c.frames; ++f) {
        cv::Mat frame(c.size, CV_8UC3, cv::Scalar(90, 90, 90));
        place(frame, head_b, c.b_at(f), c.b_height);
        place(frame, head_a, c.a_at, 0.5);
        writer.write(frame);
    }
}

// Per face (0 to 3), whom its colour lies on, frame by frame: A, B (the
// head whose middle is nearer; a, b while the heads overlap, when that is no
// sure sign), '.' nowhere.
std::array<std::string, 4> tracked_heads(const std::vector<cv::Mat>& frames, const two_heads_clip& c)
{
    const double face_area = 115.0 * 150.0 * head_scale(c) * head_scale(c);
    std::array<std::string, 4> tracks;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const bool overlapping = heads_overlap(c, static_cast<int>(f));
        for (std::size_t k = 0; k < face_colours.size(); ++k) {
            cv::Mat difference;
            cv::absdiff(frames[f], face_colours[k], difference);
            cv::Mat sum;
            cv::transform(difference, sum, cv::Matx13f(1, 1, 1));
            const cv::Mat painted = sum < 120;
            const cv::Moments m = cv::moments(painted, true);
            if (m.m00 < 0.1 * face_area) {
                tracks[k] += '.';
                continue;
            }
            const double x = m.m10 / m.m00 / c.size.width;
            const bool a = std::abs(x - c.a_at) < std::abs(x - c.b_at(static_cast<int>(f)));
            tracks[k] += overlapping ? (a ? 'a' : 'b') : (a ? 'A' : 'B');
        }
    }
    return tracks;
}

// The first frame from which head B stands wholly in view, apart from A
// (their ellipses apart) and inside the frame, up to the end.
int b_wholly_in_view_from(const two_heads_clip& c)
{
    const double half = half_head(c);
    int from = c.frames;
    for (int f = c.frames - 1; f >= 0; --f) {
        const double b = c.b_at(f);
        if (heads_overlap(c, f) || b + half > 1.0 || b - half < 0.0) {
            break;
        }
        from = f;
    }
    return from;
}

// Runs the clip through -p (three recognition passes a frame, on the
// video's own clock) with faces 0 to 3 painted, prints whom each face tracks
// frame by frame and checks: A is tracked wherever the two stand apart; B
// gets a face at most 5 frames after she stands wholly in view, her own if
// she had one before (the first that tracked her, partly hidden or not),
// and keeps it to the end; no face is ever on both.
void check_two_heads(const cv::Mat& people, const fs::path& folder_path, const std::string& name,
    const two_heads_clip& c, const std::function<std::vector<cv::Mat>(const fs::path&, const fs::path&)>& process)
{
    const fs::path clip = folder_path / name / (name + ".mp4");
    write_two_heads_clip(people, c, clip);
    const auto frames = process(face_colours_effect(folder_path, name + "_effect"), clip);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.frames));
    const auto tracks = tracked_heads(frames, c);
    const int in_view = b_wholly_in_view_from(c);
    std::printf("%s (%dx%d, %d frames, B wholly in view from frame %d), whom each face tracks by frame:\n",
        name.c_str(), c.size.width, c.size.height, c.frames, in_view);
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        std::printf("  face %zu: %s\n", k, tracks[k].c_str());
    }
    std::size_t b_face = tracks.size();
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        EXPECT_FALSE(tracks[k].find('A') != std::string::npos && tracks[k].find('B') != std::string::npos)
            << "face " << k << " on both heads: " << tracks[k];
        if (tracks[k].back() == 'B') {
            b_face = k;
        }
    }
    // A is tracked wherever the heads stand apart.
    for (std::size_t f = 0; f < frames.size(); ++f) {
        EXPECT_TRUE(heads_overlap(c, static_cast<int>(f))
            || std::any_of(tracks.begin(), tracks.end(), [&](const std::string& t) { return t[f] == 'A'; }))
            << "A untracked on frame " << f;
    }
    ASSERT_LT(b_face, tracks.size()) << "B is not tracked at the end";
    const std::size_t found = tracks[b_face].find_last_not_of('B') + 1;
    EXPECT_LE(static_cast<int>(found), in_view + 5) << "B tracked from frame " << found;
    // Where B stood in view before (the crossing's first frames), she had
    // her face then too; and she ends on the face that first tracked her,
    // even partly hidden.
    std::size_t first_b = std::string::npos;
    std::size_t first_face = tracks.size();
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        if (k != b_face) {
            EXPECT_EQ(tracks[k].find('B'), std::string::npos) << "B in another face before: " << tracks[k];
        }
        if (tracks[k].find_first_of("bB") < first_b) {
            first_b = tracks[k].find_first_of("bB");
            first_face = k;
        }
    }
    EXPECT_EQ(b_face, first_face) << "B comes back on another face than her first";
}

// The clips of people_6's heads: B slides in from the right from `in_from`
// over `in_frames` while A stands at 0.28 of the width; B passes behind A
// from 0.15 + `behind_from` widths to 0.85, 0.7 widths in `across` frames
// from frame `behind_start`, 0.4 of a head's height lower or level.
two_heads_clip walking_in(cv::Size size, int frames, int in_from, int in_frames)
{
    return {size, frames, 0.28, [=](int f) {
                const double t = std::clamp((f - in_from) / static_cast<double>(in_frames), 0.0, 1.0);
                return 1.08 + t * (0.72 - 1.08);
            }};
}

two_heads_clip passing_behind(cv::Size size, int frames, double behind_from, int behind_start, int across, bool lower)
{
    two_heads_clip c{size, frames, 0.5, [=](int f) {
                         return std::min(0.85, 0.15 + behind_from + 0.7 / across * std::max(0, f - behind_start));
                     }};
    c.b_height = lower ? 0.63 : 0.5;
    return c;
}

class two_heads_program : public face_effect_program {
protected:
    void SetUp() override
    {
        face_effect_program::SetUp();
        people = cv::imread((deps / "images" / "people_6.jpg").string(), cv::IMREAD_COLOR);
        if (people.empty()) {
            GTEST_SKIP() << "images/people_6.jpg is missing (scripts/setup.sh)";
        }
    }

    void check(const std::string& name, const two_heads_clip& c) const
    {
        check_two_heads(people, folder.path(), name, c,
            [&](const fs::path& effect, const fs::path& clip) { return processed_with(effect, clip, false); });
    }

    cv::Mat people;
};

// Faces that come into a clip are found while another is tracked, and keep
// their own faces (people_6's heads, 640 x 360, 30 frames a second): B
// slides in from the right over 0.4 s while A stands; B passes behind A,
// 0.4 of a head lower, from her left to her right, then stands; B comes out
// from behind A level with her, at the 10 s clip's pace.
TEST_F(two_heads_program, a_head_that_walks_in_or_comes_back_from_behind_another_is_tracked_on_its_own_face)
{
    check("walk_in", walking_in({640, 360}, 30, 6, 12));
    check("behind_lower", passing_behind({640, 360}, 32, 0.1, 0, 34, true));
    check("behind_level", passing_behind({640, 360}, 58, 0.25, 0, 150, false));
}

// The same as 10 s clips at 1280 x 720, as docs/measurements.md gives them
// (minutes in the dev build: run them by name with
// --gtest_also_run_disabled_tests): B slides in from 3 s to 5 s; B passes
// behind A from 1 s to 6 s, lower or level. Level, the clip passes (face 0 on
// B 0-91, partly hidden from 75, and again from 130, whole from 136; face 2
// on her partly hidden at 128-129, face 1 on A throughout) but takes 110 to
// 135 s in the dev build.
TEST_F(two_heads_program, DISABLED_ten_seconds_of_a_head_that_walks_in)
{
    check("walk_in_10s", walking_in({1280, 720}, 300, 90, 60));
}

TEST_F(two_heads_program, DISABLED_ten_seconds_of_a_head_that_passes_behind_another_lower)
{
    check("behind_lower_10s", passing_behind({1280, 720}, 300, 0.0, 30, 150, true));
}

TEST_F(two_heads_program, DISABLED_ten_seconds_of_a_head_that_passes_behind_another_level)
{
    check("behind_level_10s", passing_behind({1280, 720}, 300, 0.0, 30, 150, false));
}

TEST_F(face_effect_program, without_the_head_model_every_frame_of_a_clip_is_drawn_with_one_warning)
{
    // The viewer reads its resource folders from tesmar.config beside it: a
    // copy of it here finds the networks but no head model.
    const fs::path resources = folder.path() / "resources";
    fs::create_directories(resources);
    for (const char* name : {"flow", "images"}) {
        fs::create_directory_symlink(deps / name, resources / name);
    }
    const fs::path viewer = folder.path() / "bin" / "zyk_viewer";
    fs::create_directories(viewer.parent_path());
    fs::copy_file(ZYK_VIEWER_BINARY, viewer);
    std::ofstream(viewer.parent_path() / "tesmar.config")
        << "{\"resources\": [\"" << ZYK_SDK_RESOURCES << "\", \"" << resources.string() << "\"]}\n";

    const fs::path clip = moving_clip("clip/moving.mp4");
    const auto result = run("face_attached", {"-p", clip.string()}, viewer.string());
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(processed_frames(clip.parent_path()).size(), 50U);

    std::vector<std::string> warnings;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("|WARNING]") != std::string::npos) {
            warnings.push_back(line);
        }
    }
    ASSERT_EQ(warnings.size(), 1U) << result.output;
    EXPECT_THAT(warnings[0], ::testing::HasSubstr("MoMoFTK"));
}

} // namespace
