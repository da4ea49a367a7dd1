#include "offline_test_kit.hpp"
#include "video_encoder.hpp"
#include "video_processing.hpp"

#include <zyk/effect_player/utility.hpp>
#include <zyk/testing/sized_media.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace zyk::viewer;
using zyk::testing::file_size_limit;
using zyk::viewer::testing::offline_test;
using zyk::viewer::testing::partial_files;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A clip of `frames` frames (colour changing with the frame number) written
// by our own encoder.
void make_clip(const fs::path& path, int frames, int frame_rate, int width = 64, int height = 48)
{
    fs::create_directories(path.parent_path());
    video_encoder encoder;
    ASSERT_TRUE(encoder.open(path.string(), "mpeg4", width, height, 0.0, frame_rate, 0));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int k = 0; k < frames; ++k) {
        for (std::size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<std::uint8_t>(k * 20 + i % 4 * 50);
        ASSERT_TRUE(encoder.encode_frame(k, rgba.data(), 4, 0));
    }
    encoder.finish();
}

int count_frames(const fs::path& path)
{
    zyk::video_texture_impl decoder(path.string());
    decoder.play(0.0, 1000000.0, false);
    int frames = 0;
    while (decoder.is_playing()) {
        const auto advance = decoder.decode_frame_at(-1);
        if (decoder.is_playing() && (frames == 0 || advance > 0))
            ++frames;
    }
    return frames;
}

// The frames FFmpeg's own probe counts in a file's video stream; -1 when it
// cannot read it.
int probed_frames(const fs::path& path)
{
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 "
        + shell_quoted({path.string()});
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    return ::pclose(pipe) == 0 && read ? std::atoi(line) : -1;
}

// Every argument vector the stub media tool was started with.
using recorded_runs = std::vector<std::vector<std::string>>;

class video_test : public offline_test {
protected:
    video_test()
    {
        // The stub writes each argument on a line and a separator after each
        // run, and chatters as the real tool does; it fails, saying so, when
        // its arguments hold $STUB_FAIL, and otherwise writes its output file
        // (the last argument), which it names when it fails.
        const std::string script = "#!/bin/sh\n"
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$STUB_LOG\"\n"
                                   "echo '<end>' >> \"$STUB_LOG\"\n"
                                   "echo 'stub banner'; echo 'stub stream list' >&2\n"
                                   "for last; do :; done\n"
                                   "if [ -n \"$STUB_FAIL\" ]; then case \"$*\" in *\"$STUB_FAIL\"*)\n"
                                   "  echo \"stub refused $STUB_FAIL\" >&2; printf 'stub wrote no %s\\n' \"$last\" >&2;"
                                   " exit 1;; esac; fi\n"
                                   "printf stub > \"$last\"\n"
                                   "exit 0\n";
        const fs::path stub = folder.write("bin/" + merge_tool_name, script);
        fs::permissions(stub, fs::perms::owner_all);
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (stub.parent_path().string() + ":" + old_path).c_str(), 1);
        setenv("STUB_LOG", at("stub.log").c_str(), 1);
        unsetenv("STUB_FAIL");
    }
    ~video_test() override
    {
        setenv("PATH", old_path.c_str(), 1);
        unsetenv("STUB_FAIL");
    }

    [[nodiscard]] recorded_runs runs() const
    {
        recorded_runs result(1);
        std::ifstream log(at("stub.log"));
        for (std::string line; std::getline(log, line);) {
            if (line == "<end>")
                result.emplace_back();
            else
                result.back().push_back(line);
        }
        result.pop_back();
        return result;
    }

    std::string old_path;
};

TEST(video_outputs, names_follow_the_input_or_the_result_name)
{
    const auto plain = video_outputs("/v/clip.mp4", "", "");
    EXPECT_EQ(plain.processed_video, "/v/clip.mp4_processed.mp4");
    EXPECT_EQ(plain.effect_sounds, "/v/clip.mp4_effect_sounds.wav");
    EXPECT_EQ(plain.merged_video, "/v/clip.mp4_processed_with_sounds.mp4");
    EXPECT_EQ(plain.gif, "/v/clip.mp4_processed.gif");
    const auto named = video_outputs("/v/clip.mp4", "/out", "out");
    EXPECT_EQ(named.processed_video, "/out/out.mp4");
    EXPECT_EQ(named.effect_sounds, "/out/out.wav");
    EXPECT_EQ(named.merged_video, "/out/out_sounds.mp4");
    EXPECT_EQ(named.gif, "/out/out.gif");

    EXPECT_EQ(gif_limit_seconds("a.mp4"), 15);
    EXPECT_EQ(gif_limit_seconds("a.MOV"), 15);
    EXPECT_EQ(gif_limit_seconds("a.GIF"), 10000);
}

