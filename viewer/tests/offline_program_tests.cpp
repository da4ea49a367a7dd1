// zyk_viewer -p run as a program with the real effect player and the
// repository's camera effect: pictures, folders, unknown files and a video
// with its sounds and merge command, through a stub media tool.

#include "video_encoder.hpp"
#include "video_processing.hpp"

#include <zyk/testing/temp_folder.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::viewer::shell_quoted;
using ::testing::HasSubstr;
using ::testing::Not;

struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class offline_program : public ::testing::Test {
protected:
    offline_program()
    {
        const fs::path stub = folder.write("bin/" + zyk::viewer::merge_tool_name,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$STUB_LOG\"\necho '<end>' >> \"$STUB_LOG\"\n");
        fs::permissions(stub, fs::perms::owner_all);
    }

    // The viewer with the camera effect, bounded in time, the stub first on
    // PATH unless the real media tool is asked for.
    run_result run(std::vector<std::string> args, bool real_media_tool = false) const
    {
        return run_effect("camera", std::move(args), real_media_tool);
    }

    // The viewer with an effect of the repository's test effects.
    run_result run_effect(const std::string& effect, std::vector<std::string> args, bool real_media_tool = false) const
    {
        args.insert(args.begin(), {"-e", std::string(ZYK_EFFECTS_DIR) + "/" + effect});
        args.insert(args.begin(), ZYK_VIEWER_BINARY);
        const std::string env = "PATH=" + (real_media_tool ? "" : (folder.path() / "bin").string() + ":")
            + std::getenv("PATH");
        const std::string command = "timeout -k 5 300 env ALSOFT_DRIVERS=null OPENCV_LOG_LEVEL=ERROR ASAN_OPTIONS=detect_leaks=0 "
            + shell_quoted({env, "STUB_LOG=" + at("stub.log").string()}) + " " + shell_quoted(args) + " 2>"
            + shell_quoted({at("stderr.txt").string()});
        run_result result;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            result.out.append(buffer, n);
        const int status = ::pclose(pipe);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream err(at("stderr.txt"));
        result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
        return result;
    }

    [[nodiscard]] fs::path at(const std::string& relative) const { return folder.path() / relative; }

    void write_picture(const std::string& relative, int width, int height) const
    {
        std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = 200;
            rgb[i + 1] = 60;
            rgb[i + 2] = 30;
        }
        fs::create_directories(at(relative).parent_path());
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
    auto result = run({"-p", at("shots").string(), "--result-dir", at("X").string(), "--result-name", "R"});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(fs::exists(at("X/R.jpg")));
    EXPECT_TRUE(fs::exists(at("X/R_2.jpg")));

    std::ofstream(at("notes.txt")) << "text";
    result = run({"-p", at("notes.txt").string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.out, HasSubstr("error: \"Process file\" : unknown file type\n"));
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
    // The clip has no sound: the effect sounds alone are mixed.
    EXPECT_THAT(text, HasSubstr("amix=inputs=1:duration=shortest\n" + at("clip.mp4_processed_with_sounds.mp4").string()));
    EXPECT_THAT(text, HasSubstr(at("clip.mp4_processed.gif").string()));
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
    struct box {
        int x, y, w, h;
    };
    const box face{172, 73, 98, 98};
    const int margin = 100;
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
        double inside = 0.0, outside = 0.0;
        int inside_n = 0, outside_n = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
                double d = 0.0;
                for (std::size_t c = 0; c < 3; ++c) {
                    d += std::abs(static_cast<int>(drawn[0][i + c]) - static_cast<int>(drawn[1][i + c]));
                }
                if (x >= face.x && x < face.x + face.w && y >= face.y && y < face.y + face.h) {
                    inside += d;
                    ++inside_n;
                } else if (x < face.x - margin || x >= face.x + face.w + margin || y < face.y - margin
                    || y >= face.y + face.h + margin) {
                    outside += d;
                    ++outside_n;
                }
            }
        }
        std::cout << backend << ": mean difference inside her face box " << inside / inside_n << ", away from it "
                  << outside / outside_n << "\n";
        EXPECT_GT(inside / inside_n, 20.0) << "the face mesh is drawn over her face";
        EXPECT_LT(outside / outside_n, 2.0) << "the picture away from her face is unchanged";
    }
}

} // namespace
