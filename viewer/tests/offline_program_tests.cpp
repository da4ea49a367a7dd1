// zyk_viewer -p run as a program with the real effect player and the
// repository's camera effect: pictures, folders, unknown files and a video
// with its sounds and merge command, through a stub media tool; and what the
// run cannot control: a recognizer pass that takes long or fails, a signal
// while a pass cannot be left, files a killed run left behind, and inputs
// that are not regular files. The held and failing passes come from the
// staged copy of the program (staged_player_setup.cpp).

#include "held_file.hpp"
#include "video_encoder.hpp"
#include "video_processing.hpp"
#include "viewer_process.hpp"

#include <zyk/testing/exif_jpeg.hpp>
#include <zyk/testing/sanitizer_reports.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zyk/testing/wait.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::testing::with_exif_orientation;
using zyk::viewer::shell_quoted;
using zyk::viewer::testing::partial_files;
using zyk::viewer::testing::run_result;
using zyk::viewer::testing::viewer_process;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// How the viewer is started.
struct run_options {
    // The real media tool, not the stub.
    bool real_media_tool = false;
    // A full disk: no file the viewer writes may grow beyond this many bytes
    // (0: no limit).
    std::size_t file_size_limit = 0;
    // Standard output and error into one file, as a user redirects them.
    bool one_output = false;
    // The folder the viewer runs in (relative paths are relative to it).
    std::string working_folder;
    // Variables added to its environment.
    std::vector<std::string> environment;
    // The program: the viewer, or its staged copy.
    const char* binary = ZYK_VIEWER_BINARY;
    // Run in a process namespace of its own (as in a container), where the
    // processes outside have no numbers.
    bool own_process_namespace = false;
};

// Whether this machine lets a test run a program in a process namespace of
// its own (root, or the right to make namespaces).
bool process_namespaces_available()
{
    return std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") == 0;
}

run_options staged(std::vector<std::string> environment)
{
    run_options options;
    options.environment = std::move(environment);
    options.binary = ZYK_VIEWER_STAGED_BINARY;
    return options;
}

run_options with_file_size_limit(std::size_t bytes)
{
    run_options options;
    options.file_size_limit = bytes;
    return options;
}

class offline_program : public ::testing::Test {
protected:
    offline_program()
    {
        // It notes its arguments and writes its output file (the last one).
        const fs::path stub = folder.write("bin/" + zyk::viewer::merge_tool_name,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$STUB_LOG\"\necho '<end>' >> \"$STUB_LOG\"\n"
            "for last; do :; done; printf stub > \"$last\"\n");
        fs::permissions(stub, fs::perms::owner_all);
    }

    // The viewer with the camera effect, bounded in time, the stub first on
    // PATH unless the real media tool is asked for.
    run_result run(std::vector<std::string> args, bool real_media_tool = false) const
    {
        run_options options;
        options.real_media_tool = real_media_tool;
        return run_effect("camera", std::move(args), options);
    }

    // The viewer with an effect of the repository's test effects (or, when
    // the name is a path, that folder).
    run_result run_effect(const std::string& effect, std::vector<std::string> args, run_options options = run_options()) const
    {
        args.insert(args.begin(), {"-e", effect_path(effect)});
        args.insert(args.begin(), options.binary);
        if (options.file_size_limit != 0)
            args.insert(args.begin(), {"prlimit", "--fsize=" + std::to_string(options.file_size_limit)});
        if (options.own_process_namespace)
            args.insert(args.begin(), {"unshare", "--pid", "--fork", "--mount-proc"});
        const std::string command = (options.working_folder.empty()
                                            ? std::string()
                                            : "cd " + shell_quoted({options.working_folder}) + " && ")
            + "timeout -k 5 300 env " + shell_quoted(environment(options)) + " " + shell_quoted(args)
            + (options.one_output ? std::string(" 2>&1") : " 2>" + shell_quoted({at("stderr.txt").string()}));
        run_result result;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            result.out.append(buffer, n);
        const int status = ::pclose(pipe);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream err(at("stderr.txt"));
        result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
        EXPECT_TRUE(zyk::testing::no_sanitizer_report(result.err + result.out, options.binary));
        return result;
    }

    // The same started in the background.
    [[nodiscard]] std::unique_ptr<viewer_process> start_effect(
        const std::string& effect, std::vector<std::string> args, const run_options& options) const
    {
        args.insert(args.begin(), {options.binary, "-e", effect_path(effect)});
        static int started = 0;
        return std::make_unique<viewer_process>(
            args, environment(options), at("background" + std::to_string(++started) + ".txt"));
    }

    [[nodiscard]] static std::string effect_path(const std::string& effect)
    {
        return effect.starts_with("/") ? effect : std::string(ZYK_EFFECTS_DIR) + "/" + effect;
    }

    // The viewer's environment: no sound device, the stub media tool first
    // on PATH unless the real one is asked for, and the options' own.
    [[nodiscard]] std::vector<std::string> environment(const run_options& options) const
    {
        std::vector<std::string> env{"ALSOFT_DRIVERS=null", "OPENCV_LOG_LEVEL=ERROR", "ASAN_OPTIONS=detect_leaks=0",
            "PATH=" + (options.real_media_tool ? "" : (folder.path() / "bin").string() + ":") + std::getenv("PATH"),
            "STUB_LOG=" + at("stub.log").string()};
        env.insert(env.end(), options.environment.begin(), options.environment.end());
        return env;
    }

