// zyk_viewer -p with effects whose scripts use the script API as outside
// scripts may, on both render back ends: a texture and a segmentation mask
// the script makes are drawn, and a sweep (script_api_sweep.js) calls every
// function the API exposes with good and bad arguments, at load and in the
// frames of a clip, each working or throwing an error the script catches.

#include "bounded_viewer_run.hpp"
#include "viewer_process.hpp"

#include <zyk/testing/temp_folder.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using zyk::viewer::testing::viewer_run;

const char* const back_ends[] = {"ogl", "wgpu"};

class script_api_program : public ::testing::Test {
protected:
    // A copy of the scripted fixture effect whose config.js is `script`.
    fs::path effect_with_script(const std::string& name, const std::string& script) const
    {
        return zyk::viewer::testing::scripted_effect_copy(folder.path() / name, script);
    }

    // The viewer processing `input` with the effect on a back end, bounded
    // in time; its results go to a folder of the run's own.
    viewer_run run(const fs::path& effect, const fs::path& input, const std::string& back_end) const
    {
        const fs::path results = folder.path() / ("results_" + effect.filename().string() + "_" + back_end);
        // The runs hold no script to its time limit: a limit of ten minutes
        // keeps a busy machine's slow run from being interrupted.
        return zyk::viewer::testing::run_bounded({ZYK_VIEWER_BINARY, "-e", effect.string(), "-p", input.string(),
                                                     "--result-dir", results.string(), "--render-backend", back_end},
            {"ZYK_SCRIPT_TIME_LIMIT_MS=600000"}, folder.path() / "viewer.log", std::chrono::seconds(600));
    }

    // A clip of `frames` pictures of 32 x 32, the f-th of colour(f).
    static void write_clip(const fs::path& clip, int frames, const std::function<cv::Scalar(int)>& colour)
    {
        cv::VideoWriter writer(clip.string(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30.0, cv::Size(32, 32));
        ASSERT_TRUE(writer.isOpened());
        for (int f = 0; f < frames; ++f) {
            writer.write(cv::Mat(32, 32, CV_8UC3, colour(f)));
        }
    }

    zyk::testing::temp_folder folder;
};

// A module that requires itself, directly or through another, is reported
// as a require cycle naming its modules, with no other script error, and the
// effect's script goes on.
TEST_F(script_api_program, a_module_that_requires_itself_is_reported_as_a_require_cycle)
{
    const fs::path effect = effect_with_script("cycles",
        "var got = [require('self'), require('ring/a')].map(function (m) { return typeof m; });\n"
        "zyk.log('the script went on: ' + got.join(' '));\n");
    fs::create_directories(effect / "ring");
    std::ofstream(effect / "self.js") << "exports.a = 1; var again = require('self'); exports.b = { x: again };";
    std::ofstream(effect / "ring" / "a.js") << "exports.b = require('ring/b');";
    std::ofstream(effect / "ring" / "b.js") << "exports.a = require('ring/a');";
    const fs::path picture = folder.path() / "grey.png";
    ASSERT_TRUE(cv::imwrite(picture.string(), cv::Mat(64, 64, CV_8UC3, cv::Scalar(128, 128, 128))));
    const auto r = run(effect, picture, "ogl");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("the script went on: undefined object"));
    EXPECT_THAT(r.output, HasSubstr("require cycle: self.js -> self.js\n"));
    EXPECT_THAT(r.output, HasSubstr("require cycle: ring/a.js -> ring/b.js -> ring/a.js\n"));
    const std::regex script_error("QJS exception: ");
    EXPECT_EQ(std::distance(std::sregex_iterator(r.output.begin(), r.output.end(), script_error), std::sregex_iterator()),
        2)
        << r.output;
}