TEST(shell_quoted, plain_words_stay_and_others_are_single_quoted)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-filter_complex", "-filter_complex"},
        {"amix=inputs=3:duration=shortest", "amix=inputs=3:duration=shortest"},
        {"/v/clip.mp4", "/v/clip.mp4"},
        {"my clip.mp4", "'my clip.mp4'"},
        {"$(touch x).mp4", "'$(touch x).mp4'"},
        {"`id`.mp4", "'`id`.mp4'"},
        {"it's.mp4", "'it'\\''s.mp4'"},
        {"\"q\".mp4", "'\"q\".mp4'"},
        {"", "''"},
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(shell_quoted({argument}), quoted) << argument;
}

TEST_F(video_test, a_shell_reads_the_printed_line_back_into_the_same_arguments)
{
    const std::vector<std::string> arguments = {"a b", "$(touch pwned)", "`touch pwned`", "it's", "\"x\"", "",
        "back\\slash", "new\nline", "*", "~", "a;b|c&d>e"};
    const std::string line = "printf '%s<\\n' " + shell_quoted(arguments) + " > " + shell_quoted({at("out").string()});
    ASSERT_EQ(run_program({"sh", "-c", line}), 0);
    std::ifstream in(at("out"));
    std::stringstream text;
    text << in.rdbuf();
    std::string expected;
    for (const auto& argument : arguments)
        expected += argument + "<\n";
    EXPECT_EQ(text.str(), expected);
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(video_test, programs_start_without_a_shell)
{
    const std::vector<std::string> command = {merge_tool_name, "$(touch " + at("pwned").string() + ")",
        "`touch " + at("pwned2").string() + "`", at("it's \"quoted\"").string()};
    EXPECT_EQ(run_program(command), 0);
    EXPECT_THAT(runs(), ElementsAre(std::vector<std::string>(command.begin() + 1, command.end())));
    EXPECT_FALSE(fs::exists(at("pwned")));
    EXPECT_FALSE(fs::exists(at("pwned2")));

    setenv("STUB_FAIL", "quoted", 1);
    EXPECT_EQ(run_program(command), 1);
    EXPECT_EQ(run_program({"zyk-no-such-program"}), -1);
}

TEST_F(video_test, a_clip_gives_video_sounds_merge_and_gif)
{
    make_clip(at("v/clip.mp4"), 10, 30);
    bool ok = false;
    const auto out = printed([&] { ok = process_video(processor, at("v/clip.mp4"), at("v"), 15, false); });
    ASSERT_TRUE(ok) << out;
    const auto names = video_outputs(at("v/clip.mp4"), at("v"), "");

    EXPECT_EQ(count_frames(names.processed_video), 10);
    // The sounds last as long as the frames advanced: 9 steps of 1/30 s.
    // Each result is written under its temporary name and renamed into
    // place when complete.
    ASSERT_EQ(player.audio_writes.size(), 1u);
    EXPECT_EQ(player.audio_writes[0].first, partial_path(names.effect_sounds).string());
    EXPECT_TRUE(fs::exists(names.effect_sounds));
    EXPECT_NEAR(static_cast<double>(player.audio_writes[0].second), 300.0, 1.0);
    ASSERT_EQ(player.draw_times.size(), 10u);
    EXPECT_EQ(player.draw_times.front(), 0u);
    EXPECT_EQ(static_cast<std::int64_t>(player.draw_times.back() / 1000000), player.audio_writes[0].second);
    // Each frame carries its video time, the one it is drawn at.
    ASSERT_EQ(player.frames.size(), 10u);
    for (std::size_t k = 0; k < player.frames.size(); ++k) {
        EXPECT_EQ(player.frames[k].video_time_ns, std::optional<std::uint64_t>(player.draw_times[k])) << k;
    }

    ASSERT_EQ(player.starts.size(), 1u);
    EXPECT_EQ(player.starts[0].width, 64);
    EXPECT_EQ(player.starts[0].height, 48);
    EXPECT_EQ(player.starts[0].orientation, zyk::camera_orientation::deg_0);
    EXPECT_TRUE(player.starts[0].manage_media);
    EXPECT_TRUE(player.starts[0].recognizer_video_mode);
    EXPECT_FALSE(player.frames[0].passes.has_value()); // the player's default passes
    EXPECT_THAT(player.stops, ElementsAre(true));

    // The clip has no sound: the effect sounds alone are mixed. The tool
    // writes under the temporary names too.
    auto written_by_tool = names;
    written_by_tool.merged_video = partial_path(names.merged_video);
    written_by_tool.gif = partial_path(names.gif);
    const auto merge = merge_command(written_by_tool, at("v/clip.mp4"), 1);
    const auto gif = gif_command(written_by_tool);
    EXPECT_THAT(runs(), ElementsAre(std::vector<std::string>(merge.begin() + 1, merge.end()),
                            std::vector<std::string>(gif.begin() + 1, gif.end())));
    EXPECT_EQ(merge, (std::vector<std::string>{"ffmpeg", "-nostdin", "-y", "-i", names.processed_video.string(),
                         "-i", names.effect_sounds.string(), "-i", at("v/clip.mp4").string(), "-shortest", "-c:v",
                         "copy", "-c:a", "aac", "-map", "0:v:0", "-filter_complex",
                         "amix=inputs=1:duration=shortest", partial_path(names.merged_video).string()}));
    EXPECT_THAT(names_in("v"), ElementsAre("clip.mp4", "clip.mp4_effect_sounds.wav", "clip.mp4_processed.gif",
                                   "clip.mp4_processed.mp4", "clip.mp4_processed_with_sounds.mp4"));
    EXPECT_THAT(out, HasSubstr("image name: clip.mp4\n"));
    EXPECT_THAT(out, HasSubstr("process_video: total frames: 11\n")); // the end of the file counts too
    // The commands are shown as a user runs them: writing the results.
    EXPECT_THAT(out, HasSubstr("Run this command to merge video and audio: \" "
                         + shell_quoted(merge_command(names, at("v/clip.mp4"), 1)) + " \" \n"));
    EXPECT_THAT(out, HasSubstr("Run this command to make gif: \" " + shell_quoted(gif_command(names)) + " \" \n"));
    EXPECT_THAT(out, Not(HasSubstr(".partial-"))) << "every line names the results";
    // The tool's own chatter is not shown when it succeeds.
    EXPECT_THAT(out, Not(HasSubstr("stub")));
}

// A sound file that cannot be written is named as the result, not by the
// temporary name it was written under.
TEST_F(video_test, a_sound_file_that_cannot_be_written_is_named_as_the_result)
{
    make_clip(at("v/clip.mp4"), 3, 30);
    const auto names = video_outputs(at("v/clip.mp4"), at("v"), "");
    // A folder where the sounds go: they cannot be written there.
    fs::create_directories(partial_path(names.effect_sounds));
    bool ok = true;
    const auto out = printed([&] { ok = process_video(processor, at("v/clip.mp4"), at("v"), 15, false); });
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr("error: \"Write effect audio\" call failed: cannot write " + names.effect_sounds.string()
                         + "\n"));
    EXPECT_THAT(out, Not(HasSubstr(".partial-")));
    EXPECT_FALSE(fs::exists(names.effect_sounds));
}

