// zyk_viewer -p with effects whose scripts keep what they make, as a user
// runs them: materials stop at "out of memory" with the process well under
// 1.5 GB (their programs count against the script's memory bound at what
// the back end spends on them), SIGTERM ends such a run while the render
// thread has hundreds of programs left to compile, and a run that keeps
// playing videos until its bound and then makes an error ends as a script
// error, never as a crash.

#include "viewer_process.hpp"

#include <zyk/testing/sanitizer_memory.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/testing/wait.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::viewer::testing::scripted_effect_copy;
using zyk::viewer::testing::viewer_process;
using ::testing::HasSubstr;

class kept_assets_program : public ::testing::Test {
protected:
    // A copy of the scripted fixture effect whose config.js is `script`.
    fs::path effect_with_script(const std::string& name, const std::string& script) const
    {
        return scripted_effect_copy(folder.path() / name, script);
    }

    // A grey clip of `frames` pictures of the size.
    static void write_clip(const fs::path& clip, int frames, cv::Size size)
    {
        cv::VideoWriter writer(clip.string(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30.0, size);
        ASSERT_TRUE(writer.isOpened());
        for (int f = 0; f < frames; ++f) {
            writer.write(cv::Mat(size, CV_8UC3, cv::Scalar(40 + f, 128, 128)));
        }
    }

    // The viewer processing `input` with the effect on OpenGL, results in a
    // folder of the run's own. The scripts' runs are held to a time limit
    // of `time_limit` (by default none that a run reaches, a sanitizer build
    // being slow); the sanitizer's quarantine of freed blocks, which is no
    // memory of the program's, is kept small.
    std::unique_ptr<viewer_process> start(const fs::path& effect, const fs::path& input,
        std::chrono::milliseconds time_limit = std::chrono::minutes(10)) const
    {
        const fs::path results = folder.path() / ("results_" + effect.filename().string());
        return std::make_unique<viewer_process>(
            std::vector<std::string>{ZYK_VIEWER_BINARY, "-e", effect.string(), "-p", input.string(), "--result-dir",
                results.string(), "--render-backend", "ogl"},
            std::vector<std::string>{"ALSOFT_DRIVERS=null", "OPENCV_LOG_LEVEL=ERROR",
                "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16",
                "ZYK_SCRIPT_TIME_LIMIT_MS=" + std::to_string(time_limit.count())},
            folder.path() / (effect.filename().string() + ".log"));
    }

    zyk::testing::temp_folder folder;
};

// Keeps making materials from the shaders `shaders` names in every frame
// until 2000 are made, saying how many every hundred.
std::string keeps_materials(const std::string& shaders)
{
    return R"(
const am = zyk.scene.getAssetManager();
const kept = [];
let made = 0;
zyk.eventListener.on('onUpdate', function () {
    while (made < 2000) {
        const m = am.createMaterial('m' + made);
        am.uploadMaterialData(m, ')" + shaders + R"(');
        kept.push(m);
        if (++made % 100 === 0) {
            zyk.log('kept materials: ' + made);
        }
    }
});
)";
}