    [[nodiscard]] fs::path at(const std::string& relative) const { return folder.path() / relative; }

    // A copy of the repository's scripted test effect below the folder, with
    // `script` for its script; its path.
    [[nodiscard]] fs::path scripted_effect(const std::string& name, const std::string& script) const
    {
        return zyk::viewer::testing::scripted_effect_copy(at(name), script);
    }

    void write_picture(const std::string& relative, int width, int height) const
    {
        std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = 200;
            rgb[i + 1] = 60;
            rgb[i + 2] = 30;
        }
        fs::create_directories(at(relative).parent_path());
        if (at(relative).extension() == ".png")
            ASSERT_NE(stbi_write_png(at(relative).c_str(), width, height, 3, rgb.data(), width * 3), 0);
        else
            ASSERT_NE(stbi_write_jpg(at(relative).c_str(), width, height, 3, rgb.data(), 95), 0);
    }

    zyk::testing::temp_folder folder;
};

TEST_F(offline_program, a_picture_is_processed_beside_itself)
{
    write_picture("photo.JPG", 64, 48);
    const auto result = run({"-p", at("photo.JPG").string()});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_THAT(result.out, HasSubstr("process_image: image name: " + at("photo_processed.JPG").string() + "\n"));
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(at("photo_processed.JPG").c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    // The camera effect shows the picture as it is.
    EXPECT_NEAR(pixels[(24 * 64 + 32) * 3], 200, 16);
    EXPECT_NEAR(pixels[(24 * 64 + 32) * 3 + 2], 30, 16);
    stbi_image_free(pixels);
}

TEST_F(offline_program, folders_result_folders_and_failures)
{
    write_picture("shots/a.jpg", 32, 32);
    write_picture("shots/b.jpg", 32, 32);
    // Neither pictures nor videos, and sub-folders, are passed over.
    std::ofstream(at("shots/notes.txt")) << "text";
    fs::create_directories(at("shots/inner"));
    auto result = run({"-p", at("shots").string(), "--result-dir", at("X").string(), "--result-name", "R"});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(fs::exists(at("X/R.jpg")));
    EXPECT_TRUE(fs::exists(at("X/R_2.jpg")));
    EXPECT_THAT(result.out, HasSubstr("Skipped " + at("shots/notes.txt").string() + ": neither a picture nor a video\n"));
    EXPECT_THAT(result.out, HasSubstr("Skipped " + at("shots/inner").string() + ": a folder is not processed\n"));

    // Named alone, such a file is an error that names it.
    result = run({"-p", at("shots/notes.txt").string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.out,
        HasSubstr("error: \"Process file\" : unknown file type: " + at("shots/notes.txt").string() + "\n"));
}

// Every file below the folder with its bytes, but the viewer's captured
// standard error.
std::map<std::string, std::string> files_below(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "stderr.txt") {
            std::ifstream in(entry.path(), std::ios::binary);
            files[fs::relative(entry.path(), folder).string()]
                .assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return files;
}

// A clip made by the real media tool: a moving test picture with a tone.
void make_clip(const fs::path& path, double seconds)
{
    fs::create_directories(path.parent_path());
    const std::string make = "ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi "
                             "-i sine=frequency=440 -t "
        + std::to_string(seconds) + " -c:v mpeg4 -c:a aac " + shell_quoted({path.string()});
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
}

TEST_F(offline_program, a_result_over_its_input_is_refused_and_the_input_is_untouched)
{
    make_clip(at("d/clip.mp4"), 2);
    write_picture("d/photo.jpg", 64, 48);
    const auto before = files_below(folder.path());
    struct refusal {
        std::vector<std::string> args;
        std::string input;
    };
    for (const auto& r : {refusal{{"-p", "d/clip.mp4", "--result-name", "clip"}, "d/clip.mp4"},
             refusal{{"-p", "d/photo.jpg", "--result-name", "photo"}, "d/photo.jpg"},
             refusal{{"-p", "d", "--result-dir", "d", "--online"}, "d/photo.jpg"}}) {
        // Relative to the working folder, as a user types them.
        run_options in_folder;
        in_folder.working_folder = folder.path().string();
        const auto result = run_effect("camera", r.args, in_folder);
        EXPECT_EQ(result.exit_code, 1) << r.input << result.out;
        EXPECT_THAT(result.out, HasSubstr("error: \"Offline processing\" refused: the result "));
        EXPECT_THAT(result.out, HasSubstr(" would be written over the input " + at(r.input).string() + ";"));
        EXPECT_THAT(result.out, Not(HasSubstr("image name"))) << r.input;
        EXPECT_EQ(files_below(folder.path()), before) << r.input;
    }
}

TEST_F(offline_program, a_full_disk_leaves_no_result_and_names_the_cause)
{
    make_clip(at("clip.mp4"), 4);
    write_picture("photo.jpg", 640, 480);
    const auto before = files_below(folder.path());
    // The viewer may write no file beyond 60000 bytes: the video does not fit.
    auto result = run_effect("camera", {"-p", at("clip.mp4").string()}, with_file_size_limit(60000));
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_THAT(result.out, HasSubstr("error: \"Encode video\" failed: cannot write "
                                      + at("clip.mp4_processed.mp4").string() + ": File too large\n"));
    // Nor does a picture beyond 1000 bytes.
    result = run_effect("camera", {"-p", at("photo.jpg").string()}, with_file_size_limit(1000));
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_THAT(result.out, HasSubstr("cannot write " + at("photo_processed.jpg").string() + ": File too large\n"));

    // Nothing under a result's name, nothing half-written left behind.
    EXPECT_EQ(files_below(folder.path()), before);
    EXPECT_THAT(partial_files(folder.path()), ElementsAre());
}

TEST_F(offline_program, pictures_larger_than_the_back_end_draws_are_refused_naming_the_limit)
{
    write_picture("wide.jpg", 16400, 8);
    write_picture("tall.jpg", 8, 4100);
    auto result = run({"-p", at("wide.jpg").string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.out,
        HasSubstr("The picture is 16400x8 pixels, larger than the OpenGL back end draws: at most "));
    EXPECT_FALSE(fs::exists(at("wide_processed.jpg")));

    result = run({"-p", at("tall.jpg").string(), "--render-backend", "wgpu"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.out,
        HasSubstr("The picture is 8x4100 pixels, larger than the WebGPU back end draws: at most 4096 pixels a side\n"));
    EXPECT_FALSE(fs::exists(at("tall_processed.jpg")));
}

// A PNG whose second chunk has the critical type `type` (the decoder quotes
// an unknown critical chunk's type in its error). Checksums are not read.
std::string png_with_chunk(const std::string& type)
{
    const auto word = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    const std::string crc(4, '\0');
    return "\x89PNG\r\n\x1a\n" + word(13) + "IHDR" + word(1) + word(1) + std::string("\x08\x02\0\0\0", 5) + crc
        + word(0) + type + crc + word(0) + "IEND" + crc;
}

// What a hostile file puts into a line (a picture's bytes, a file's name)
// reaches neither the terminal nor the log raw: an escape sequence that
// would clear the screen or set the window title is written escaped.
TEST_F(offline_program, control_bytes_of_a_file_or_its_name_are_written_escaped)
{
    folder.write("d/clear.png", png_with_chunk("\x1b[2J"));
    const std::string titled = "title\x1b]0;owned\x07.txt";
    folder.write("d/" + titled, "text");
    const auto result = run({"-p", at("d").string(), "--result-dir", at("out").string()});
    EXPECT_THAT(result.out, HasSubstr("Cannot decode the picture " + at("d/clear.png").string()
                                + ": \\x1b[2J PNG chunk not known"));
    EXPECT_THAT(result.out, HasSubstr("Skipped " + at("d").string() + "/title\\x1b]0;owned\\x07.txt: neither"));
    for (const auto& [name, text] : {std::pair{"output", result.out}, std::pair{"log", result.err}}) {
        EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos) << name << ":\n" << text;
    }
    EXPECT_FALSE(fs::exists(at("out/clear.png")));
}

TEST_F(offline_program, an_effect_that_cannot_be_loaded_fails_the_run_before_anything_is_processed)
{
    write_picture("photo.jpg", 32, 32);
    folder.write("broken_effect/config.json", "{ not json");
    const auto result = run_effect(at("broken_effect").string(), {"-p", at("photo.jpg").string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.out,
        HasSubstr("error: \"Load effect\" failed: the effect " + at("broken_effect").string() + " could not be used: "));
    EXPECT_THAT(result.out, Not(HasSubstr("image name")));
    EXPECT_FALSE(fs::exists(at("photo_processed.jpg")));
}

TEST_F(offline_program, result_lines_and_log_lines_sharing_one_file_are_never_cut)
{
    for (int k = 0; k < 6; ++k)
        write_picture("shots/p" + std::to_string(k) + ".jpg", 96, 64);
    run_options one_output;
    one_output.one_output = true;
    const auto result = run_effect("face_attached", {"-p", at("shots").string()}, one_output);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    std::istringstream lines(result.out);
    int result_lines = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto at_result = line.find("process_image: image name: ");
        if (at_result != std::string::npos) {
            EXPECT_EQ(at_result, 0u) << line;
            ++result_lines;
        }
        for (const char* level : {"|INFO]", "|WARNING]", "|ERROR]"}) {
            if (line.find(level) != std::string::npos) {
                EXPECT_EQ(line.front(), '[') << line;
                EXPECT_EQ(line.find(level), line.rfind(level)) << line;
            }
        }
    }
    EXPECT_EQ(result_lines, 6);
}

TEST_F(offline_program, online_pictures_of_other_sizes_keep_their_sizes_and_colours)
{
    write_picture("shots/a.jpg", 64, 48);
    write_picture("shots/b.jpg", 96, 128); // larger
    write_picture("shots/c.jpg", 32, 16);  // smaller
    const auto result = run({"--online", "-p", at("shots").string()});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    for (const auto& [name, expected_width, expected_height] :
        {std::tuple{"a.jpg", 64, 48}, std::tuple{"b.jpg", 96, 128}, std::tuple{"c.jpg", 32, 16}}) {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load(at(std::string("shots_processed/") + name).c_str(), &width, &height, &channels, 3);
        ASSERT_NE(pixels, nullptr) << name;
        EXPECT_EQ(width, expected_width) << name;
        EXPECT_EQ(height, expected_height) << name;
        // The camera effect shows each picture as it is, corner to corner.
        for (const int at_pixel : {0, (height / 2 * width + width / 2), width * height - 1}) {
            EXPECT_NEAR(pixels[at_pixel * 3], 200, 16) << name << " pixel " << at_pixel;
            EXPECT_NEAR(pixels[at_pixel * 3 + 2], 30, 16) << name << " pixel " << at_pixel;
        }
        stbi_image_free(pixels);
    }
}

TEST_F(offline_program, a_video_gives_its_processed_video_sounds_and_commands)
{
    constexpr int frames = 12;
    {
        zyk::viewer::video_encoder encoder;
        ASSERT_TRUE(encoder.open(at("clip.mp4").string(), "mpeg4", 64, 48, 0.0, 30, 0));
        std::vector<std::uint8_t> rgba(64 * 48 * 4, 128);
        for (int k = 0; k < frames; ++k)
            ASSERT_TRUE(encoder.encode_frame(k, rgba.data(), 4, 0));
        encoder.finish();
    }
    const auto result = run({"-p", at("clip.mp4").string()});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_THAT(result.out, HasSubstr("Run this command to merge video and audio: "));
    EXPECT_THAT(result.out, HasSubstr("Run this command to make gif: "));

    // The processed video holds every frame.
    zyk::video_texture_impl decoder(at("clip.mp4_processed.mp4").string());
    decoder.play(0.0, 1000000.0, false);
    int decoded = 0;
    while (decoder.is_playing()) {
        const auto advance = decoder.decode_frame_at(-1);
        if (decoder.is_playing() && (decoded == 0 || advance > 0))
            ++decoded;
    }
    EXPECT_EQ(decoded, frames);

    // The sounds last as long as the frames advanced: 11 steps of 1/30 s.
    SF_INFO info{};
    SNDFILE* wav = sf_open(at("clip.mp4_effect_sounds.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr);
    sf_close(wav);
    ASSERT_GT(info.samplerate, 0);
    EXPECT_NEAR(static_cast<double>(info.frames) * 1000.0 / info.samplerate, (frames - 1) * 1000.0 / 30.0, 2.0);

    std::ifstream log(at("stub.log"));
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The clip has no sound: the effect sounds alone are mixed. The tool
    // writes under a temporary name; the result takes its own when complete.
    EXPECT_THAT(text, HasSubstr("amix=inputs=1:duration=shortest\n" + at(".clip.mp4_processed_with_sounds.partial-").string()));
    EXPECT_THAT(text, HasSubstr(at(".clip.mp4_processed.partial-").string()));
    EXPECT_TRUE(fs::exists(at("clip.mp4_processed_with_sounds.mp4")));
    EXPECT_TRUE(fs::exists(at("clip.mp4_processed.gif")));
    EXPECT_THAT(partial_files(folder.path()), ElementsAre());
}

TEST_F(offline_program, the_media_tool_merges_at_the_first_attempt_and_says_nothing_when_it_succeeds)
{
    const std::string make = "ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi "
                              "-i sine=frequency=440 -t 0.6 -c:v libx264 -c:a aac "
        + shell_quoted({at("voice.mp4").string()});
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const auto result = run({"-p", at("voice.mp4").string()}, true);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    std::size_t attempts = 0;
    for (auto at_ = result.out.find("merge video and audio: "); at_ != std::string::npos;
         at_ = result.out.find("merge video and audio: ", at_ + 1))
        ++attempts;
    EXPECT_EQ(attempts, 1u) << result.out;
    EXPECT_THAT(result.out, HasSubstr("amix=inputs=2:duration=shortest"));
    // The tool's banner and stream list stay out of the viewer's output.
    for (const std::string* text : {&result.out, &result.err}) {
        EXPECT_THAT(*text, Not(HasSubstr("ffmpeg version")));
        EXPECT_THAT(*text, Not(HasSubstr("Stream #1")));
    }
    EXPECT_GT(fs::file_size(at("voice.mp4_processed_with_sounds.mp4")), 0u);
    EXPECT_GT(fs::file_size(at("voice.mp4_processed.gif")), 0u);
}

// How much two drawings of the astronaut (RGB, rows packed) differ, as a
// mean per pixel: inside her face box (the detector's box of her face), and
// well away from it.
struct face_box_difference {
    double inside = 0.0;
    double outside = 0.0;
};

face_box_difference difference_at_her_face(
    const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int width, int height)
{
    constexpr int face_x = 172, face_y = 73, face_side = 98, margin = 100;
    double inside = 0.0, outside = 0.0;
    int inside_n = 0, outside_n = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
            double d = 0.0;
            for (std::size_t c = 0; c < 3; ++c) {
                d += std::abs(static_cast<int>(a[i + c]) - static_cast<int>(b[i + c]));
            }
            if (x >= face_x && x < face_x + face_side && y >= face_y && y < face_y + face_side) {
                inside += d;
                ++inside_n;
            } else if (x < face_x - margin || x >= face_x + face_side + margin || y < face_y - margin
                || y >= face_y + face_side + margin) {
                outside += d;
                ++outside_n;
            }
        }
    }
    return {inside / inside_n, outside / outside_n};
}

// The face effect on the astronaut: her face (the detector's box of it) is
// drawn over, the picture away from it stays as the camera effect shows it;
// on both back ends.
TEST_F(offline_program, the_face_mesh_sits_on_the_astronauts_face)
{
    const fs::path source = fs::path(ZYK_DEPS_DIR) / "images" / "astronaut.png";
    for (const char* model : {"flow/ssd_uint8.tflite", "flow/landmarks_224.tflite", "MoMoFTK/head.verts"}) {
        if (!fs::exists(fs::path(ZYK_DEPS_DIR) / model) || !fs::exists(source)) {
            GTEST_SKIP() << "the adapted models or the test pictures are missing (scripts/setup.sh and a build)";
        }
    }
    for (const char* backend : {"ogl", "wgpu"}) {
        SCOPED_TRACE(backend);
        std::vector<std::vector<unsigned char>> drawn;
        int width = 0, height = 0;
        for (const char* effect : {"camera", "face_attached"}) {
            const fs::path input = at(std::string(backend) + "/" + effect + "/astronaut.png");
            fs::create_directories(input.parent_path());
            fs::copy_file(source, input);
            const auto result = run_effect(effect, {"-p", input.string(), "--render-backend", backend});
            ASSERT_EQ(result.exit_code, 0) << result.out;
            int channels = 0;
            stbi_uc* pixels = stbi_load(
                (input.parent_path() / "astronaut_processed.png").c_str(), &width, &height, &channels, 3);
            ASSERT_NE(pixels, nullptr) << effect;
            drawn.emplace_back(pixels, pixels + static_cast<std::size_t>(width) * height * 3);
            stbi_image_free(pixels);
        }
        const auto difference = difference_at_her_face(drawn[0], drawn[1], width, height);
        std::cout << backend << ": mean difference inside her face box " << difference.inside << ", away from it "
                  << difference.outside << "\n";
        EXPECT_GT(difference.inside, 20.0) << "the face mesh is drawn over her face";
        EXPECT_LT(difference.outside, 2.0) << "the picture away from her face is unchanged";
    }
}

// A picture processed again comes out the same, however long each of its
// recognizer passes took: the older woman mirrored, three times through the
// lips effect, whose ring follows her tracked landmarks.
TEST_F(offline_program, a_picture_processed_again_comes_out_the_same)
{
    const fs::path source = fs::path(ZYK_DEPS_DIR) / "images" / "grace_hopper.jpg";
    for (const char* model : {"flow/ssd_uint8.tflite", "flow/landmarks_224.tflite", "flow/lips_segmentation.tflite",
             "MoMoFTK/head.verts"}) {
        if (!fs::exists(fs::path(ZYK_DEPS_DIR) / model) || !fs::exists(source)) {
            GTEST_SKIP() << "the adapted models or the test pictures are missing (scripts/setup.sh and a build)";
        }
    }
    const fs::path mirrored = at("mirrored.png");
    const std::string flop
        = "convert " + shell_quoted({source.string()}) + " -flop " + shell_quoted({mirrored.string()});
    ASSERT_EQ(std::system(flop.c_str()), 0) << flop;
    const auto load = [](const fs::path& path) {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
        std::vector<unsigned char> bytes;
        if (pixels != nullptr)
            bytes.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 3);
        stbi_image_free(pixels);
        return bytes;
    };
    const auto differing = [](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
        std::size_t count = 0;
        for (std::size_t i = 0; i + 2 < std::min(a.size(), b.size()); i += 3)
            count += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] ? 1 : 0;
        return count;
    };
    const auto input = load(mirrored);
    std::vector<std::vector<unsigned char>> drawn;
    for (int run = 0; run < 3; ++run) {
        const fs::path results = at("run" + std::to_string(run));
        const auto result = run_effect("lips_colour", {"-p", mirrored.string(), "--result-dir", results.string()});
        ASSERT_EQ(result.exit_code, 0) << result.out;
        drawn.push_back(load(results / "mirrored_processed.png"));
        ASSERT_EQ(drawn.back().size(), input.size()) << "run " << run;
    }
    EXPECT_GT(differing(drawn[0], input), 0U) << "the effect draws on her";
    EXPECT_EQ(differing(drawn[1], drawn[0]), 0U) << "pixels the second run drew otherwise";
    EXPECT_EQ(differing(drawn[2], drawn[0]), 0U) << "pixels the third run drew otherwise";
}

// The astronaut stored as phones store photos: turned or mirrored, with the
// EXIF orientation that shows it upright. Upright she is landscape (512 x
// 400); orientations 5 to 8 are stored portrait. Each comes out upright
// through the camera effect, and the face effect finds her face in each.
TEST_F(offline_program, photos_stored_turned_or_mirrored_come_out_upright_with_their_face_found)
{
    const fs::path source = fs::path(ZYK_DEPS_DIR) / "images" / "astronaut.png";
    for (const char* model : {"flow/ssd_uint8.tflite", "flow/landmarks_224.tflite", "MoMoFTK/head.verts"}) {
        if (!fs::exists(fs::path(ZYK_DEPS_DIR) / model) || !fs::exists(source)) {
            GTEST_SKIP() << "the adapted models or the test pictures are missing (scripts/setup.sh and a build)";
        }
    }
    const fs::path upright = at("upright.png");
    const std::string crop = "convert " + shell_quoted({source.string()}) + " -crop 512x400+0+0 +repage "
        + shell_quoted({upright.string()});
    ASSERT_EQ(std::system(crop.c_str()), 0) << crop;
    // How each orientation is stored: the inverse of what the tag asks.
    const std::vector<std::pair<int, std::string>> stored = {{1, ""}, {2, "-flop"}, {3, "-rotate 180"},
        {4, "-flip"}, {5, "-transpose"}, {6, "-rotate -90"}, {7, "-transverse"}, {8, "-rotate 90"}};
    fs::create_directories(at("photos"));
    for (const auto& [o, operation] : stored) {
        const fs::path plain = at("stored.jpg");
        const std::string make = "convert " + shell_quoted({upright.string()}) + " " + operation + " -quality 95 "
            + shell_quoted({plain.string()});
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        std::ifstream in(plain, std::ios::binary);
        const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(at("photos/o" + std::to_string(o) + ".jpg"), std::ios::binary) << with_exif_orientation(jpeg, o);
    }

    for (const char* effect : {"camera", "face_attached"}) {
        const auto result = run_effect(effect, {"-p", at("photos").string(), "--result-dir", at(effect).string()});
        ASSERT_EQ(result.exit_code, 0) << result.out;
    }

    const auto load = [](const fs::path& path) {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
        std::vector<unsigned char> bytes;
        if (pixels != nullptr && width == 512 && height == 400)
            bytes.assign(pixels, pixels + 512 * 400 * 3);
        stbi_image_free(pixels);
        return bytes;
    };
    const auto reference = load(upright);
    ASSERT_FALSE(reference.empty());
    for (const auto& [o, operation] : stored) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const std::string name = "o" + std::to_string(o) + "_processed.jpg";
        const auto shown = load(at("camera/" + name));
        const auto drawn = load(at("face_attached/" + name));
        ASSERT_FALSE(shown.empty()) << "upright, 512 x 400";
        ASSERT_FALSE(drawn.empty()) << "upright, 512 x 400";
        double upright_difference = 0.0;
        for (std::size_t i = 0; i < shown.size(); ++i)
            upright_difference += std::abs(static_cast<int>(shown[i]) - static_cast<int>(reference[i]));
        const auto difference = difference_at_her_face(shown, drawn, 512, 400);
        EXPECT_LT(upright_difference / (512.0 * 400.0 * 3.0), 6.0) << "the camera effect shows her upright";
        EXPECT_GT(difference.inside, 20.0) << "the face mesh is drawn over her face";
        EXPECT_LT(difference.outside, 3.0) << "the picture away from her face is unchanged";
    }
}