TEST_F(video_test, every_input_frame_gives_one_output_frame)
{
    struct clip_case {
        std::string name;
        std::string encoding; // ffmpeg's options after the test source
    };
    // Reordering codecs hold their last pictures back until the end of the
    // file; each length and rate must still come out whole.
    const std::vector<clip_case> cases = {
        {"h264_25fps_2s.mp4", "rate=25 -t 2 -c:v libx264 -bf 3"},
        {"h264_30fps_1s.mp4", "rate=30 -t 1 -c:v libx264"},
        {"h264_ntsc_1s.mov", "rate=30000/1001 -t 1.2 -c:v libx264 -bf 2"},
        {"mpeg4_24fps_3s.mp4", "rate=24 -t 3 -c:v mpeg4 -bf 2"},
        {"mpeg4_10fps_half.mp4", "rate=10 -t 0.5 -c:v mpeg4"},
    };
    for (const auto& c : cases) {
        const fs::path input = at(c.name);
        // The real media tool, not the stub first on PATH.
        const std::string make = shell_quoted({"env", "PATH=" + old_path}) + " ffmpeg -nostdin -y -v error -f lavfi "
            + "-i testsrc=size=96x64:" + c.encoding + " " + shell_quoted({input.string()});
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        const int frames = probed_frames(input);
        ASSERT_GT(frames, 0) << c.name;

        for (const auto stages : {video_stages::one_after_another, video_stages::overlapped}) {
            const std::string trace =
                c.name + (stages == video_stages::overlapped ? ", overlapped" : ", one after another");
            player.frames.clear();
            bool ok = false;
            const auto out = printed([&] { ok = process_video(processor, input, at(""), 15, false, stages); });
            EXPECT_TRUE(ok) << trace << out;
            EXPECT_EQ(static_cast<int>(player.frames.size()), frames) << trace;
            EXPECT_EQ(probed_frames(video_outputs(input, at(""), "").processed_video), frames) << trace;
        }
    }
}

