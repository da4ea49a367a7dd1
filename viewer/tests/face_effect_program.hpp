#pragma once

// zyk_viewer run as a user runs it on pictures of real faces: the viewer
// with an effect of the repository's test effects (or one a test made),
// bounded in time, the pictures it is given and what it draws, shared by
// the face effect and face feature program tests.

#include "bounded_viewer_run.hpp"

#include <zyk/testing/temp_folder.hpp>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace zyk::viewer::testing {

namespace fs = std::filesystem;

inline const fs::path deps = ZYK_DEPS_DIR;

// A rectangle of the 512 x 512 astronaut picture.
struct area {
    int x, y, w, h;
};

// Her face (inside the detector's box of it), the background above her hair
// and her dark collar below her chin.
constexpr area her_face{195, 95, 50, 55};
constexpr area above_her_head{180, 0, 80, 18};
constexpr area below_her_chin{185, 190, 70, 60};
// Her lips (the teeth between them), and round them her mouth, her nostrils
// and the top of her chin.
constexpr area her_lips{205, 137, 40, 16};
constexpr area round_her_mouth{185, 115, 80, 60};

// How the astronaut lies in a picture: scaled (mirrored first, when asked),
// then moved.
struct placement {
    const char* name;
    int width;
    int height;
    double scale;
    int dx;
    int dy;
    bool mirrored = false;

    [[nodiscard]] cv::Point2f of(cv::Point2f p) const
    {
        return {static_cast<float>((mirrored ? -scale : scale) * p.x + dx), static_cast<float>(scale * p.y + dy)};
    }

    [[nodiscard]] cv::Rect of(const area& a) const
    {
        return {static_cast<int>(a.x * scale) + dx, static_cast<int>(a.y * scale) + dy, static_cast<int>(a.w * scale),
            static_cast<int>(a.h * scale)};
    }
};

class face_effect_program : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"flow/ssd_uint8.tflite", "flow/landmarks_224.tflite", "MoMoFTK/head.verts",
                 "images/astronaut.png"}) {
            if (!fs::exists(deps / file)) {
                GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
            }
        }
        astronaut = cv::imread((deps / "images" / "astronaut.png").string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(astronaut.empty());
    }

    // The viewer (`viewer`, by default the built one) with an effect of the
    // repository's test effects (or the folder of an absolute path), ended
    // after `limit`.
    viewer_run run(const std::string& effect, const std::vector<std::string>& args,
        const std::string& viewer = ZYK_VIEWER_BINARY, std::chrono::seconds limit = std::chrono::seconds(600)) const
    {
        std::vector<std::string> command{
            viewer, "-e", fs::path(effect).is_absolute() ? effect : std::string(ZYK_EFFECTS_DIR) + "/" + effect};
        command.insert(command.end(), args.begin(), args.end());
        return run_bounded(command, {}, folder.path() / "viewer.log", limit);
    }

    // The astronaut placed in a grey picture, written where `relative` says.
    fs::path picture(const placement& p, const std::string& relative) const
    {
        cv::Mat canvas;
        const cv::Matx23d place(p.mirrored ? -p.scale : p.scale, 0, p.dx, 0, p.scale, p.dy);
        cv::warpAffine(astronaut, canvas, place, cv::Size(p.width, p.height), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar(128, 128, 128));
        const fs::path path = folder.path() / relative;
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(cv::imwrite(path.string(), canvas)) << path;
        return path;
    }

    // The astronaut placed by `p`, drawn by each of `effects` through -p;
    // empty when a run fails.
    std::vector<cv::Mat> drawn_by(const placement& p, const std::vector<std::string>& effects) const
    {
        std::vector<cv::Mat> drawn;
        for (const std::string& effect : effects) {
            const fs::path input = picture(p, effect + "/" + std::to_string(p.width) + "/astronaut.png");
            const auto result = run(effect, {"-p", input.string()});
            EXPECT_EQ(result.exit_code, 0) << effect << ": " << result.output;
            drawn.push_back(cv::imread((input.parent_path() / "astronaut_processed.png").string(), cv::IMREAD_COLOR));
            EXPECT_EQ(drawn.back().size(), cv::Size(p.width, p.height)) << effect;
            if (result.exit_code != 0 || drawn.back().size() != cv::Size(p.width, p.height)) {
                return {};
            }
        }
        return drawn;
    }

    // A 2 s clip (25 frames a second) of a 400 x 400 window that moves over
    // the astronaut, her face with it.
    fs::path moving_clip(const std::string& relative) const
    {
        const fs::path path = folder.path() / relative;
        fs::create_directories(path.parent_path());
        cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 25.0, cv::Size(400, 400));
        EXPECT_TRUE(writer.isOpened()) << path;
        for (int f = 0; f < 50; ++f) {
            writer.write(astronaut(cv::Rect(10 + 2 * f, 10 + f / 2, 400, 400)));
        }
        return path;
    }

    // The frames of the one processed video in `folder_path`.
    static std::vector<cv::Mat> processed_frames(const fs::path& folder_path)
    {
        std::vector<cv::Mat> frames;
        for (const auto& entry : fs::directory_iterator(folder_path)) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with("_processed.mp4")) {
                continue;
            }
            cv::VideoCapture video(entry.path().string());
            for (cv::Mat frame; video.read(frame);) {
                frames.push_back(frame.clone());
            }
        }
        return frames;
    }

    // The frames of `clip` as -p (with --online: one recognition pass a
    // frame) draws them with `effect`; none when the viewer fails.
    std::vector<cv::Mat> processed_with(const fs::path& effect, const fs::path& clip, bool online) const
    {
        std::vector<std::string> arguments{"-p", clip.string()};
        if (online) {
            arguments.emplace_back("--online");
        }
        const auto result = run(effect.string(), arguments);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return result.exit_code == 0 ? processed_frames(clip.parent_path()) : std::vector<cv::Mat>{};
    }

    zyk::testing::temp_folder folder;
    cv::Mat astronaut;
};