// The id of a process that has ended.
// A second of a grey 64x48 picture, written by our own encoder (no media
// tool needed).
void write_grey_clip(const fs::path& path)
{
    zyk::viewer::video_encoder encoder;
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(encoder.open(path.string(), "mpeg4", 64, 48, 0.0, 30, 0));
    std::vector<std::uint8_t> rgba(64 * 48 * 4, 128);
    for (int k = 0; k < 30; ++k)
        ASSERT_TRUE(encoder.encode_frame(k, rgba.data(), 4, 0));
    encoder.finish();
}

pid_t ended_process()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A pass held long after the old limit of 10 s is waited for and the
// picture is written; a pass that fails is reported at once, naming why;
// SIGTERM while a pass is held (which no signal can leave) ends the run
// within a second or two with 143, leaving no temporary file. The runs
// overlap: the held one waits while the others go.
TEST_F(offline_program, a_slow_pass_is_waited_for_a_failing_one_reported_and_a_signal_ends_a_held_run)
{
    write_picture("slow/photo.jpg", 64, 48);
    write_picture("failing/photo.jpg", 64, 48);
    write_grey_clip(at("stopped/clip.mp4"));
    const fs::path release = at("slow/release");
    auto slow = start_effect("camera", {"-p", at("slow/photo.jpg").string()},
        staged({"ZYK_TEST_HOLD_PASS=1:" + release.string()}));
    ASSERT_TRUE(zyk::testing::wait_until(
        [&] { return fs::exists(release.string() + ".held"); }, std::chrono::seconds(120)));
    const auto held_since = std::chrono::steady_clock::now();

    // The clip's second frame is held (passes 1 to 3 are the first frame's):
    // the first frame is being written.
    const fs::path never = at("stopped/never");
    auto stopped = start_effect("camera", {"-p", at("stopped/clip.mp4").string()},
        staged({"ZYK_TEST_HOLD_PASS=4:" + never.string()}));
    ASSERT_TRUE(zyk::testing::wait_until(
        [&] { return fs::exists(never.string() + ".held"); }, std::chrono::seconds(120)));
    EXPECT_THAT(partial_files(at("stopped")), Not(ElementsAre())) << "the first frame is being written";
    const auto interrupted = stopped->signal_and_wait(SIGTERM, std::chrono::seconds(20));
    ASSERT_TRUE(interrupted.has_value()) << "SIGTERM did not end the viewer";
    EXPECT_EQ(interrupted->exit_code, 143) << interrupted->out;
    EXPECT_THAT(interrupted->out,
        HasSubstr("error: \"Offline processing\" interrupted by SIGTERM: the unfinished results were removed\n"));
    EXPECT_THAT(partial_files(at("stopped")), ElementsAre());
    EXPECT_FALSE(fs::exists(at("stopped/clip.mp4_processed.mp4")));

    const auto failing = run_effect("camera", {"-p", at("failing/photo.jpg").string()},
        staged({"ZYK_TEST_FAIL_PASSES=the network file is broken"}));
    EXPECT_EQ(failing.exit_code, 1) << failing.out;
    EXPECT_THAT(failing.out,
        HasSubstr("The recognizer gave no processed frame: processing it failed: the network file is broken\n"));
    EXPECT_FALSE(fs::exists(at("failing/photo_processed.jpg")));

    // Released 15 s after it was held: longer than the old limit.
    std::this_thread::sleep_until(held_since + std::chrono::seconds(15));
    std::ofstream(release) << "go\n";
    const auto completed = slow->wait(std::chrono::seconds(300));
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(completed->exit_code, 0) << completed->out;
    EXPECT_TRUE(fs::exists(at("slow/photo_processed.jpg"))) << completed->out;
}