// The scripted fixture's script up to its last line, which would load a
// picture into the effect's own texture: here a texture the script makes
// takes the picture and the sticker samples it, and a hair mask is made. The
// sticker, tinted (1, 0.5, 0.25), covers the lower right quarter; the
// picture's four texels (red, green, blue, white) each a quarter of it.
TEST_F(script_api_program, a_texture_and_a_segmentation_mask_the_script_makes_are_drawn)
{
    std::ifstream fixture(std::string(ZYK_EFFECTS_DIR) + "/scripted/config.js");
    std::string script((std::istreambuf_iterator<char>(fixture)), std::istreambuf_iterator<char>());
    const std::string last_line = "zyk.scene.getAssetManager().findImage(\"picture\")";
    ASSERT_NE(script.find(last_line), std::string::npos);
    script.erase(script.find(last_line));
    script += "const made = zyk.scene.getAssetManager().createImage('t', zyk.ImageType.TEXTURE);\n"
              "made.asTexture().load('pics/second.png');\n"
              "material.addImage('tex_picture', made);\n"
              "zyk.scene.getAssetManager().createSegmentationMask('m', zyk.SegmentationMaskType.HAIR);\n";
    const fs::path effect = effect_with_script("made", script);
    const fs::path picture = folder.path() / "grey.png";
    ASSERT_TRUE(cv::imwrite(picture.string(), cv::Mat(64, 64, CV_8UC3, cv::Scalar(128, 128, 128))));

    struct texel {
        int x, y;
        cv::Vec3b bgr;
    };
    // Sampled near the corners of the sticker, where linear filtering keeps
    // the texel of the corner.
    const texel texels[] = {{34, 34, {0, 0, 255}}, {61, 34, {0, 128, 0}}, {34, 61, {64, 0, 0}}, {61, 61, {64, 128, 255}}};
    for (const char* back_end : back_ends) {
        SCOPED_TRACE(back_end);
        const auto r = run(effect, picture, back_end);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr("segmentation mask `m` created"));
        EXPECT_THAT(r.output, Not(HasSubstr("QJS exception")));
        const cv::Mat drawn = cv::imread(
            (folder.path() / ("results_made_" + std::string(back_end)) / "grey_processed.png").string(),
            cv::IMREAD_COLOR);
        ASSERT_EQ(drawn.size(), cv::Size(64, 64));
        for (const auto& t : texels) {
            const auto bgr = drawn.at<cv::Vec3b>(t.y, t.x);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(bgr[c], t.bgr[c], 12) << "at " << t.x << "," << t.y << " channel " << c;
            }
        }
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(drawn.at<cv::Vec3b>(8, 8)[c], 128, 3) << "the camera picture, channel " << c;
        }
    }
}

// Meshes that a script makes in frames and that nothing draws: the frames
// go on drawing the effect's own, on both back ends.
TEST_F(script_api_program, meshes_made_in_frames_that_nothing_draws_leave_the_frames_drawn)
{
    const fs::path effect = effect_with_script("meshes",
        "const am = zyk.scene.getAssetManager();\n"
        "let k = 0;\n"
        "zyk.eventListener.on('onUpdate', function () {\n"
        "    if (k >= 3) return;\n"
        "    const m = am.createMesh('b' + k++);\n"
        "    am.uploadMeshData(m, 'badge.ksm2');\n"
        "    zyk.log('meshes made: ' + k);\n"
        "});\n");
    const fs::path clip = folder.path() / "grey.mp4";
    write_clip(clip, 8, [](int) { return cv::Scalar(128, 128, 128); });
    for (const char* back_end : back_ends) {
        SCOPED_TRACE(back_end);
        const auto r = run(effect, clip, back_end);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr("meshes made: 3"));
        EXPECT_THAT(r.output, Not(HasSubstr("QJS exception")));
        EXPECT_TRUE(fs::is_regular_file(folder.path() / ("results_meshes_" + std::string(back_end)) /
                                        "grey.mp4_processed.mp4"));
    }
}