TEST_F(video_test, the_merge_mixes_the_sound_there_is_and_shows_the_tools_words_only_when_it_fails)
{
    make_clip(at("silent.mp4"), 3, 30);
    // The real media tool, not the stub first on PATH.
    const std::string make = shell_quoted({"env", "PATH=" + old_path}) + " ffmpeg -nostdin -y -v error -f lavfi "
        + "-i testsrc=size=64x48:rate=30 -f lavfi -i sine=frequency=440 -t 0.2 -c:v mpeg4 -c:a aac "
        + shell_quoted({at("sound.mp4").string()});
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    EXPECT_EQ(merge_inputs(at("silent.mp4")), 1);
    EXPECT_EQ(merge_inputs(at("sound.mp4")), 2);
    EXPECT_EQ(merge_inputs(at("missing.mp4")), 1);

    struct merge_case {
        std::string input;
        std::string fail;
        std::vector<int> attempts; // the streams each merge attempt mixed
        bool ok;
    };
    const std::vector<merge_case> cases = {
        {"silent.mp4", "", {1}, true},
        {"sound.mp4", "", {2}, true},
        // A sound the tool cannot mix: the effect sounds alone.
        {"sound.mp4", "amix=inputs=2", {2, 1}, true},
        {"sound.mp4", "amix=inputs=", {2, 1}, false},
        {"silent.mp4", "amix=inputs=", {1}, false},
    };
    for (const auto& c : cases) {
        const std::string trace = c.input + " failing on '" + c.fail + "'";
        fs::remove(at("stub.log"));
        setenv("STUB_FAIL", c.fail.c_str(), 1);
        bool ok = !c.ok;
        const auto out = printed([&] { ok = process_video(processor, at(c.input), at(""), 15, false); });
        EXPECT_EQ(ok, c.ok) << trace;
        const auto recorded = runs();
        ASSERT_EQ(recorded.size(), c.attempts.size() + 1) << trace; // the GIF runs either way
        for (std::size_t k = 0; k < c.attempts.size(); ++k) {
            EXPECT_THAT(recorded[k],
                ::testing::Contains("amix=inputs=" + std::to_string(c.attempts[k]) + ":duration=shortest"))
                << trace;
        }
        if (c.ok) {
            EXPECT_THAT(out, Not(HasSubstr("stub"))) << trace;
            EXPECT_THAT(out, Not(HasSubstr("error:"))) << trace;
        } else {
            // What the tool said, then our line.
            EXPECT_THAT(out, HasSubstr("stub banner\nstub stream list\nstub refused amix=inputs=\nstub wrote no "
                                       + at(c.input + "_processed_with_sounds.mp4").string() + "\n"
                                       "error: \"Merge video and audio\" failed: ffmpeg did not succeed\n"))
                << trace;
        }
    }
}

// The tool's lines name a result whose name holds a newline, a return and
// an escape as the viewer's own lines do: escaped, under the result's name
// (not the temporary one the tool wrote), each of the tool's lines one line.
TEST_F(video_test, the_tools_lines_show_names_escaped_one_line_each)
{
    make_clip(at("clip.mp4"), 3, 30);
    processor.result_name = "new\nname\r\x1b";
    setenv("STUB_FAIL", "amix=inputs=", 1);
    bool ok = true;
    const auto out = printed([&] { ok = process_video(processor, at("clip.mp4"), at(""), 15, false); });
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr("stub refused amix=inputs=\nstub wrote no " + at("").string()
                                   + "new\\nname\\r\\x1b_sounds.mp4\nerror: \"Merge video and audio\" failed: "
                                     "ffmpeg did not succeed\n"));
    EXPECT_THAT(out, Not(HasSubstr("new\n")));
    EXPECT_THAT(out, Not(HasSubstr(".partial-")));
}