// An effect stopped in the middle of a folder (a run of its script, in a
// frame of the video, never comes back: the staged copy holds it where it
// never looks at the clock) ends the run at once with 1: the picture before
// it keeps its result, the video's unfinished results are removed, and the
// run names the video it stopped at and the picture it did not process.
// (The picture takes at most 10 recognition passes, each frame of the video
// at least one: pass 20 is one of the video's.)
TEST_F(offline_program, a_folder_whose_effect_is_stopped_ends_at_once_naming_every_input_left)
{
    const fs::path effect =
        scripted_effect("stalling", "let frames = 0;\nzyk.eventListener.on('onUpdate', function () { frames += 1; });\n");
    write_picture("in/a.png", 32, 32);
    write_grey_clip(at("in/m.mp4"));
    write_picture("in/z.jpg", 32, 32);

    const auto result = run_effect(effect.string(), {"-p", at("in").string(), "--result-dir", at("out").string()},
        staged({"ZYK_TEST_STALL_SCRIPT_AFTER_PASS=20"}));
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_THAT(result.out, HasSubstr("error: \"Offline processing\" stopped at " + at("in/m.mp4").string()
                                + ": the effect could not be used\n"));
    EXPECT_THAT(result.out, HasSubstr("error: \"Offline processing\" did not process " + at("in/z.jpg").string()
                                + ": the effect could not be used\n"));
    EXPECT_THAT(result.out, HasSubstr("error: \"Load effect\" failed: the effect " + effect.string()
                                + " could not be used: The effect stalling was stopped: a run of its script did not "
                                  "come back"));
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(at("out")))
        written.push_back(entry.path().filename().string());
    EXPECT_THAT(written, ElementsAre("a_processed.png")) << result.out;
    EXPECT_THAT(partial_files(folder.path()), ElementsAre());
}

