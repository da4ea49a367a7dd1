// zyk_viewer -p with effects whose assets would take more than an effect may
// hold, as a user runs them, the viewer's peak memory asserted: a text
// texture's 20 GB sparse font, read when the effect is set up for drawing,
// is refused by its size; twenty includes of a 15 MiB file in a material's
// fragment shader are refused past the bound of a shader's includes on both
// back ends, and so is a shader whose macros would expand to programs past
// the bound of the effect's assets; a declared 1,000 MB WAV is refused by
// its header, whose samples would pass the bound of the effect's assets,
// before its body is read; a picture and a sound declared under several
// names are read and counted once. Live, the window's close stops the read
// of a declared asset under way (the staged copy's slow reads), and a
// reload stops a script's; a drawing thread held in a call that never
// returns does not keep a closed viewer alive.

#include "viewer_process.hpp"
#include "window_close.hpp"

#include <zyk/testing/sanitizer_memory.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/testing/wait.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::viewer::testing::run_result;
using zyk::viewer::testing::viewer_process;
using ::testing::HasSubstr;

constexpr std::size_t megabyte = std::size_t{1} << 20;

// An 8x8 PNG's bytes: the head of the large sparse pictures below.
std::string small_png()
{
    std::vector<uchar> bytes;
    cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 200, 30)), bytes);
    return {bytes.begin(), bytes.end()};
}

class effect_budget_program : public ::testing::Test {
protected:
    // A copy of the test effect `name` (tests/effects) under `copy`.
    fs::path effect(const std::string& name, const std::string& copy) const
    {
        const fs::path to = folder.path() / copy;
        fs::copy(std::string(ZYK_EFFECTS_DIR) + "/" + name, to, fs::copy_options::recursive);
        return to;
    }

    // A grey picture to process.
    fs::path input() const
    {
        const fs::path picture = folder.path() / "grey.png";
        if (!fs::exists(picture))
            cv::imwrite(picture.string(), cv::Mat(32, 32, CV_8UC3, cv::Scalar(90, 120, 150)));
        return picture;
    }

    // The viewer processing the grey picture with the effect, waited for;
    // how long it ran and its peak are printed.
    run_result run(const fs::path& effect, const std::string& back_end = "ogl") const
    {
        const fs::path results = folder.path() / ("results_" + effect.filename().string() + "_" + back_end);
        viewer_process viewer({ZYK_VIEWER_BINARY, "-e", effect.string(), "-p", input().string(), "--result-dir",
                                  results.string(), "--render-backend", back_end},
            {"ALSOFT_DRIVERS=null", "OPENCV_LOG_LEVEL=ERROR", "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16"},
            folder.path() / (effect.filename().string() + "_" + back_end + ".log"));
        const auto started = std::chrono::steady_clock::now();
        auto ended = viewer.wait(std::chrono::seconds(300));
        if (!ended) {
            ADD_FAILURE() << "the viewer did not end: " << viewer.output();
            return {};
        }
        std::cout << effect.filename().string() << " (" << back_end << "): exit " << ended->exit_code << " after "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                  << " s, peak memory " << ended->peak_kb / 1024 << " MB\n";
        return *ended;
    }

    // The file at `path`, `bytes` long: `head`, then a sparse tail.
    static void sparse_file(const fs::path& path, const std::string& head, std::uintmax_t bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << head;
        fs::resize_file(path, bytes);
    }

