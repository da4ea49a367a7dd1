// zyk_viewer -p with effects whose files are far larger than what an effect
// may hold, as a user runs them: a 20 GB sparse file (a few KB on disk) as
// config.json's picture, as its mesh, as a module the script requires and
// as a material's shader is refused by its size, naming the file and the
// sizes, before it is read; SIGTERM during a read that goes on (a slow disk)
// stops the read itself; a 16000 x 16000 PNG of 31 KB named by config.json
// is refused by its header; a video FFmpeg cannot open raises an error the
// script catches; a progressive JPEG of 20000 scans is refused as damaged
// wherever it is read; an MP4 whose sample tables claim forty million
// samples is refused by its claim, as config.json's video and as -p's.

#include "viewer_process.hpp"

#include <zyk/testing/many_scans_jpeg.hpp>
#include <zyk/testing/sanitizer_memory.hpp>
#include <zyk/testing/sized_media.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/testing/wait.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::viewer::testing::run_result;
using zyk::viewer::testing::scripted_effect_copy;
using zyk::viewer::testing::viewer_process;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uintmax_t twenty_gigabytes = std::uintmax_t{20} << 30;

// The viewer's own memory bound in these runs, with ThreadSanitizer's shadow
// in that build: far below what reading any of the files whole would take
// (20 GB), far above what a run that refuses them holds (a few hundred MB
// with sanitizers).
constexpr std::size_t peak_bound_kb = std::size_t{1024} * 1024;

class bounded_reads_program : public ::testing::Test {
protected:
    // A copy of the scripted fixture effect (config.json names
    // pics/first.png, badge.ksm2 and shaders/sticker), its config.js the
    // script.
    fs::path effect(const std::string& name, const std::string& script = "zyk.log('loaded');\n") const
    {
        return scripted_effect_copy(folder.path() / name, script);
    }

    // A grey picture to process.
    fs::path input() const
    {
        const fs::path picture = folder.path() / "grey.png";
        if (!fs::exists(picture))
            cv::imwrite(picture.string(), cv::Mat(32, 32, CV_8UC3, cv::Scalar(90, 120, 150)));
        return picture;
    }

    // The viewer (or its staged copy) processing the grey picture (or the
    // picture given) with the effect on OpenGL, results in a folder of the
    // run's own.
    std::unique_ptr<viewer_process> start(const fs::path& effect, std::vector<std::string> environment = {},
        const char* binary = ZYK_VIEWER_BINARY, const fs::path& picture = {}) const
    {
        environment.insert(environment.end(), {"ALSOFT_DRIVERS=null", "OPENCV_LOG_LEVEL=ERROR",
                                                  "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=16"});
        return std::make_unique<viewer_process>(
            std::vector<std::string>{binary, "-e", effect.string(), "-p", (picture.empty() ? input() : picture).string(), "--result-dir",
                results(effect).string(), "--render-backend", "ogl"},
            environment, folder.path() / (effect.filename().string() + ".log"));
    }

    // Starts the run and waits for its end, saying how long it took and its
    // peak memory.
    static std::optional<run_result> timed(const std::string& name, const std::function<std::unique_ptr<viewer_process>()>& begin)
    {
        const auto started = std::chrono::steady_clock::now();
        auto viewer = begin();
        auto run = viewer->wait(std::chrono::seconds(300));
        if (!run) {
            ADD_FAILURE() << viewer->output();
            return run;
        }
        std::cout << name << ": ended after "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                  << " s, peak memory " << run->peak_kb / 1024 << " MB\n";
        return run;
    }

    // `text` with `name` replaced by `path`.
    static std::string with_path(std::string text, const std::string& name, const fs::path& path)
    {
        if (const auto at = text.find(name); at != std::string::npos)
            text.replace(at, name.size(), path.string());
        return text;
    }

    fs::path results(const fs::path& effect) const { return folder.path() / ("results_" + effect.filename().string()); }

    // Whether the run left any file in its result folder.
    bool left_results(const fs::path& effect) const
    {
        std::error_code error;
        return fs::exists(results(effect), error) && !fs::is_empty(results(effect), error);
    }

    zyk::testing::temp_folder folder;
};