// A run of the effect's script held for ever in a native call, at the
// effect's load or in the picture's frame, ends -p by itself within the
// limit, the margin and a grace, whether the call waits without using the
// processor (as one does that opens a file which never opens) or wakes
// every millisecond (a retry or timed-poll loop, which uses a little of it):
// the staged copy holds it so. The effect is reported stopped and the
// viewer ends with 1, leaving no result.
TEST_F(offline_program, a_native_call_held_for_ever_ends_the_run_by_itself)
{
    const fs::path effect =
        scripted_effect("holding", "zyk.eventListener.on('onUpdate', function () { zyk.scene.setName('updated'); });\n");
    write_picture("held/photo.jpg", 64, 48);
    for (const char* held : {"ZYK_TEST_HOLD_SCRIPT_AFTER_PASS", "ZYK_TEST_NAP_SCRIPT_AFTER_PASS"}) {
        for (const auto& [where, after_pass] : {std::pair{"at the load", "0"}, std::pair{"in the frame", "1"}}) {
            SCOPED_TRACE(std::string(held) + " " + where);
            const auto started = std::chrono::steady_clock::now();
            const auto result = run_effect(effect.string(), {"-p", at("held/photo.jpg").string()},
                staged({std::string(held) + "=" + after_pass}));
            std::cout << held << " " << where << ": the viewer ended after "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
            EXPECT_EQ(result.exit_code, 1) << result.out;
            EXPECT_THAT(result.out, HasSubstr("The effect holding was stopped: a run of its script did not come back"));
            EXPECT_FALSE(fs::exists(at("held/photo_processed.jpg")));
            EXPECT_THAT(partial_files(at("held")), ElementsAre());
        }
    }
}