// What the tool may print of each argument: as given, or with the control
// bytes its log turns into "?"; a name inside a longer one is not cut out.
TEST(tool_output_shown, every_form_of_a_name_is_shown_escaped_under_the_result_name)
{
    const std::vector<std::string> command = {"ffmpeg", "-i", "/v/a\nb.mp4", "/v/.r\x01.partial-1", "/v/.r\x01.partial-12"};
    const std::vector<std::string> shown = {"ffmpeg", "-i", "/v/a\nb.mp4", "/v/r\x01.gif", "/v/r\x01.mp4"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Input #0, from '/v/a\nb.mp4':\n", "Input #0, from '/v/a\\nb.mp4':\n"},
        {"/v/.r\x01.partial-1: Invalid argument\n", "/v/r\\x01.gif: Invalid argument\n"},
        {"/v/.r?.partial-12: No space left\r\n", "/v/r\\x01.mp4: No space left\r\n"},
        {"-i ffmpeg plain words\n", "-i ffmpeg plain words\n"},
        {"", ""},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(tool_output_shown(output, command, shown), expected) << output;
}

TEST_F(video_test, a_missing_media_tool_is_reported_for_each_step)
{
    make_clip(at("clip.mp4"), 3, 30);
    setenv("PATH", "/nonexistent", 1);
    bool ok = true;
    const auto out = printed([&] { ok = process_video(processor, at("clip.mp4"), at(""), 15, false); });
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr("Run this command to merge video and audio: "));
    EXPECT_THAT(out, HasSubstr("error: \"Merge video and audio\" failed"));
    EXPECT_THAT(out, HasSubstr("Run this command to make gif: "));
    EXPECT_THAT(out, HasSubstr("error: \"Make gif\" failed"));
}

TEST_F(video_test, long_videos_get_no_gif_unless_they_are_gifs)
{
    make_clip(at("long.mp4"), 41, 2); // 20 s
    fs::copy_file(at("long.mp4"), at("long.gif"));
    for (const auto& [name, gifs] : {std::pair{"long.mp4", 0}, std::pair{"long.gif", 1}}) {
        fs::remove(at("stub.log"));
        printed([&, name = name] { (void)process_video(processor, at(name), at(""), gif_limit_seconds(name), false); });
        const auto recorded = runs();
        ASSERT_FALSE(recorded.empty()) << name;
        EXPECT_EQ(recorded.size(), 1u + static_cast<std::size_t>(gifs)) << name;
        EXPECT_THAT(recorded.front(), ::testing::Contains("-filter_complex")) << name;
    }
}

TEST_F(video_test, hostile_file_names_reach_the_tool_as_plain_arguments)
{
    const std::string name = "clip $(touch pwned) `touch pwned2` 'q\" ;x.mp4";
    make_clip(at(name), 3, 30);
    const auto out = printed([&] { EXPECT_TRUE(process_video(processor, at(name), at(""), 15, false)); });
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(at("pwned")));
    EXPECT_FALSE(fs::exists(at("pwned2")));
    const auto recorded = runs();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_THAT(recorded[0], ::testing::Contains(at(name).string()));
    EXPECT_THAT(recorded[1], ::testing::Contains(partial_path(at(name + "_processed.gif")).string()));
    EXPECT_TRUE(fs::exists(at(name + "_processed.gif")));
    EXPECT_GT(fs::file_size(at(name + "_processed.mp4")), 0u);
    EXPECT_THAT(out, HasSubstr(shell_quoted({at(name).string()})));
}

TEST_F(video_test, a_first_frame_failing_in_the_effect_writes_nothing)
{
    make_clip(at("clip.mp4"), 5, 30);
    player.fail_at = 1;
    player.failure = "no face model";
    bool ok = true;
    const auto out = printed([&] { ok = process_video(processor, at("clip.mp4"), at(""), 15, false); });
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr("error: \"Process video frame\" call failed: no face model\n"
                               "process_video: total frames: 1\n"));
    EXPECT_FALSE(fs::exists(at("clip.mp4_processed.mp4")));
    EXPECT_TRUE(player.audio_writes.empty());
    EXPECT_TRUE(runs().empty());
    EXPECT_THAT(player.stops, ElementsAre(true));
}

TEST_F(video_test, a_later_frame_failing_ends_the_run_there_whether_stages_overlap_or_not)
{
    using zyk::viewer::testing::offline_fake_player;
    make_clip(at("clip.mp4"), 8, 30);
    struct failure_case {
        const char* stage;
        int offline_fake_player::*fail_at;
        video_stages stages;
    };
    const std::vector<failure_case> cases = {
        {"recognition", &offline_fake_player::fail_at, video_stages::one_after_another},
        {"recognition", &offline_fake_player::fail_at, video_stages::overlapped},
        {"drawing", &offline_fake_player::draw_fail_at, video_stages::one_after_another},
        {"drawing", &offline_fake_player::draw_fail_at, video_stages::overlapped},
    };
    for (const auto& c : cases) {
        const std::string trace =
            std::string(c.stage) + (c.stages == video_stages::overlapped ? ", overlapped" : ", one after another");
        player.reset();
        player.*c.fail_at = 4;
        player.failure = "no face model";
        fs::remove(at("clip.mp4_processed.mp4"));
        bool ok = true;
        const auto out = printed([&] { ok = process_video(processor, at("clip.mp4"), at(""), 15, false, c.stages); });
        EXPECT_FALSE(ok) << trace;
        // As one run after another: the frames before it are written, the
        // count and the sounds end at it.
        EXPECT_THAT(out, HasSubstr("error: \"Process video frame\" call failed: no face model\n"
                                   "process_video: total frames: 4\n"))
            << trace;
        EXPECT_EQ(count_frames(at("clip.mp4_processed.mp4")), 3) << trace;
        ASSERT_EQ(player.audio_writes.size(), 1u) << trace;
        EXPECT_NEAR(static_cast<double>(player.audio_writes[0].second), 100.0, 1.0) << trace;
        EXPECT_THAT(player.stops, ElementsAre(true)) << trace;
    }
}