    // Adds `member` to the object `within` opens in the effect's
    // config.json (its assets).
    static void declare(const fs::path& effect, const std::string& member, const std::string& within = "\"assets\": {")
    {
        const fs::path config = effect / "config.json";
        std::string text;
        {
            std::ifstream in(config);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const auto at = text.find(within);
        ASSERT_NE(at, std::string::npos);
        text.insert(at + within.size(), member + ",");
        std::ofstream(config, std::ios::trunc) << text;
    }

    // The staged viewer live with the effect, a one-second clip as its
    // camera, every piece of a file whose name ends in `slow_name` read 50
    // ms late: its window closed once that file's read began, and waited
    // for; how long the close took is printed. Nothing when it failed (the
    // failure added).
    std::optional<run_result> closed_while_reading(
        const fs::path& effect, const std::string& slow_name, const std::vector<std::string>& environment = {}) const
    {
        std::vector<std::string> variables{"ZYK_TEST_SLOW_READS=50:" + slow_name};
        variables.insert(variables.end(), environment.begin(), environment.end());
        return closed_once(effect, variables, "the slow read did not begin",
            [](const viewer_process& viewer) { return viewer.output().find("slow read of ") != std::string::npos; });
    }

    // The same with `environment`, its window closed once `ready` holds.
    std::optional<run_result> closed_once(const fs::path& effect, const std::vector<std::string>& environment,
        const std::string& not_ready, const std::function<bool(const viewer_process&)>& ready) const
    {
        const fs::path clip = folder.path() / "clip.mp4";
        const std::string make_clip = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 "
                                      "-t 1 -c:v mpeg4 -f mp4 '" + clip.string() + "'";
        if (std::system(make_clip.c_str()) != 0) {
            ADD_FAILURE() << make_clip;
            return std::nullopt;
        }
        std::vector<std::string> variables{"ALSOFT_DRIVERS=null", "OPENCV_LOG_LEVEL=ERROR",
            "ASAN_OPTIONS=detect_leaks=0", "ZYK_VIEWER_CAMERA_FILE=" + clip.string()};
        variables.insert(variables.end(), environment.begin(), environment.end());
        viewer_process viewer({ZYK_VIEWER_STAGED_BINARY, "-e", effect.string()}, variables,
            folder.path() / (effect.filename().string() + ".log"));
        if (!zyk::testing::wait_until([&] { return ready(viewer); }, std::chrono::seconds(120),
                std::chrono::milliseconds(10))) {
            ADD_FAILURE() << not_ready << ": " << viewer.output();
            return std::nullopt;
        }
        const auto closed = std::chrono::steady_clock::now();
        if (!zyk::testing::wait_until([&] { return zyk::viewer::test::request_window_close(viewer.pid()); },
                std::chrono::seconds(10), std::chrono::milliseconds(20))) {
            ADD_FAILURE() << "no window to close: " << viewer.output();
            return std::nullopt;
        }
        auto r = viewer.wait(std::chrono::seconds(180));
        if (!r) {
            ADD_FAILURE() << "the viewer did not end: " << viewer.output();
            return std::nullopt;
        }
        std::cout << "the window's close ended the viewer after "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count() << " s\n";
        return r;
    }

    zyk::testing::temp_folder folder;
};

// The memory bound that a refusal by size keeps the viewer under (a few
// hundred MB with sanitizers): far below the 20 GB the font would take.
constexpr std::size_t refused_peak_kb = std::size_t{1024} * 1024;

// The text texture's font is read as the effect is set up for drawing,
// against the effect's budget: a 20 GB sparse font is refused by its size
// before a byte is read, naming the file, on both back ends.
TEST_F(effect_budget_program, a_text_textures_20_gb_sparse_font_is_refused_by_its_size)
{
    const fs::path text = effect("text", "huge_font");
    const fs::path font = text / "fonts" / "blocks.ttf";
    sparse_file(font, "\x00\x01\x00\x00", std::uintmax_t{20} << 30);
    for (const std::string back_end : {"ogl", "wgpu"}) {
        SCOPED_TRACE(back_end);
        const run_result r = run(text, back_end);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_THAT(r.out, HasSubstr("the file " + font.string()
                               + " would take 20480 MB, past the 1024 MB bound of the assets an effect declares"));
        EXPECT_LT(static_cast<std::size_t>(r.peak_kb),
            refused_peak_kb + zyk::testing::thread_sanitizer_shadow(refused_peak_kb));
    }
}

// One 15 MiB include is within a shader file's bound; twenty of it in one
// fragment shader are refused at the second, past what a shader's includes
// may take together, on both back ends; the effect fails without reading
// the rest.
TEST_F(effect_budget_program, twenty_15_mib_includes_in_one_shader_are_refused_past_the_bound_of_its_includes)
{
    for (const std::string back_end : {"ogl", "wgpu"}) {
        SCOPED_TRACE(back_end);
        const fs::path text = effect("text", "includes_" + back_end);
        {
            const std::string line(1023, '/');
            std::ofstream big(text / "shaders" / "big.glsl", std::ios::binary | std::ios::trunc);
            for (std::size_t i = 0; i < 15 * megabyte / 1024; ++i)
                big << line << '\n';
        }
        const fs::path fragment = text / "shaders" / "caption.frag";
        std::string source;
        {
            std::ifstream in(fragment);
            source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::string includes;
        for (int i = 0; i < 20; ++i)
            includes += "#include \"big.glsl\"\n";
        std::ofstream(fragment, std::ios::trunc) << includes << source;

        const run_result r = run(text, back_end);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_THAT(r.out, HasSubstr("Include file \"big.glsl\" (" + (text / "shaders" / "big.glsl").string()
                               + ") would bring the shader's includes to 30 MB, past the 16 MB a shader's "
                                 "includes may take together"))
            << r.out;
        EXPECT_LT(static_cast<std::size_t>(r.peak_kb), refused_peak_kb + zyk::testing::thread_sanitizer_shadow(refused_peak_kb));
    }
}

// Defines each twice the one before, used once in a material's fragment
// shader: 22 (748 bytes) expand to 16 MB and more, which took Mesa's and
// glslang's whole memory (4 GB in 49 s and 82 s); 18 (1 MB expanded) made
// Mesa's compile crash, or take 1.5 GB. What they would cost compiled is
// counted before the effect is used: refused by the memory bound of the
// effect's assets, naming the material's file, on both back ends, at the
// memory of a refusal by size.
TEST_F(effect_budget_program, a_shader_of_22_doubling_defines_is_refused_before_it_is_compiled)
{
    struct row {
        int levels;
        std::string back_end;
    };
    for (const row& r : {row{22, "ogl"}, row{22, "wgpu"}, row{18, "ogl"}}) {
        SCOPED_TRACE(std::to_string(r.levels) + " levels, " + r.back_end);
        std::string defines = "#define A0 x+x\n";
        for (int i = 1; i < r.levels; ++i) {
            defines += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "+A" + std::to_string(i - 1) + "\n";
        }
        const fs::path text = effect("text", "doubling_" + std::to_string(r.levels) + "_" + r.back_end);
        const fs::path fragment = text / "shaders" / "caption.frag";
        {
            std::ofstream(fragment, std::ios::app)
                << "\n" << defines << "float doubling(float x) { return A" << r.levels - 1 << "; }\n";
        }
        const run_result result = run(text, r.back_end);
        EXPECT_EQ(result.exit_code, 1) << result.out;
        EXPECT_THAT(result.out, HasSubstr("Unable to load material: file://" + (text / "shaders" / "caption").string()
                                    + ": its programs would take "))
            << result.out;
        EXPECT_THAT(result.out, HasSubstr(" MB, past the 1024 MB bound of the assets an effect declares")) << result.out;
        EXPECT_LT(static_cast<std::size_t>(result.peak_kb),
            refused_peak_kb + zyk::testing::thread_sanitizer_shadow(refused_peak_kb));
    }
}

// A WAV's header for `data_bytes` of 16-bit mono samples at 44.1 kHz.
std::string wav_header(std::uint32_t data_bytes)
{
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
    };
    const auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    return "RIFF" + le32(36 + data_bytes) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(44100)
        + le32(44100 * 2) + le16(2) + le16(16) + "data" + le32(data_bytes);
}

// A sound config.json declares is counted at its load's peak: its file's
// bytes while its samples are decoded, the samples and the audio library's
// copy of them. A 1,000 MB WAV (a valid header, a sparse tail) fits the
// bound by its size, but its samples do not: the sound is judged by its
// header before its body is read, the effect fails naming the file, and the
// viewer peaks near what it takes with a one-second sound (it took 3,147 MB
// when the bound counted only what stays, and the file's 1,000 MB beside
// that when the file was read whole before its header was looked at).
TEST_F(effect_budget_program, a_declared_1000_mb_wav_is_refused_and_held_under_the_bound)
{
    const auto with_sound = [&](const std::string& name, std::uint32_t bytes) {
        const fs::path text = effect("text", name);
        sparse_file(text / "sound.wav", wav_header(bytes - 44), bytes);
        declare(text, R"("media": {"track": {"type": "audio", "file_name": "sound.wav"}})");
        return text;
    };
    const fs::path small = with_sound("small_sound", 44 + 88200);
    const run_result fits = run(small);
    EXPECT_EQ(fits.exit_code, 0) << fits.out;

    const fs::path large = with_sound("large_sound", 1000 * megabyte);
    const run_result r = run(large);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Unable to load sound: file://" + (large / "sound.wav").string()
                           + ": its samples would take 2000 MB, past the 1024 MB bound of the assets an effect declares"));
    // Only the header is read: a margin for the run's own noise, far below
    // the file's 1,000 MB.
    constexpr std::size_t margin_kb = std::size_t{64} * 1024;
    EXPECT_LT(static_cast<std::size_t>(r.peak_kb), static_cast<std::size_t>(fits.peak_kb) + margin_kb
            + zyk::testing::address_sanitizer_shadow(margin_kb) + zyk::testing::thread_sanitizer_shadow(margin_kb));
}