// A folder as killed runs and odd files leave it: hidden files (a live
// run's temporary result among them, held by that run whatever number its
// name bears), a FIFO, a socket, stale temporary results of processes that
// ended (beside the inputs and in the result folder), and a picture with a
// JSON file beside it that is no face mock. Only the real pictures give
// results, each odd entry has its line, the stale files are gone and the
// live one stays.
TEST_F(offline_program, odd_entries_of_a_folder_are_passed_over_and_stale_temporary_results_removed)
{
    write_picture("d/a.jpg", 32, 32);
    write_picture("d/b.png", 32, 32);
    write_picture("d/holiday.jpg", 32, 32);
    folder.write("d/holiday.json", "{\"title\": \"x\"}");
    ASSERT_EQ(::mkfifo(at("d/f.jpg").c_str(), 0600), 0);
    const int unix_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, at("d/s.png").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(unix_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string stale = ".x.partial-" + std::to_string(ended_process()) + ".png";
    const std::string stale_result = ".a_processed.partial-" + std::to_string(ended_process()) + ".jpg";
    const std::string live = ".y.partial-" + std::to_string(ended_process()) + ".png";
    folder.write("d/" + stale, "half a picture");
    folder.write("d_processed/" + stale_result, "half a picture");
    const zyk::viewer::testing::held_file live_file(at("d/" + live));
    ASSERT_TRUE(live_file.held());

    const auto result = run({"-p", at("d").string()});
    ::close(unix_socket);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(at("d_processed")))
        written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_THAT(written, ElementsAre("a_processed.jpg", "b_processed.png", "holiday_processed.jpg"));
    for (const std::string& line : {"Skipped " + at("d/f.jpg").string() + ": a FIFO is not processed\n",
             "Skipped " + at("d/s.png").string() + ": a socket is not processed\n",
             "Skipped " + at("d/" + live).string() + ": a hidden file is not processed\n",
             "Skipped " + at("d/holiday.json").string() + ": not a face mock: ",
             "Removed " + at("d/" + stale).string() + ": an unfinished result of a run that ended (process ",
             "Removed " + at("d_processed/" + stale_result).string() + ": an unfinished result of a run that ended"}) {
        EXPECT_THAT(result.out, HasSubstr(line));
    }
    EXPECT_FALSE(fs::exists(at("d/" + stale)));
    EXPECT_TRUE(fs::exists(at("d/" + live)));
}