// Makes the file sparse at 20 GB: a few KB on disk.
void make_huge(const fs::path& file)
{
    std::ofstream(file, std::ios::trunc);
    fs::resize_file(file, twenty_gigabytes);
}

TEST_F(bounded_reads_program, twenty_gigabyte_files_an_effect_names_are_refused_by_their_size_before_they_are_read)
{
    struct row {
        std::string name;
        // The file made huge, in the effect's folder.
        std::string file;
        std::string script;
        // What the run says.
        std::string said;
    };
    const std::string declared = " would take 20480 MB, past the 1024 MB bound of the assets an effect declares";
    const std::vector<row> rows = {
        {"picture", "pics/first.png", "zyk.log('loaded');\n", "the file EFFECT/pics/first.png" + declared},
        {"mesh", "badge.ksm2", "zyk.log('loaded');\n", "the file EFFECT/badge.ksm2" + declared},
        {"shader", "shaders/sticker.frag", "zyk.log('loaded');\n", "the file EFFECT/shaders/sticker.frag" + declared},
        {"module", "big.js",
            "try { require('big'); } catch (e) { zyk.log('require refused: ' + e.message); }\n",
            "require refused: out of memory: `require` of big.js would take 20480 MB, past the script's memory bound"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path folder_of_effect = effect(r.name, r.script);
        make_huge(folder_of_effect / r.file);
        const auto run = timed(r.name, [&] { return start(folder_of_effect); });
        ASSERT_TRUE(run.has_value());
        EXPECT_THAT(run->out, HasSubstr(with_path(r.said, "EFFECT", folder_of_effect))) << run->out;
        // An asset config.json declares fails the effect; a module the
        // script requires fails its require, which the script caught.
        EXPECT_EQ(run->exit_code, r.name == "module" ? 0 : 1) << run->out;
        EXPECT_LT(static_cast<std::size_t>(run->peak_kb),
            peak_bound_kb + zyk::testing::thread_sanitizer_shadow(peak_bound_kb));
    }
}

// A read that goes on (every piece of the effect's 200 MB picture takes
// 50 ms, as on a slow disk: ten seconds for the file) is stopped by SIGTERM
// before its next piece: the run ends with 143, says that the read was
// stopped and that the unfinished results were removed, and leaves nothing.
TEST_F(bounded_reads_program, sigterm_stops_a_read_under_way_and_the_run_ends_with_nothing_left)
{
    const fs::path slow = effect("slow");
    {
        std::ofstream(slow / "pics" / "first.png", std::ios::trunc);
        fs::resize_file(slow / "pics" / "first.png", std::uintmax_t{200} << 20);
    }
    auto viewer = start(slow, {"ZYK_TEST_SLOW_READS=50:/pics/first.png"}, ZYK_VIEWER_STAGED_BINARY);
    ASSERT_TRUE(zyk::testing::wait_until(
        [&] { return viewer->output().find("slow read of ") != std::string::npos; }, std::chrono::seconds(300),
        std::chrono::milliseconds(10)))
        << viewer->output();
    const auto run = viewer->signal_and_wait(SIGTERM, std::chrono::seconds(60));
    ASSERT_TRUE(run.has_value()) << "SIGTERM did not end the viewer";
    EXPECT_EQ(run->exit_code, 128 + SIGTERM) << run->out;
    EXPECT_THAT(run->out, HasSubstr("Resource can not be read: " + (slow / "pics" / "first.png").string()
                              + ": the read was stopped: the program was asked to end"));
    EXPECT_THAT(run->out,
        HasSubstr("error: \"Offline processing\" interrupted by SIGTERM: the unfinished results were removed\n"));
    EXPECT_FALSE(left_results(slow));
}

// PNG's checksum of a chunk's type and data.
std::string png_chunk(const std::string& type, const std::string& data)
{
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
    };
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// A black PNG of side x side pixels, one bit a pixel: a 16000 x 16000 one
// takes 31 KB.
std::string black_bit_png(std::uint32_t side)
{
    const std::size_t row = 1 + (side + 7) / 8;
    const std::string raw(row * side, '\0');
    uLongf packed_size = ::compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    ::compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
        static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_size);
    const std::string size{static_cast<char>(side >> 24), static_cast<char>(side >> 16), static_cast<char>(side >> 8),
        static_cast<char>(side)};
    const std::string header = size + size + std::string{1, 0, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", packed)
        + png_chunk("IEND", "");
}

// 16000 x 16000 pixels fit OpenGL's side, but what they would hold (256 MB
// decoded, a gigabyte as a texture) is past the bound of the assets an
// effect declares: refused by the header, before anything is decoded, and
// the viewer stays where it was before the effect.
TEST_F(bounded_reads_program, a_16000_pixel_square_png_config_json_names_is_refused_by_its_header)
{
    const fs::path large = effect("large_png");
    const std::string png = black_bit_png(16000);
    std::ofstream(large / "pics" / "first.png", std::ios::binary | std::ios::trunc) << png;
    std::cout << "the picture takes " << png.size() / 1024 << " KB\n";
    auto viewer = start(large);
    const auto run = viewer->wait(std::chrono::seconds(300));
    ASSERT_TRUE(run.has_value()) << viewer->output();
    std::cout << "peak memory with the 16000 x 16000 picture: " << run->peak_kb / 1024 << " MB\n";
    EXPECT_EQ(run->exit_code, 1) << run->out;
    EXPECT_THAT(run->out, HasSubstr("Unable to load texture: file://" + (large / "pics" / "first.png").string()
                              + ": its 16000x16000 pixels would take 1221 MB, past the 1024 MB bound of the "
                                "assets an effect declares"));
    // Some 370 MB with sanitizers; the picture's pixels alone would take
    // 256 MB more once decoded, a gigabyte as a texture.
    constexpr std::size_t bound_kb = std::size_t{640} * 1024;
    EXPECT_LT(static_cast<std::size_t>(run->peak_kb), bound_kb + zyk::testing::thread_sanitizer_shadow(bound_kb));
}

// 64 KB of random bytes named bad.mp4: the script's load raises an error it
// catches, naming the file and FFmpeg's reason, and the run goes on.
TEST_F(bounded_reads_program, a_video_ffmpeg_cannot_open_raises_an_error_the_script_catches)
{
    const fs::path videos = effect("bad_video", R"(
const video = zyk.scene.getAssetManager().createImage('v', zyk.ImageType.VIDEO).asVideo();
try {
    video.load('bad.mp4');
    zyk.log('bad.mp4 loaded');
} catch (e) {
    zyk.log('caught: ' + e.message);
}
)");
    std::string noise(64 * 1024, '\0');
    std::mt19937 random(111);
    for (char& c : noise)
        c = static_cast<char>(random());
    std::ofstream(videos / "bad.mp4", std::ios::binary | std::ios::trunc) << noise;
    auto viewer = start(videos);
    const auto run = viewer->wait(std::chrono::seconds(300));
    ASSERT_TRUE(run.has_value()) << viewer->output();
    EXPECT_EQ(run->exit_code, 0) << run->out;
    EXPECT_THAT(run->out, HasSubstr("caught: "));
    EXPECT_THAT(run->out, HasSubstr("Unable to load video: " + (videos / "bad.mp4").string() + ": FFmpeg cannot open it: "));
    EXPECT_THAT(run->out, Not(HasSubstr("bad.mp4 loaded")));
}

// A 2048 x 2048 flat grey progressive JPEG whose last scan is repeated
// 20000 times (some 345 KB; each scan would cost the decoder a pass over
// every pixel: minutes in all) is refused as damaged before any scan is
// decoded, naming the file, wherever it is read: loaded by a script (which
// catches the error), as config.json's picture, and as -p's input.
TEST_F(bounded_reads_program, a_jpeg_of_20000_scans_is_refused_as_damaged_wherever_it_is_read)
{
    const std::string jpeg = zyk::testing::many_scans_jpeg(2048, 2048, 20000);
    std::cout << "the picture takes " << jpeg.size() / 1024 << " KB\n";
    const std::string damaged = ": it is damaged: its JPEG data holds more than 300 scans";
    struct row {
        std::string name;
        std::string script;
        // Where the picture is written in the effect's folder; -p's input
        // when empty.
        std::string file;
        int exit_code;
        // What the run says, "PICTURE" standing for the picture's path.
        std::string said;
    };
    const std::vector<row> rows = {
        {"script_load",
            "try {\n"
            "    zyk.scene.getAssetManager().createImage('t', zyk.ImageType.TEXTURE).asTexture().load('scans.jpg');\n"
            "    zyk.log('loaded');\n"
            "} catch (e) {\n"
            "    zyk.log('load refused: ' + e.message);\n"
            "}\n",
            "scans.jpg", 0, "load refused: "},
        {"config_json_picture", "zyk.log('loaded');\n", "pics/first.png", 1,
            "Unable to load texture: file://PICTURE" + damaged},
        {"p_input", "zyk.log('loaded');\n", "", 1, "Cannot decode the picture PICTURE" + damaged},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path folder_of_effect = effect(r.name, r.script);
        const fs::path picture = r.file.empty() ? folder.path() / "scans.jpg" : folder_of_effect / r.file;
        std::ofstream(picture, std::ios::binary | std::ios::trunc) << jpeg;
        const auto run = timed(r.name,
            [&] { return start(folder_of_effect, {}, ZYK_VIEWER_BINARY, r.file.empty() ? picture : fs::path()); });
        ASSERT_TRUE(run.has_value());
        EXPECT_THAT(run->out, HasSubstr(with_path(r.said, "PICTURE", picture))) << run->out;
        // Named by the file, wherever it is read.
        EXPECT_THAT(run->out, HasSubstr(picture.filename().string() + damaged)) << run->out;
        EXPECT_EQ(run->exit_code, r.exit_code) << run->out;
    }
}

// An AVI of MJPEG pictures of 2000 scans each (640 x 480) as config.json's
// video: the video stops at its first picture, refused as damaged before it
// is decoded, naming the file, and the run goes on without it.
TEST_F(bounded_reads_program, an_avi_of_2000_scan_mjpeg_pictures_as_config_json_video_stops_before_a_picture_is_decoded)
{
    const fs::path videos = folder.path() / "video_effect";
    fs::copy(std::string(ZYK_EFFECTS_DIR) + "/video_texture", videos, fs::copy_options::recursive);
    for (int i = 0; i < 5; ++i) {
        std::ofstream(folder.path() / ("scans_" + std::to_string(i) + ".jpg"), std::ios::binary | std::ios::trunc)
            << zyk::testing::many_scans_jpeg(640, 480, 2000, static_cast<std::uint8_t>(60 + 20 * i));
    }
    const fs::path avi = folder.path() / "scans.avi";
    const std::string command = "ffmpeg -nostdin -y -v error -framerate 5 -i '" + (folder.path() / "scans_%d.jpg").string()
        + "' -c:v copy '" + avi.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The container is known by its bytes, not by the name config.json gives.
    fs::copy_file(avi, videos / "clip.mp4", fs::copy_options::overwrite_existing);
    std::cout << "the video takes " << fs::file_size(avi) / 1024 << " KB\n";
    const auto run = timed("mjpeg video", [&] { return start(videos); });
    ASSERT_TRUE(run.has_value());
    EXPECT_THAT(run->out, HasSubstr("[video_texture(" + (videos / "clip.mp4").string()
                              + ")] a picture of the video: it is damaged: its JPEG data holds more than 300 scans; "
                                "the video stops"))
        << run->out;
    EXPECT_EQ(run->exit_code, 0) << run->out;
}

// The fixture effect's clip with its sample tables rewritten to claim forty
// million samples (924 bytes: the demuxer's index of them would take 2 GB,
// and tens of seconds to build), as config.json's video and as the video -p
// processes: refused by the claim before the demuxer builds anything,
// naming the file, within the memory of a run that reads nothing.
TEST_F(bounded_reads_program, an_mp4_claiming_forty_million_samples_is_refused_as_config_json_video_and_as_input)
{
    const fs::path videos = folder.path() / "claiming_video_effect";
    fs::copy(std::string(ZYK_EFFECTS_DIR) + "/video_texture", videos, fs::copy_options::recursive);
    std::string clip;
    {
        std::ifstream in(videos / "clip.mp4", std::ios::binary);
        clip.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string claiming = zyk::testing::mp4_claiming_samples(clip, 40'000'000);
    std::ofstream(videos / "clip.mp4", std::ios::binary | std::ios::trunc) << claiming;
    const fs::path input = folder.path() / "claiming.mp4";
    std::ofstream(input, std::ios::binary | std::ios::trunc) << claiming;
    std::cout << "the crafted video takes " << claiming.size() << " bytes\n";
    const std::string claim = ": its sample tables claim 40000000 samples, which its demuxer would take ";

    const auto declared = timed("config.json's video", [&] { return start(videos); });
    ASSERT_TRUE(declared.has_value());
    EXPECT_THAT(declared->out, HasSubstr("cannot read " + (videos / "clip.mp4").string() + claim)) << declared->out;
    EXPECT_EQ(declared->exit_code, 1) << declared->out;
    EXPECT_LT(static_cast<std::size_t>(declared->peak_kb),
        peak_bound_kb + zyk::testing::thread_sanitizer_shadow(peak_bound_kb));

    const fs::path plain = effect("plain");
    const auto processed = timed("-p's video", [&] { return start(plain, {}, ZYK_VIEWER_BINARY, input); });
    ASSERT_TRUE(processed.has_value());
    EXPECT_THAT(processed->out, HasSubstr("error: \"Process video\" failed: claiming.mp4: At "));
    EXPECT_THAT(processed->out, HasSubstr("cannot read " + input.string() + claim)) << processed->out;
    EXPECT_EQ(processed->exit_code, 1) << processed->out;
    EXPECT_LT(static_cast<std::size_t>(processed->peak_kb),
        peak_bound_kb + zyk::testing::thread_sanitizer_shadow(peak_bound_kb));
    EXPECT_FALSE(left_results(plain));
}

// Containers of other kinds whose index claims past a video's share of the
// memory bound (each a few hundred bytes, named clip.mp4: an FLV's keyframe
// table of 2^28 - 1 entries, which its demuxer would allocate and zero whole,
// 2 GB, as config.json's video; a Matroska cue list of 190 MB as -p's
// input): refused by the claim, naming the file, within the memory of a run
// that reads nothing. (Every container on every reader:
// zyk_video_player_tests' container_indexes.)
TEST_F(bounded_reads_program, a_container_of_any_kind_whose_index_claims_past_the_bound_is_refused_wherever_it_is_read)
{
    const std::string past = "MB for, past the 128 MB a video's index may take";
    const fs::path videos = folder.path() / "keyframes_video_effect";
    fs::copy(std::string(ZYK_EFFECTS_DIR) + "/video_texture", videos, fs::copy_options::recursive);
    std::ofstream(videos / "clip.mp4", std::ios::binary | std::ios::trunc) << zyk::testing::flv_claiming_keyframes(0x0FFFFFFF);
    const auto declared = timed("an FLV as config.json's video", [&] { return start(videos); });
    ASSERT_TRUE(declared.has_value());
    EXPECT_THAT(declared->out, HasSubstr("cannot read " + (videos / "clip.mp4").string()
                                   + ": its keyframe table claims 268435455 entries, which its demuxer would take 2048 "
                                   + past))
        << declared->out;
    EXPECT_EQ(declared->exit_code, 1) << declared->out;
    EXPECT_LT(static_cast<std::size_t>(declared->peak_kb),
        peak_bound_kb + zyk::testing::thread_sanitizer_shadow(peak_bound_kb));

    const fs::path plain = effect("plain");
    const fs::path input = folder.path() / "cues.mp4";
    std::ofstream(input, std::ios::binary | std::ios::trunc) << zyk::testing::matroska_claiming_cues(190'000'000);
    const auto processed = timed("a Matroska file as -p's video", [&] { return start(plain, {}, ZYK_VIEWER_BINARY, input); });
    ASSERT_TRUE(processed.has_value());
    EXPECT_THAT(processed->out, HasSubstr("cannot read " + input.string() + ": its cue lists take 190000000 bytes, "))
        << processed->out;
    EXPECT_THAT(processed->out, HasSubstr(past)) << processed->out;
    EXPECT_EQ(processed->exit_code, 1) << processed->out;
    EXPECT_LT(static_cast<std::size_t>(processed->peak_kb),
        peak_bound_kb + zyk::testing::thread_sanitizer_shadow(peak_bound_kb));
    EXPECT_FALSE(left_results(plain));
}

} // namespace