// The mean difference of the three channels inside a rectangle.
inline double mean_difference(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r)
{
    cv::Mat difference;
    cv::absdiff(a(r), b(r), difference);
    const cv::Scalar sum = cv::mean(difference);
    return sum[0] + sum[1] + sum[2];
}

// A copy at `copy` of the repository's test effect `effect`, each of its
// `files` changed by `edit`.
inline fs::path edited_effect(const std::string& effect, const fs::path& copy, const std::vector<std::string>& files,
    const std::function<void(std::string& text)>& edit)
{
    fs::create_directories(copy.parent_path());
    fs::copy(fs::path(ZYK_EFFECTS_DIR) / effect, copy, fs::copy_options::recursive);
    for (const std::string& name : files) {
        const fs::path file = copy / name;
        std::string text;
        {
            std::ifstream in(file);
            EXPECT_TRUE(in.is_open()) << file;
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        edit(text);
        std::ofstream out(file, std::ios::trunc);
        out << text;
        EXPECT_TRUE(out.flush()) << file;
    }
    return copy;
}

// face_attached with a second face: face 1 wears the same badge on the
// other side of its head (to the picture's left of it, face 0's to the
// right), so that a second track shows a second badge, and which slot tracks
// a face shows. Written into `relative` of `folder_path`.
inline fs::path two_face_effect(const fs::path& folder_path, const std::string& relative)
{
    const std::pair<std::string, std::string> additions[] = {
        {R"("faces": {)", R"("face1": {"index": 1, "mesh": "face_mesh"},)"},
        {R"("components": {)", R"("tracker1": {"type": "face_tracker", "face": "face1"},
            "tracker1_xform": {"type": "transformation_3d", "rotation": [0, 0, 0], "scale": [1, 1, 1], "translation": [0, 0, 0]},
            "badge1_xform": {"type": "transformation_3d", "rotation": [0, 0, 0], "scale": [1, 1, 1], "translation": [-110, 0, 0]},
            "badge1_instance": {"type": "mesh_instance", "mesh": "badge", "materials": ["shaders/badge"]},)"},
        {R"("entities": {)", R"("head1": {"components": ["tracker1", "tracker1_xform"], "layer": "face"},
            "badge1": {"components": ["badge1_xform", "badge1_instance"], "layer": "face"},)"},
        {R"("hierarchy": {)", R"("head1": ["badge1"],)"},
        {R"("root": [)", R"("head1",)"},
    };
    return edited_effect("face_attached", folder_path / relative, {"config.json"}, [&](std::string& config) {
        for (const auto& [anchor, addition] : additions) {
            const std::size_t at = config.find(anchor);
            EXPECT_NE(at, std::string::npos) << anchor;
            if (at != std::string::npos) {
                config.insert(at + anchor.size(), addition);
            }
        }
    });
}

} // namespace zyk::viewer::testing