// Names with a newline (and a tab) in them: every line about them shows the
// name escaped and stays one line, for a picture written, a file passed over
// and a picture that cannot be read.
TEST_F(offline_program, a_name_with_a_newline_is_shown_on_one_line)
{
    write_picture("nl/a\nb.jpg", 32, 32);
    folder.write("nl/notes\n.txt", "text");
    folder.write("nl/broken\tone\r\n.png", "not a picture");
    const auto result = run({"-p", at("nl").string()});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_TRUE(fs::exists(at("nl_processed/a\nb_processed.jpg")));
    const std::string shown = at("nl").string() + "/";
    for (const std::string& line :
        {"process_image: image name: " + at("nl_processed").string() + "/a\\nb_processed.jpg\n",
            "Skipped " + shown + "notes\\n.txt: neither a picture nor a video\n",
            "process_image: image name: " + at("nl_processed").string() + "/broken\\tone\\r\\n_processed.png\n",
            "Cannot decode the picture " + shown + "broken\\tone\\r\\n.png: "}) {
        EXPECT_THAT(result.out, HasSubstr(line));
    }
    for (const char* cut : {"\nb_processed", "\nb.jpg", "\n.txt", "\n.png", "\n_processed"})
        EXPECT_THAT(result.out, Not(HasSubstr(cut))) << "a line begun inside a name";
}