TEST_F(video_test, after_the_encoder_fails_to_open_no_later_step_runs)
{
    make_clip(at("clip.mp4"), 5, 30);
    bool ok = true;
    const auto out = printed([&] { ok = process_video(processor, at("clip.mp4"), at("no/such/folder"), 15, false); });
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr("error: \"Encode video\" failed"));
    EXPECT_EQ(player.frames.size(), 1u);
    EXPECT_TRUE(player.audio_writes.empty());
    EXPECT_TRUE(runs().empty());
    EXPECT_THAT(player.stops, ElementsAre(true));
}

TEST_F(video_test, start_failures_and_unreadable_files_are_reported)
{
    folder.write("broken.mp4", "not a video");
    bool ok = true;
    auto out = printed([&] { ok = process_video(processor, at("broken.mp4"), at(""), 15, false); });
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr("process_video: total frames: 0\n"));
    EXPECT_THAT(out, HasSubstr("error: \"Process video\" failed: no frame could be decoded"));
    EXPECT_TRUE(player.starts.empty());

    make_clip(at("clip.mp4"), 3, 30);
    player.start_failure = "\"Start video processing\" without active effect context attempt";
    out = printed([&] { ok = process_video(processor, at("clip.mp4"), at(""), 15, false); });
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr("error: \"Start video processing\" call failed: \"Start video processing\" without "
                               "active effect context attempt\n"));
    EXPECT_TRUE(player.frames.empty());
    EXPECT_THAT(player.stops, ElementsAre(true)); // the player is left in live mode again
    EXPECT_TRUE(runs().empty());
}

// A video whose pictures the encoder cannot write or the back end cannot
// draw is refused by its header, before any picture is decoded or the
// player is started: a GIF of a few bytes whose screen is 16000 x 16000 (a
// gigabyte a picture; MPEG-4 writes at most 8191 pixels a side), and one of
// 5000 x 5000 drawn on WebGPU (4096 a side).
TEST_F(video_test, pictures_the_encoder_or_the_back_end_cannot_take_are_refused_by_the_header)
{
    struct refused {
        std::uint16_t side;
        zyk::interfaces::render_backend_type back_end;
        std::string says;
    };
    for (const auto& r : std::vector<refused>{
             {16000, zyk::interfaces::render_backend_type::opengl,
                 "The video's pictures are 16000x16000 pixels, larger than the video encoder writes: at most 8191 "
                 "pixels a side"},
             {5000, zyk::interfaces::render_backend_type::wgpu,
                 "The picture is 5000x5000 pixels, larger than the WebGPU back end draws: at most 4096 pixels a side"},
         }) {
        SCOPED_TRACE(r.side);
        const std::string name = "screen" + std::to_string(r.side) + ".gif";
        folder.write(name, zyk::testing::gif_with_screen(r.side, r.side));
        zyk::set_render_backend_type(static_cast<std::int32_t>(r.back_end));
        bool ok = true;
        const auto out = printed([&] { ok = process_video(processor, at(name), at(""), 15, false); });
        zyk::set_render_backend_type(static_cast<std::int32_t>(zyk::interfaces::render_backend_type::opengl));
        EXPECT_FALSE(ok);
        EXPECT_THAT(out, HasSubstr("error: \"Process video\" failed: " + name + ": "));
        EXPECT_THAT(out, HasSubstr(r.says));
        EXPECT_TRUE(player.starts.empty());
        EXPECT_TRUE(player.frames.empty());
        EXPECT_TRUE(partial_files(at("")).empty());
    }
}

TEST_F(video_test, per_frame_face_mocks_and_online_passes)
{
    make_clip(at("v/clip.mp4"), 6, 30);
    folder.write("v/clip_5.json", zyk::viewer::testing::face_mock_text);
    const auto out = printed([&] { EXPECT_TRUE(process_video(processor, at("v/clip.mp4"), at("v"), 15, true)); });
    EXPECT_THAT(out, HasSubstr("Found json FTK mock: " + at("v/clip_5.json").string() + "\n"));
    ASSERT_EQ(player.frames.size(), 6u);
    for (std::size_t k = 0; k < player.frames.size(); ++k) {
        EXPECT_EQ(player.frames[k].ftk_debug_info.has_value(), k == 4) << k;
        EXPECT_EQ(player.frames[k].passes, 1) << k;
    }
    EXPECT_FALSE(player.starts[0].recognizer_video_mode);
}