// The files an effect declares are read at most 1 GiB together: of six
// declared 900 MB textures (an 8x8 PNG and a sparse tail each), each within
// the bound by its size, the first is read and the second is refused before
// it is read (they were each read whole, 5.4 GB in all).
TEST_F(effect_budget_program, six_declared_900_mb_textures_are_refused_past_1_gib_of_files_read)
{
    const fs::path text = effect("text", "six_textures");
    const std::string png = small_png();
    std::string images;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "pics/t" + std::to_string(i) + ".png";
        fs::create_directories(text / "pics");
        sparse_file(text / name, png, 900 * megabyte);
        images += std::string(i == 0 ? "" : ",") + "\"t" + std::to_string(i) + "\": {\"type\": \"texture\", \"file_name\": \""
            + name + "\"}";
    }
    declare(text, images, "\"images\": {");
    const run_result r = run(text);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr(" would bring the files read for the effect's assets to 1800 MB, past the 1024 MB "
                                 "they may take together"));
    constexpr std::size_t bound_kb = std::size_t{1024} * 1024;
    EXPECT_LT(static_cast<std::size_t>(r.peak_kb), refused_peak_kb + bound_kb
            + zyk::testing::address_sanitizer_shadow(bound_kb) + zyk::testing::thread_sanitizer_shadow(bound_kb));
}