// Two scripts that ask more of WebGPU than it holds, after the fixture's own
// script as it loads: parameters added until one is refused (all the
// effect's parameters share one uniform block of 16 KB there), and a
// material whose shader samples a texture it was never given put on the
// sticker. Each failed every frame, and -p with it; now the refusal is an
// error the script catches, the sampler samples an empty texture (the
// sticker is black), and the picture is written.
TEST_F(script_api_program, asks_past_what_webgpu_holds_leave_the_picture_drawn)
{
    std::ifstream fixture(std::string(ZYK_EFFECTS_DIR) + "/scripted/config.js");
    const std::string own((std::istreambuf_iterator<char>(fixture)), std::istreambuf_iterator<char>());
    struct ask {
        const char* name;
        std::string script;
        const char* said;
        cv::Vec3b sticker;
    };
    const ask asks[] = {
        {"parameters", R"(
const many = zyk.scene.getAssetManager().createMaterial('many');
zyk.scene.getAssetManager().uploadMaterialData(many, 'shaders/sticker');
try {
    for (let n = 0;; ++n) {
        const p = zyk.Parameter.create('many_' + n);
        p.setVector4([0, 0, 0, 0]);
        many.addParameter(p);
    }
} catch (e) {
    zyk.log('caught: ' + e.message);
}
)",
            "of material `many` would take the effect's parameters to 16400 bytes, past the 16384 bytes of a uniform "
            "block on WebGPU",
            {64, 128, 255}},
        {"sampler", R"(
const bare = zyk.scene.getAssetManager().createMaterial('bare');
zyk.scene.getAssetManager().uploadMaterialData(bare, 'shaders/sticker');
bare.setState(new zyk.State(zyk.BlendingMode.OFF, false, false, true, true));
sticker.getComponent(zyk.ComponentType.MESH_INSTANCE).asMeshInstance().setSubGeometryMaterial('badge', bare);
zyk.log('caught: nothing');
)",
            "caught: nothing", {0, 0, 0}},
    };
    const fs::path picture = folder.path() / "grey.png";
    ASSERT_TRUE(cv::imwrite(picture.string(), cv::Mat(64, 64, CV_8UC3, cv::Scalar(128, 128, 128))));
    for (const auto& a : asks) {
        SCOPED_TRACE(a.name);
        const fs::path effect = effect_with_script(a.name, own + a.script);
        const auto r = run(effect, picture, "wgpu");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr(a.said));
        EXPECT_THAT(r.output, Not(HasSubstr("The frame was not drawn")));
        const cv::Mat drawn = cv::imread(
            (folder.path() / ("results_" + std::string(a.name) + "_wgpu") / "grey_processed.png").string(),
            cv::IMREAD_COLOR);
        ASSERT_EQ(drawn.size(), cv::Size(64, 64));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(drawn.at<cv::Vec3b>(61, 61)[c], a.sticker[c], 12) << "the sticker, channel " << c;
            EXPECT_NEAR(drawn.at<cv::Vec3b>(8, 8)[c], 128, 3) << "the camera picture, channel " << c;
        }
    }
}

// The calls a line "sweep <phase> done: <n> calls, ..." counts; -1 without
// one.
int sweep_calls(const std::string& output, const std::string& phase)
{
    std::smatch found;
    if (!std::regex_search(output, found, std::regex("sweep " + phase + " done: ([0-9]+) calls"))) {
        return -1;
    }
    return std::stoi(found[1]);
}

// The sweep on a clip of 120 frames of 32 x 32, with the files its good
// arguments name. Every row works or throws an error the script catches,
// the rows that must work do, every exposed function has rows, and each run
// completes; the sanitizers end a run at the first fault they see.
TEST_F(script_api_program, every_script_api_function_works_or_throws_an_error_the_script_catches)
{
    std::ifstream sweep_file(std::string(ZYK_SOURCE_DIR) + "/viewer/tests/script_api_sweep.js");
    const std::string sweep((std::istreambuf_iterator<char>(sweep_file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(sweep.empty());
    const fs::path effect = effect_with_script("sweep", sweep);

    const fs::path clip = folder.path() / "clip.mp4";
    write_clip(clip, 120, [](int f) { return cv::Scalar(f, 255 - f, 128); });
    fs::copy_file(clip, effect / "sweep.mp4");
    fs::copy_file(std::string(ZYK_SOURCE_DIR) + "/libs/rak/fuzz/corpus/r8_cube.ktx", effect / "sweep_cube.ktx");
    ASSERT_TRUE(cv::imwrite((effect / "sweep_wide.png").string(), cv::Mat(2, 5000, CV_8UC3, cv::Scalar(0, 0, 255))));
    ASSERT_TRUE(cv::imwrite((effect / "sweep_lut.png").string(), cv::Mat(4, 16, CV_8UC4, cv::Scalar(0, 64, 128, 255))));
    const std::string tone = "sox -n -r 44100 -c 2 " + zyk::viewer::shell_quoted({(effect / "sweep.wav").string()}) +
                             " synth 1 sine 440";
    ASSERT_EQ(std::system(tone.c_str()), 0) << tone;

    for (const char* back_end : back_ends) {
        SCOPED_TRACE(back_end);
        const auto r = run(effect, clip, back_end);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr("sweep coverage checked"));
        EXPECT_THAT(r.output, Not(HasSubstr("sweep uncovered "))) << r.output;
        EXPECT_THAT(r.output, Not(HasSubstr("sweep unexpected "))) << r.output;
        EXPECT_GE(sweep_calls(r.output, "load"), 200) << r.output;
        EXPECT_GE(sweep_calls(r.output, "frame"), 2000) << r.output;
        EXPECT_THAT(r.output, HasSubstr("sweep assets made in frames: 5 sets, 1 drawn and dropped"));
        EXPECT_TRUE(fs::is_regular_file(folder.path() / ("results_sweep_" + std::string(back_end)) /
                                        "clip.mp4_processed.mp4"));
    }
}

} // namespace