TEST_F(video_test, face_mocks_in_a_folder_go_with_their_pictures_and_videos)
{
    zyk::viewer::testing::write_test_picture(at("in/face.png"), 4, 4);
    folder.write("in/face.json", zyk::viewer::testing::face_mock_text);
    make_clip(at("in/clip.mp4"), 3, 30);
    folder.write("in/clip_2.json", zyk::viewer::testing::face_mock_text);
    offline_result result;
    auto out = printed([&] { result = run_offline_processing(processor, {}, at("in"), at("out")); });
    EXPECT_TRUE(result.ok()) << out;
    EXPECT_THAT(out, Not(HasSubstr("unknown file type")));
    ASSERT_EQ(player.images.size(), 1u);
    EXPECT_EQ(player.images[0].ftk_debug_info, at("in/face.json").string());
    ASSERT_EQ(player.frames.size(), 3u);
    EXPECT_EQ(player.frames[1].ftk_debug_info, at("in/clip_2.json").string());

    // A JSON file that belongs to no input is passed over, and said so.
    folder.write("in/stray.json", "{}");
    out = printed([&] { result = run_offline_processing(processor, {}, at("in"), at("out")); });
    EXPECT_TRUE(result.ok()) << out;
    EXPECT_THAT(out, HasSubstr("Skipped " + at("in/stray.json").string() + ": neither a picture nor a video\n"));
}

// An effect that failed (when the run started it) would draw every input
// without itself: its first input is not written, saying so, and no later
// input is processed; the same for a picture, a video and online pictures.
TEST_F(video_test, after_the_effect_failed_no_result_is_written_and_no_further_input_processed)
{
    zyk::viewer::testing::write_test_picture(at("in/a.png"), 4, 4);
    make_clip(at("in/b.mp4"), 3, 30);
    zyk::viewer::testing::write_test_picture(at("in/c.png"), 4, 4);
    processor.effect_failure = [] { return std::string("the scene is not a text"); };
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "one by one");
        fs::remove_all(at("out"));
        player.reset();
        offline_result result;
        const auto out = printed([&] { result = run_offline_processing(processor, {online}, at("in"), at("out")); });
        EXPECT_EQ(result.exit_code(), 1) << out;
        EXPECT_THAT(out, HasSubstr(" was not written: the effect could not be used\n"));
        EXPECT_EQ(player.images.size() + player.frames.size(), 1u) << out;
        EXPECT_THAT(names_in("out"), ElementsAre());
        EXPECT_THAT(partial_files(folder.path()), ElementsAre());
    }
    // A video alone: its first frame ends it.
    player.reset();
    bool ok = true;
    const auto out = printed([&] { ok = process_video(processor, at("in/b.mp4"), at("out"), 15, false); });
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr("error: \"Offline processing\" failed: " + at("out/b.mp4_processed.mp4").string()
                         + " was not written: the effect could not be used\n"));
    EXPECT_EQ(player.frames.size(), 1u);
    EXPECT_THAT(names_in("out"), ElementsAre());
    EXPECT_TRUE(runs().empty());
}

// An effect stopped while a video is drawn (its script did not come back)
// ends the run at that frame: the video is not
// written, nothing is merged, and the run names the video it stopped at and
// every input it did not come to, in the order of their names; the picture
// before it keeps its result.
TEST_F(video_test, an_effect_stopped_in_a_video_ends_the_run_at_that_frame_naming_every_input_left)
{
    zyk::viewer::testing::write_test_picture(at("in/a.png"), 4, 4);
    make_clip(at("in/m.mp4"), 8, 30);
    zyk::viewer::testing::write_test_picture(at("in/x.png"), 4, 4);
    make_clip(at("in/z.mp4"), 3, 30);
    // The second frame drawn stops it.
    processor.effect_failure = [this] { return player.draw_times.size() >= 2 ? "The effect was stopped" : ""; };
    offline_result result;
    const auto out = printed([&] { result = run_offline_processing(processor, {}, at("in"), at("out")); });
    EXPECT_EQ(result.exit_code(), 1) << out;
    EXPECT_EQ(player.draw_times.size(), 2u) << out;
    EXPECT_THAT(out, HasSubstr("error: \"Offline processing\" failed: " + at("out/m.mp4_processed.mp4").string()
                         + " was not written: the effect could not be used\n"));
    EXPECT_THAT(out, HasSubstr("error: \"Offline processing\" stopped at " + at("in/m.mp4").string()
                         + ": the effect could not be used\n"
                           "error: \"Offline processing\" did not process " + at("in/x.png").string()
                         + ": the effect could not be used\n"
                           "error: \"Offline processing\" did not process " + at("in/z.mp4").string()
                         + ": the effect could not be used\n"));
    EXPECT_THAT(names_in("out"), ElementsAre("a_processed.png"));
    EXPECT_THAT(partial_files(folder.path()), ElementsAre());
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(player.audio_writes.empty());
}