// Two runs into one result folder, the second in a process namespace of its
// own (as in a container sharing the folder), where the first run's number
// names no process: the first run's temporary results are held, so the
// second's clean-up leaves them be and the first run completes. A file no
// run holds goes, although its name bears a number that a live process has.
TEST_F(offline_program, a_live_runs_temporary_results_survive_a_run_in_another_process_namespace)
{
    if (!process_namespaces_available())
        GTEST_SKIP() << "no process namespace can be made here (needs root or the right to make namespaces)";
    write_grey_clip(at("in/clip.mp4"));
    write_picture("in/photo.jpg", 64, 48);
    const fs::path release = at("release");
    auto first = start_effect("camera", {"-p", at("in/clip.mp4").string(), "--result-dir", at("R").string()},
        staged({"ZYK_TEST_HOLD_PASS=1:" + release.string()}));
    ASSERT_TRUE(zyk::testing::wait_until(
        [&] { return fs::exists(release.string() + ".held"); }, std::chrono::seconds(120)));
    const auto held = partial_files(at("R"));
    ASSERT_FALSE(held.empty()) << "the first run's results are under way";
    const std::string unheld = ".old.partial-" + std::to_string(::getpid()) + ".jpg";
    folder.write("R/" + unheld, "half a picture");

    run_options elsewhere;
    elsewhere.own_process_namespace = true;
    const auto second
        = run_effect("camera", {"-p", at("in/photo.jpg").string(), "--result-dir", at("R").string()}, elsewhere);
    EXPECT_EQ(second.exit_code, 0) << second.out;
    EXPECT_THAT(second.out,
        HasSubstr("Removed " + at("R/" + unheld).string() + ": an unfinished result of a run that ended"));
    EXPECT_THAT(partial_files(at("R")), ::testing::UnorderedElementsAreArray(held));

    std::ofstream(release) << "go\n";
    const auto completed = first->wait(std::chrono::seconds(300));
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(completed->exit_code, 0) << completed->out;
    EXPECT_TRUE(fs::exists(at("R/clip.mp4_processed.mp4"))) << completed->out;
    EXPECT_TRUE(fs::exists(at("R/photo_processed.jpg")));
    EXPECT_THAT(partial_files(at("R")), ElementsAre());
}

// What cannot be processed fails with a line that says why, and writes
// nothing: a result folder that is a link to nowhere, and an effect that
// fails when it is activated with the first picture.
TEST_F(offline_program, a_dangling_result_link_and_a_failing_effect_fail_naming_why)
{
    write_picture("photo.jpg", 32, 32);
    fs::create_directory_symlink(at("missing"), at("results"));
    // It loads (it has a scene), and fails when it is activated.
    folder.write("broken/config.json", "{\"scene\": 5}");

    auto result = run({"-p", at("photo.jpg").string(), "--result-dir", at("results").string()});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_THAT(result.out, HasSubstr("cannot make the result folder " + at("results").string() + ": it is a link to "
                                + at("missing").string() + ", which does not exist\n"));
    EXPECT_FALSE(fs::exists(at("missing")));

    result = run_effect(at("broken").string(), {"-p", at("photo.jpg").string()});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_THAT(result.out, HasSubstr("error: \"Offline processing\" failed: " + at("photo_processed.jpg").string()
                                + " was not written: the effect could not be used\n"));
    EXPECT_THAT(result.out, HasSubstr("error: \"Load effect\" failed: the effect " + at("broken").string()));
    EXPECT_FALSE(fs::exists(at("photo_processed.jpg")));
    EXPECT_THAT(partial_files(folder.path()), ElementsAre());
}

} // namespace