// The shaders the kept materials are made of, in the effect: the fixture's
// sticker. Under ThreadSanitizer, which pays for every access of the
// engine's own code, each material's build (its texts, includes and
// header) takes long: each stage then carries some 3 KB more code, so that
// about a ninth as many programs reach the script's bound (which counts a
// program by its code) and the run fits the build, the bounds on memory
// and count the same.
std::string kept_shaders([[maybe_unused]] const fs::path& effect)
{
#if defined(__SANITIZE_THREAD__)
    std::string more = "\nfloat zyk_kept_weight(float v)\n{\n";
    for (int i = 0; i < 150; ++i) {
        more += "    v = v * 1.0001 + " + std::to_string(i) + ".5;\n";
    }
    more += "    return v;\n}\n";
    for (const char* stage : {".vert", ".frag"}) {
        std::string text;
        {
            std::ifstream in(effect / ("shaders/sticker" + std::string(stage)));
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::ofstream(effect / ("shaders/kept" + std::string(stage)), std::ios::trunc) << text << more;
    }
    return "shaders/kept";
#else
    return "shaders/sticker";
#endif
}

// The last count a line "kept <what>: <n>" gave; -1 without one.
int last_count(const std::string& output, const std::string& what)
{
    int count = -1;
    const std::regex line("kept " + what + ": ([0-9]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        count = std::stoi((*it)[1]);
    }
    return count;
}

// On OpenGL a program of the sticker costs about 300 KB (release build):
// the 256 MB bound of the script stops it at some 800 materials, with the
// process at about 400 MB (release) or 900 MB (sanitizers); counted by
// their texts alone, it made all 2000, which took gigabytes to compile.
TEST_F(kept_assets_program, kept_materials_stop_at_out_of_memory_well_under_one_and_a_half_gigabytes)
{
    const fs::path effect = effect_with_script("materials", "");
    std::ofstream(effect / "config.js", std::ios::trunc) << keeps_materials(kept_shaders(effect));
    const fs::path clip = folder.path() / "grey.mp4";
    write_clip(clip, 3, {32, 32});
    auto viewer = start(effect, clip);
    const auto run = viewer->wait(std::chrono::seconds(300));
    ASSERT_TRUE(run.has_value()) << viewer->output();
    std::cout << "peak memory with kept materials: " << run->peak_kb / 1024 << " MB, "
              << last_count(run->out, "materials") << "+ materials\n";
    EXPECT_EQ(run->exit_code, 0) << run->out;
    EXPECT_THAT(run->out, HasSubstr("QJS exception: InternalError: out of memory"));
    EXPECT_GT(last_count(run->out, "materials"), 0) << run->out;
    EXPECT_LT(last_count(run->out, "materials"), 1500) << run->out;
    // The viewer's own memory, and ThreadSanitizer's shadow of it in that
    // build.
    const std::size_t bound_kb = 1536 * 1024;
    EXPECT_LT(static_cast<std::size_t>(run->peak_kb), bound_kb + zyk::testing::thread_sanitizer_shadow(bound_kb));
    EXPECT_TRUE(fs::is_regular_file(folder.path() / "results_materials" / "grey.mp4_processed.mp4"));
}

// SIGTERM once the first run has made its materials: the render thread
// leaves the programs it has not compiled, and the run ends by the signal,
// its unfinished results removed. (Ended by the signal's handler, within a
// second or two; the bound is only for a machine that is very slow.)
TEST_F(kept_assets_program, sigterm_ends_a_run_whose_kept_materials_wait_to_be_compiled)
{
    const fs::path effect = effect_with_script("materials", "");
    std::ofstream(effect / "config.js", std::ios::trunc) << keeps_materials(kept_shaders(effect));
    const fs::path clip = folder.path() / "grey.mp4";
    write_clip(clip, 30, {32, 32});
    auto viewer = start(effect, clip);
    ASSERT_TRUE(zyk::testing::wait_until(
        [&] { return viewer->output().find("InternalError: out of memory") != std::string::npos; },
        std::chrono::seconds(300), std::chrono::milliseconds(10)))
        << viewer->output();
    const auto run = viewer->signal_and_wait(SIGTERM, std::chrono::seconds(10));
    ASSERT_TRUE(run.has_value()) << "SIGTERM did not end the viewer";
    EXPECT_EQ(run->exit_code, 128 + SIGTERM) << run->out;
    EXPECT_THAT(run->out,
        HasSubstr("error: \"Offline processing\" interrupted by SIGTERM: the unfinished results were removed\n"));
    EXPECT_FALSE(fs::exists(folder.path() / "results_materials" / "grey.mp4_processed.mp4"));
}

// Videos of 1280 x 720 kept playing until the script's bound, and the run
// then going on until its time limit (live, the script's 300 ms of loads a
// frame took it there): a load is counted once it is done, and the one
// that passed the bound left no memory for the error that ends the run.
// The engine failed to make that error, and each failure made another,
// until the script thread's stack overflowed. The run now ends as a script
// error, and the frames are written. (The limit leaves the loads, a
// second or two with sanitizers, time to pass the bound first.)
TEST_F(kept_assets_program, videos_kept_playing_past_the_bound_end_in_script_errors_not_a_crash)
{
    const fs::path effect = effect_with_script("videos", R"(
const am = zyk.scene.getAssetManager();
const kept = [];
let n = 0;
let once = false;
zyk.eventListener.on('onUpdate', function () {
    if (once) {
        return;
    }
    once = true;
    try {
        for (;;) {
            const video = am.createImage('v' + n, zyk.ImageType.VIDEO).asVideo();
            video.load('v.mp4');
            video.asMedia().play();
            kept.push(video);
            ++n;
        }
    } catch (e) {
    }
    for (;;) {
    }
});
)");
    write_clip(effect / "v.mp4", 10, {1280, 720});
    const fs::path clip = folder.path() / "grey.mp4";
    write_clip(clip, 2, {32, 32});
    auto viewer = start(effect, clip, std::chrono::seconds(8));
    const auto run = viewer->wait(std::chrono::seconds(300));
    ASSERT_TRUE(run.has_value()) << viewer->output();
    EXPECT_EQ(run->signal, 0) << run->out;
    EXPECT_EQ(run->exit_code, 0) << run->out;
    EXPECT_THAT(run->out, HasSubstr("QJS exception: InternalError: interrupted"));
    EXPECT_TRUE(fs::is_regular_file(folder.path() / "results_videos" / "grey.mp4_processed.mp4"));
}

} // namespace