TEST_F(video_test, videos_sharing_a_result_name_get_their_own_names)
{
    make_clip(at("in/a.mp4"), 3, 30);
    make_clip(at("in/b.mov"), 3, 30);
    processor.result_name = "R";
    offline_result result;
    const auto out = printed([&] { result = run_offline_processing(processor, {}, at("in"), at("out")); });
    EXPECT_TRUE(result.ok()) << out;
    EXPECT_THAT(names_in("out"), ElementsAre("R.gif", "R.mp4", "R.wav", "R_2.gif", "R_2.mp4", "R_2.wav",
                                     "R_2_sounds.mp4", "R_sounds.mp4"));
    ASSERT_EQ(player.audio_writes.size(), 2u);
    EXPECT_EQ(player.audio_writes[1].first, partial_path(at("out/R_2.wav")).string());
}

TEST_F(video_test, a_video_that_cannot_be_written_whole_leaves_no_result)
{
    // A short plain clip fails when the encoder's buffered bytes reach the
    // disk at the end; noise fills the buffer and fails while its frames are
    // encoded.
    make_clip(at("short.mp4"), 6, 30);
    const std::string busy = shell_quoted({"env", "PATH=" + old_path})
        + " ffmpeg -nostdin -y -v error -f lavfi -i \"nullsrc=size=320x240:rate=30,geq=lum='random(1)*255':cb=128:cr=128\""
          " -t 1 -c:v mpeg4 -q:v 2 "
        + shell_quoted({at("busy.mp4").string()});
    ASSERT_EQ(std::system(busy.c_str()), 0) << busy;
    for (const auto& [name, limit] : {std::pair<std::string, rlim_t>{"short.mp4", 1024}, {"busy.mp4", 20000}}) {
        fs::remove(at("stub.log"));
        player.reset();
        bool ok = true;
        std::string out;
        {
            // The captured output is written under the limit too; it stays
            // far below it.
            const file_size_limit full(limit);
            out = printed([&, name = name] { ok = process_video(processor, at(name), at(""), 15, false); });
        }
        EXPECT_FALSE(ok) << name;
        const auto names = video_outputs(at(name), at(""), "");
        const std::string said =
            "error: \"Encode video\" failed: cannot write " + names.processed_video.string() + ": File too large\n";
        EXPECT_THAT(out, HasSubstr(said)) << name;
        EXPECT_EQ(out.find(said), out.rfind(said)) << name << ": said once";
        for (const auto& result : {names.processed_video, names.effect_sounds, names.merged_video, names.gif})
            EXPECT_FALSE(fs::exists(result)) << result;
        EXPECT_THAT(partial_files(folder.path()), ElementsAre()) << name;
        EXPECT_TRUE(runs().empty()) << name;
        EXPECT_THAT(player.stops, ElementsAre(true)) << name;
        if (name == "busy.mp4") {
            // It stopped at the failed write, not at the end of the clip.
            EXPECT_LT(player.frames.size(), 30u) << out;
        }
    }
}

TEST_F(video_test, an_interrupted_video_leaves_no_result)
{
    make_clip(at("clip.mp4"), 30, 30);
    for (const auto stages : {video_stages::one_after_another, video_stages::overlapped}) {
        const std::string trace = stages == video_stages::overlapped ? "overlapped" : "one after another";
        set_interrupt_signal(0);
        player.reset();
        player.interrupt_at = 5;
        fs::remove(at("stub.log"));
        bool ok = true;
        const auto out = printed([&] { ok = process_video(processor, at("clip.mp4"), at(""), 15, false, stages); });
        EXPECT_FALSE(ok) << trace;
        // The frames stopped soon after the signal, and nothing was kept.
        EXPECT_LT(player.frames.size(), 12u) << trace;
        EXPECT_THAT(names_in(""), ElementsAre("bin", "clip.mp4")) << trace;
        EXPECT_TRUE(player.audio_writes.empty()) << trace;
        EXPECT_TRUE(runs().empty()) << trace;
        EXPECT_THAT(player.stops, ElementsAre(true)) << trace;
    }
}

} // namespace