// One picture named by two textures is read once and its bytes counted once:
// a 600 MB PNG (an 8x8 picture and a sparse tail) declared twice stays
// within the 1 GiB of files an effect's assets may read together (read for
// each texture, it came to 1,200 MB and the effect was refused).
TEST_F(effect_budget_program, a_picture_declared_twice_is_read_and_counted_once)
{
    const fs::path text = effect("text", "twice");
    const std::string png = small_png();
    fs::create_directories(text / "pics");
    sparse_file(text / "pics" / "big.png", png, 600 * megabyte);
    declare(text,
        R"("first": {"type": "texture", "file_name": "pics/big.png"}, )"
        R"("second": {"type": "texture", "file_name": "pics/big.png"})",
        "\"images\": {");
    const run_result r = run(text);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("they may take together")));
}

// A file is known by what it is, not by its name: one picture and one sound,
// each declared under four names (as it is, another spelling, a hard link
// and a link inside the folder), are each read once and counted once.
// A 600 MB PNG (an 8x8 picture and a sparse tail) under four names stays
// within the 1 GiB of files the assets may read together (read for each
// name other than its own spelling it came to 1,800 MB, refused). A 300 MB
// WAV's samples (600 MB with their copy) under four names are decoded once
// and held once: the run peaks as with the sound declared once (counted for
// each name, the third was refused past the 1 GiB bound of the assets). The
// picture as four LUTs is read once too.
TEST_F(effect_budget_program, a_file_declared_under_several_names_is_read_and_counted_once)
{
    const auto names = [](const fs::path& folder, const std::string& file, const std::string& extension) {
        fs::create_hard_link(folder / (file + extension), folder / ("hard" + extension));
        fs::create_symlink(file + extension, folder / ("link" + extension));
    };
    const fs::path pictures = effect("text", "picture_names");
    const std::string png = small_png();
    fs::create_directories(pictures / "pics");
    sparse_file(pictures / "pics" / "big.png", png, 600 * megabyte);
    names(pictures / "pics", "big", ".png");
    declare(pictures,
        R"("first": {"type": "texture", "file_name": "pics/big.png"}, )"
        R"("second": {"type": "texture", "file_name": "./pics/big.png"}, )"
        R"("third": {"type": "texture", "file_name": "pics/hard.png"}, )"
        R"("fourth": {"type": "texture", "file_name": "pics/link.png"})",
        "\"images\": {");
    const run_result picture = run(pictures);
    EXPECT_EQ(picture.exit_code, 0) << picture.out;
    EXPECT_THAT(picture.out, ::testing::Not(HasSubstr("they may take together")));

    // The same picture as four LUTs (an 8x8 table picture of side 4).
    const fs::path luts = effect("text", "lut_names");
    fs::create_directories(luts / "pics");
    sparse_file(luts / "pics" / "lut.png", png, 600 * megabyte);
    names(luts / "pics", "lut", ".png");
    declare(luts,
        R"("first": {"type": "lut", "file_name": "pics/lut.png"}, )"
        R"("second": {"type": "lut", "file_name": "./pics/lut.png", "weight": 0.5}, )"
        R"("third": {"type": "lut", "file_name": "pics/hard.png"}, )"
        R"("fourth": {"type": "lut", "file_name": "pics/link.png"})",
        "\"images\": {");
    const run_result lut = run(luts);
    EXPECT_EQ(lut.exit_code, 0) << lut.out;
    EXPECT_THAT(lut.out, ::testing::Not(HasSubstr("they may take together")));

    const auto with_sound = [&](const std::string& copy, const std::vector<std::string>& tracks) {
        const fs::path text = effect("text", copy);
        const std::uint32_t bytes = 300 * megabyte;
        sparse_file(text / "sound.wav", wav_header(bytes - 44), bytes);
        names(text, "sound", ".wav");
        std::string media;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            media += std::string(i == 0 ? "" : ", ") + "\"track" + std::to_string(i)
                + "\": {\"type\": \"audio\", \"file_name\": \"" + tracks[i] + "\"}";
        }
        declare(text, "\"media\": {" + media + "}");
        return text;
    };
    const run_result once = run(with_sound("sound_once", {"sound.wav"}));
    EXPECT_EQ(once.exit_code, 0) << once.out;
    const run_result four = run(with_sound("sound_names", {"sound.wav", "./sound.wav", "hard.wav", "link.wav"}));
    EXPECT_EQ(four.exit_code, 0) << four.out;
    EXPECT_THAT(four.out, ::testing::Not(HasSubstr("Unable to load sound")));
    // One more decode would add its 300 MB of samples at least.
    constexpr std::size_t margin_kb = std::size_t{64} * 1024;
    EXPECT_LT(static_cast<std::size_t>(four.peak_kb), static_cast<std::size_t>(once.peak_kb) + margin_kb
            + zyk::testing::address_sanitizer_shadow(margin_kb) + zyk::testing::thread_sanitizer_shadow(margin_kb));
}

