// zyk_viewer -p with an empty (0-byte) picture wherever a picture is read, as
// a user runs it: as the picture config.json names, as a picture the script
// loads and as -p's own input. Each is the decoder's clear refusal naming
// the file, with no report of any sanitizer on the way.

#include "viewer_process.hpp"

#include <zyk/testing/temp_folder.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::viewer::testing::scripted_effect_copy;
using zyk::viewer::testing::viewer_process;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(empty_picture_program, is_refused_naming_it_on_every_path)
{
    const zyk::testing::temp_folder folder;
    const fs::path grey = folder.path() / "grey.png";
    cv::imwrite(grey.string(), cv::Mat(32, 32, CV_8UC3, cv::Scalar(90, 120, 150)));
    const fs::path empty_input = folder.path() / "empty.jpg";
    std::ofstream(empty_input, std::ios::trunc).close();

    struct row {
        const char* name;
        std::string script;
        // The empty file, in the effect's folder ("" for -p's input).
        std::string emptied;
        bool empty_input;
        std::string said;
        int exit_code;
    };
    const std::vector<row> rows{
        {"config.json's picture", "zyk.log('loaded');\n", "pics/first.png", false,
            "Unable to load texture: file://EFFECT/pics/first.png", 1},
        {"a script's load",
            "try { zyk.scene.getAssetManager().createImage('e', zyk.ImageType.TEXTURE).asTexture().load('empty.png'); "
            "zyk.log('empty.png loaded'); } catch (e) { zyk.log('caught: ' + e.message); }\n",
            "empty.png", false, "Unable to load texture: file://EFFECT/empty.png", 0},
        {"-p's input", "zyk.log('loaded');\n", "", true,
            "Cannot decode the picture " + empty_input.string() + ": ", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path effect = scripted_effect_copy(folder.path() / ("effect_" + std::to_string(&r - rows.data())), r.script);
        if (!r.emptied.empty())
            std::ofstream(effect / r.emptied, std::ios::trunc).close();
        const fs::path input = r.empty_input ? empty_input : grey;
        const fs::path results = folder.path() / ("results_" + effect.filename().string());
        viewer_process viewer({ZYK_VIEWER_BINARY, "-e", effect.string(), "-p", input.string(), "--result-dir",
                                  results.string(), "--render-backend", "ogl"},
            {"ALSOFT_DRIVERS=null", "OPENCV_LOG_LEVEL=ERROR"}, folder.path() / (effect.filename().string() + ".log"));
        const auto run = viewer.wait(std::chrono::seconds(300));
        ASSERT_TRUE(run.has_value()) << viewer.output();
        std::string said = r.said;
        if (const auto at = said.find("EFFECT"); at != std::string::npos)
            said.replace(at, 6, effect.string());
        EXPECT_THAT(run->out, HasSubstr(said)) << run->out;
        EXPECT_EQ(run->exit_code, r.exit_code) << run->out;
        EXPECT_THAT(run->out, Not(HasSubstr("runtime error:"))) << "a sanitizer's report";
        EXPECT_THAT(run->out, Not(HasSubstr("Sanitizer"))) << "a sanitizer's report";
    }
}

} // namespace
