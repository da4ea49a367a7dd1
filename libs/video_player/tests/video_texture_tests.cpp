#include "clips.hpp"

#include <zyk/utils/log_configurator.hpp>
#include <zyk/video_player/video_player.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zyk::video_playback;
using zyk::video_texture_impl;
namespace clips = zyk::video_testing;

constexpr std::int64_t frame_30 = 33333; // one picture at 30 a second, rounded

// Collects what is logged at error severity as "channel: message".
class error_log {
public:
    error_log()
    {
        m_logs.set_severity_filter(static_cast<zyk::severity_level>(100));
        m_logs.set_log_record_callback(
            [this](zyk::severity_level, const std::string& channel, const std::string& message) {
                const std::lock_guard lock(m_mutex);
                m_lines.push_back(channel + ": " + message);
            },
            zyk::severity_level::error);
    }
    ~error_log() { m_logs.set_log_record_callback({}, zyk::severity_level::error); }

    std::vector<std::string> lines()
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    zyk::log_configurator m_logs;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

std::string write_file(const std::string& name, const std::string& bytes)
{
    const auto path = clips::clip_folder() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// The pattern clip cut after its header: the stream is there, its packets
// are not.
std::string clip_without_packets()
{
    clips::pattern_clip();
    clips::clip("faststart.mp4", "-i {dir}/pattern.mp4 -c copy -movflags +faststart");
    std::ifstream in(clips::clip_folder() / "faststart.mp4", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    while (at + 8 <= bytes.size() && bytes.compare(at + 4, 4, "mdat") != 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        at += (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    }
    return write_file("no_packets.mp4", bytes.substr(0, at));
}

// The pattern clip in Matroska with a codec name that no decoder knows.
std::string clip_with_unknown_codec()
{
    clips::pattern_clip();
    clips::clip("pattern.mkv", "-i {dir}/pattern.mp4 -c copy");
    std::ifstream in(clips::clip_folder() / "pattern.mkv", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = bytes.find("V_MPEG4/ISO/ASP");
    if (at == std::string::npos) {
        throw std::runtime_error("no codec name in pattern.mkv");
    }
    bytes.replace(at, 7, "V_ZYKXX");
    return write_file("unknown_codec.mkv", bytes);
}

void expect_no_picture(video_texture_impl& texture)
{
    EXPECT_EQ(texture.decode_frame_at(frame_30), 0);
    EXPECT_EQ(texture.decode_frame_at(-1), 0);
    EXPECT_EQ(texture.current_frame(), nullptr);
    EXPECT_EQ(texture.frame_size().width, 0U);
    EXPECT_EQ(texture.frame_size().height, 0U);
    EXPECT_EQ(texture.rotation(), 0.0F);
}

TEST(video_texture, a_file_that_cannot_be_played_is_logged_and_never_decodes)
{
    struct row {
        std::string file;
        std::string message;
        float frame_rate = 0;
    };
    const std::vector<row> rows = {
        {(clips::clip_folder() / "missing.mp4").string(), "error open file"},
        {clips::clip("tone.wav", "-f lavfi -i sine=frequency=440:duration=0.2"), "failed to find video stream"},
        {write_file("garbage.mp4", std::string(4096, '\x5a')), "error open file"},
        // The stream is there but cannot be decoded: it must not be fed.
        {clip_with_unknown_codec(), "failed to find decoder", 30.0F},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        error_log log;
        video_texture_impl texture(r.file);
        EXPECT_THAT(log.lines(), testing::Contains("video_texture(" + r.file + "): " + r.message));
        EXPECT_FALSE(texture.state_flag());
        EXPECT_FALSE(texture.is_playing());
        texture.play(0, 0, false);
        EXPECT_TRUE(texture.is_playing());
        expect_no_picture(texture);
        EXPECT_EQ(texture.frame_rate(), r.frame_rate);
    }
}

TEST(video_texture, reports_the_stream_before_any_picture)
{
    video_texture_impl texture(clips::pattern_clip());
    EXPECT_TRUE(texture.state_flag());
    EXPECT_FALSE(texture.is_playing());
    EXPECT_FLOAT_EQ(texture.frame_rate(), 30.0F);
    EXPECT_NEAR(texture.decoder_value_17(), 1.0F, 0.05F);
    EXPECT_EQ(texture.decoder_value_15(), 0U);
    EXPECT_EQ(texture.frame_size().width, 0U);
    EXPECT_EQ(texture.current_frame(), nullptr);
    EXPECT_EQ(texture.rotation(), 0.0F);
}

TEST(video_texture, steps_picture_by_picture_with_a_negative_elapsed_time)
{
    video_texture_impl texture(clips::pattern_clip());
    texture.play(0, 1000000, false);

    EXPECT_EQ(texture.decode_frame_at(-1), 0);
    EXPECT_EQ(texture.get_state().frame_time, 0);
    EXPECT_EQ(texture.get_state().clock, 0);
    const auto size = texture.frame_size();
    EXPECT_EQ(size.width, 320U);
    EXPECT_EQ(size.height, 180U);
    EXPECT_EQ(size.stride, 1280U);

    std::vector<std::uint8_t> previous;
    {
        const auto frame = texture.current_frame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->view().width, 320U);
        EXPECT_EQ(frame->view().stride, 1280U);
        previous.assign(frame->view().data, frame->view().data + 1280 * 180);
    }
    int pictures = 1;
    for (std::int64_t moved = texture.decode_frame_at(-1); texture.is_playing(); moved = texture.decode_frame_at(-1)) {
        EXPECT_NEAR(moved, frame_30, 1);
        EXPECT_EQ(texture.get_state().clock, texture.get_state().frame_time);
        const auto frame = texture.current_frame();
        ASSERT_NE(frame, nullptr);
        const std::vector<std::uint8_t> pixels(frame->view().data, frame->view().data + 1280 * 180);
        EXPECT_NE(pixels, previous) << "picture " << pictures;
        previous = pixels;
        ++pictures;
    }
    EXPECT_EQ(pictures, 30);
    // The end of the file stops playback; the last picture stays readable.
    EXPECT_EQ(texture.get_state().frame_time, -1);
    EXPECT_EQ(texture.get_state().clock, -1);
    EXPECT_NE(texture.current_frame(), nullptr);
}

// Codecs that reorder pictures hold the last ones back until the end of the
// file is announced: each one still comes out, in time order.
TEST(video_texture, steps_through_every_picture_of_a_reordering_codec)
{
    struct row {
        std::string file;
        int pictures;
    };
    const std::vector<row> rows = {
        {clips::clip("h264_25.mp4", "-f lavfi -i testsrc=size=320x180:rate=25 -t 2 -c:v libx264 -bf 3"), 50},
        {clips::clip("h264_24.mkv", "-f lavfi -i testsrc=size=160x90:rate=24 -t 0.5 -c:v libx264 -bf 2"), 12},
        {clips::clip("mpeg4_bf.mp4", "-f lavfi -i testsrc=size=160x90:rate=30 -t 1 -c:v mpeg4 -bf 2"), 30},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        video_texture_impl texture(r.file);
        texture.play(0, 1000000, false);
        int pictures = 0;
        std::int64_t last = -1;
        for (texture.decode_frame_at(-1); texture.is_playing(); texture.decode_frame_at(-1)) {
            EXPECT_GT(texture.get_state().frame_time, last);
            last = texture.get_state().frame_time;
            EXPECT_NE(texture.current_frame(), nullptr);
            ++pictures;
        }
        EXPECT_EQ(pictures, r.pictures);
    }
}

TEST(video_texture, converts_pictures_to_rgba)
{
    video_texture_impl texture(clips::red_clip());
    texture.play(0, 0, false);
    texture.decode_frame_at(-1);
    const auto frame = texture.current_frame();
    ASSERT_NE(frame, nullptr);
    const auto& view = frame->view();
    ASSERT_EQ(view.width, 64U);
    for (const std::uint32_t y : {0U, 31U, 63U}) {
        for (const std::uint32_t x : {0U, 31U, 63U}) {
            const std::uint8_t* pixel = view.data + y * view.stride + x * 4;
            EXPECT_NEAR(pixel[0], 255, 24);
            EXPECT_NEAR(pixel[1], 0, 24);
            EXPECT_NEAR(pixel[2], 0, 24);
            EXPECT_EQ(pixel[3], 255);
        }
    }
}

TEST(video_texture, advancing_by_real_time_shows_the_latest_due_picture)
{
    video_texture_impl texture(clips::pattern_clip());
    texture.play(0, 0, false);
    // The first picture is decoded at once, even before it is due.
    EXPECT_EQ(texture.decode_frame_at(0), 0);
    EXPECT_EQ(texture.get_state().frame_time, 0);
    EXPECT_EQ(texture.time_to_next_frame(), 1);
    // A picture that is not due yet stays: advancing early decodes nothing.
    EXPECT_EQ(texture.decode_frame_at(0), 0);
    EXPECT_EQ(texture.get_state().frame_time, 0);
    texture.decode_frame_at(1);
    EXPECT_NEAR(texture.get_state().frame_time, frame_30, 1);
    EXPECT_EQ(texture.decode_frame_at(20000), 0);
    EXPECT_NEAR(texture.get_state().frame_time, frame_30, 1);
    // Late (clock 270 ms): pictures at or before the clock are decoded and
    // passed over up to the next one.
    texture.decode_frame_at(250000);
    EXPECT_EQ(texture.get_state().clock, 270000);
    EXPECT_EQ(texture.get_state().frame_time, 300000);
    EXPECT_EQ(texture.time_to_next_frame(), 30000);
}

TEST(video_texture, a_non_looping_range_stops_after_its_end)
{
    video_texture_impl texture(clips::pattern_clip());
    texture.play(0, 0.2, false);
    std::int64_t last = -1;
    while (texture.get_state().frame_time < 200000) {
        ASSERT_TRUE(texture.is_playing());
        texture.decode_frame_at(-1);
        last = texture.get_state().frame_time;
    }
    EXPECT_NEAR(last, 200000, 1);
    EXPECT_EQ(texture.decode_frame_at(-1), 0);
    EXPECT_FALSE(texture.is_playing());
    EXPECT_EQ(texture.get_state().frame_time, -1);
    EXPECT_EQ(texture.get_state().clock, -1);
    EXPECT_NE(texture.current_frame(), nullptr);
    // The range and the loop flag stay for the next play.
    EXPECT_EQ(texture.get_state().end, 200000);
    EXPECT_EQ(texture.get_state().playback, video_playback::stopped);
}

TEST(video_texture, a_looping_range_restarts_and_carries_the_time_past_its_end)
{
    video_texture_impl texture(clips::pattern_clip());
    texture.play(0, 0.3, true);
    texture.decode_frame_at(250000);
    EXPECT_NEAR(texture.get_state().frame_time, 266667, 1);
    // 350 ms: 50 ms past the end carries into the next lap.
    texture.decode_frame_at(100000);
    EXPECT_TRUE(texture.is_playing());
    EXPECT_EQ(texture.get_state().clock, 50000 - 2); // start - 1 + overshoot
    EXPECT_NEAR(texture.get_state().frame_time, 66667, 1);
}

TEST(video_texture, a_looping_file_restarts_at_its_end)
{
    video_texture_impl texture(clips::pattern_clip());
    texture.play(0, 0, true);
    texture.decode_frame_at(1100000);
    EXPECT_TRUE(texture.is_playing());
    EXPECT_EQ(texture.get_state().frame_time, 0);
    EXPECT_EQ(texture.get_state().clock, -1);
    texture.decode_frame_at(-1);
    EXPECT_NEAR(texture.get_state().frame_time, frame_30, 1);
}

// A lap that can never show a picture must end the step and stop looping,
// not rewind for ever.
TEST(video_texture, looping_that_cannot_progress_stops)
{
    struct row {
        std::string name;
        std::string file;
        double start;
        double end;
    };
    const std::vector<row> rows = {
        {"no packets", clip_without_packets(), 0, 0},
        {"empty range", clips::pattern_clip(), 0.5, 0.2},
        {"zero-length range", clips::pattern_clip(), 0.5, 0.5},
        {"start past the end of the file", clips::pattern_clip(), 5, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        error_log log;
        video_texture_impl texture(r.file);
        ASSERT_TRUE(texture.state_flag());
        texture.play(r.start, r.end, true);
        for (int i = 0; i < 3 && texture.is_playing(); ++i) {
            texture.decode_frame_at(frame_30);
        }
        EXPECT_FALSE(texture.is_playing());
        EXPECT_FALSE(texture.get_state().loop);
        EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr("looping stops")));
    }
}

TEST(video_texture, pause_resumes_without_seeking_and_play_restarts)
{
    video_texture_impl texture(clips::pattern_clip());
    texture.play(0, 0, false);
    texture.decode_frame_at(100000);
    const auto before = texture.get_state();

    texture.pause();
    EXPECT_FALSE(texture.is_playing());
    EXPECT_EQ(texture.decode_frame_at(100000), 0);
    EXPECT_EQ(texture.get_state().clock, before.clock);

    texture.play(0.5, 0, false);
    EXPECT_TRUE(texture.is_playing());
    EXPECT_EQ(texture.get_state().clock, before.clock);
    EXPECT_EQ(texture.get_state().frame_time, before.frame_time);
    EXPECT_EQ(texture.get_state().start, 0);

    texture.play(0.5, 0, false);
    EXPECT_EQ(texture.get_state().clock, 500000 - 1);
    EXPECT_EQ(texture.get_state().frame_time, -1);
    texture.decode_frame_at(0);
    EXPECT_NEAR(texture.get_state().frame_time, 500000, 1);

    texture.stop();
    EXPECT_EQ(texture.get_state().playback, video_playback::stopped);
    EXPECT_EQ(texture.get_state().clock, -1);
    EXPECT_EQ(texture.get_state().start, 500000);
    EXPECT_NE(texture.current_frame(), nullptr);
}

TEST(video_texture, set_state_restores_a_position)
{
    video_texture_impl texture(clips::pattern_clip());
    texture.play(0, 0.8, true);
    texture.decode_frame_at(400000);
    const auto saved = texture.get_state();

    video_texture_impl other(clips::pattern_clip());
    other.set_state(saved);
    const auto state = other.get_state();
    EXPECT_TRUE(state.loop);
    EXPECT_EQ(state.end, 800000);
    EXPECT_TRUE(other.is_playing());
    EXPECT_EQ(state.clock, saved.frame_time - 1);
    other.decode_frame_at(0);
    EXPECT_EQ(other.get_state().frame_time, saved.frame_time);
}

TEST(video_texture, rotation_follows_the_metadata_then_the_display_matrix)
{
    struct row {
        std::string name;
        std::string rotate;
        float degrees;
    };
    const std::vector<row> rows = {
        {"tag90.mkv", "90", 90.0F},
        {"tag-neg.mkv", "-45.5", -45.5F},
        {"tag450.mkv", "450", 450.0F},
        {"tag0.mkv", "0", 0.0F},
        {"tag-suffix.mkv", "90deg", 0.0F},
        // The MP4 writer of this FFmpeg turns the metadata into a display
        // matrix: "90" into one that turns 90 degrees counter-clockwise (as
        // ffprobe reports it), "270" into one that turns 90 clockwise.
        {"matrix90.mp4", "90", -90.0F},
        {"matrix270.mp4", "270", 90.0F},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        video_texture_impl texture(clips::rotated_clip(r.name, r.rotate));
        EXPECT_FLOAT_EQ(texture.rotation(), r.degrees);
    }
}

// The picture buffer stays in the coded orientation; the rotation tells the
// reader how to turn it.
TEST(video_texture, decodes_a_rotated_clip_frame_by_frame)
{
    video_texture_impl texture(clips::rotated_clip("rotated.mp4", "270"));
    EXPECT_FLOAT_EQ(texture.rotation(), 90.0F);
    texture.play(0, 1000000, false);
    int pictures = 0;
    while (texture.is_playing()) {
        texture.decode_frame_at(-1);
        if (texture.is_playing()) {
            ++pictures;
            EXPECT_EQ(texture.frame_size().width, 320U);
            EXPECT_EQ(texture.frame_size().height, 180U);
        }
    }
    EXPECT_EQ(pictures, 30);
}

TEST(video_texture, a_held_frame_holds_back_decoding)
{
    video_texture_impl texture(clips::pattern_clip());
    texture.play(0, 0, false);
    texture.decode_frame_at(-1);
    std::atomic<bool> decoded{false};
    std::thread decoder;
    {
        const auto frame = texture.current_frame();
        ASSERT_NE(frame, nullptr);
        decoder = std::thread([&] {
            texture.decode_frame_at(-1);
            decoded = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(decoded);
    }
    decoder.join();
    EXPECT_TRUE(decoded);
    EXPECT_NEAR(texture.get_state().frame_time, frame_30, 1);
}

TEST(video_texture, the_player_makes_textures_for_any_file)
{
    const auto good = zyk::video_player::make_video_texture(clips::pattern_clip());
    EXPECT_TRUE(good->state_flag());
    const auto missing = zyk::video_player::make_video_texture((clips::clip_folder() / "none.mp4").string());
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->state_flag());
}

} // namespace