// Live, a text texture's 200 MB font read slowly (each megabyte 50 ms, ten
// seconds for the file, as on a slow disk) while the effect is activated:
// the window's close stops the read before its next piece, and the viewer
// ends rather than waiting for the read.
TEST_F(effect_budget_program, the_windows_close_stops_a_declared_assets_read_under_way)
{
    const fs::path text = effect("text", "slow_font");
    sparse_file(text / "fonts" / "blocks.ttf", "\x00\x01\x00\x00", std::uintmax_t{200} << 20);
    const auto r = closed_while_reading(text, "/fonts/blocks.ttf");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 0) << r->out;
    // Stopped between two pieces, not read to its end.
    EXPECT_THAT(r->out, HasSubstr((text / "fonts" / "blocks.ttf").string() + ": the read was stopped: its effect was closed"));
}

// Live, a script loads a 100 MB picture in its first frame, read slowly (each
// megabyte 50 ms, as on a slow disk), under a script time limit of a minute
// that does not let go of the run meanwhile: the window's close stops the
// read between two pieces, as it stops the activation's reads, the script
// sees its load fail saying so, and the viewer ends (the close reached only
// an activation's reads: the script read on, and the close waited for it).
TEST_F(effect_budget_program, the_windows_close_stops_a_scripts_read_under_way)
{
    const fs::path scripted = effect("scripted", "slow_script_load");
    sparse_file(scripted / "big.png", "", std::uintmax_t{100} << 20);
    std::ofstream(scripted / "config.js", std::ios::trunc) << R"(
let asked = false;
zyk.eventListener.on('onUpdate', function () {
    if (asked) return;
    asked = true;
    try {
        zyk.scene.getAssetManager().createImage('big', zyk.ImageType.TEXTURE).asTexture().load('big.png');
        zyk.log('the load ended');
    } catch (e) {
        zyk.log('the load failed: ' + e.message);
    }
});
)";
    const auto r = closed_while_reading(scripted, "/big.png", {"ZYK_SCRIPT_TIME_LIMIT_MS=60000"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 0) << r->out;
    EXPECT_THAT(r->out, HasSubstr("the load failed: "));
    EXPECT_THAT(r->out, HasSubstr((scripted / "big.png").string() + ": the read was stopped: its effect was closed"));
    EXPECT_THAT(r->out, ::testing::Not(HasSubstr("the load ended")));
}

// Live, the drawing thread held in a call that never returns and looks at
// no stop request (the staged copy's ZYK_TEST_HOLD_DRAW, as a driver's
// compile of a shader is): the window's close ends the viewer all the
// same, saying why, with the exit status of a close (the teardown waited
// for the thread for ever).
TEST_F(effect_budget_program, the_windows_close_ends_the_viewer_while_its_drawing_thread_is_held)
{
    const fs::path text = effect("text", "held_draw");
    const fs::path never = folder.path() / "never";
    const auto r = closed_once(text, {"ZYK_TEST_HOLD_DRAW=" + never.string()}, "no frame was drawn",
        [&](const viewer_process&) { return fs::exists(never.string() + ".held"); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 0) << r->out;
    EXPECT_THAT(r->out, HasSubstr("error: the drawing thread did not end within 10 s of the window's close (it is "
                                  "held in a call that does not return, such as a driver's compile of a shader); "
                                  "the viewer ends without it\n"));
}

} // namespace
