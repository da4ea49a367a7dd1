#include "clips.hpp"

#include <zyk/testing/many_scans_jpeg.hpp>
#include <zyk/testing/sized_media.hpp>

#include <zyk/utils/let_go.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/internal/test_hooks.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/utils/stop_request.hpp>
#include <zyk/video_player/media_file.hpp>
#include <zyk/video_player/video_player.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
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

using clips::write_file;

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

// The file is refused at opening with the message logged, and playing it
// shows nothing.
void expect_refused(const std::string& file, const std::string& message)
{
    error_log log;
    video_texture_impl texture(file);
    EXPECT_FALSE(texture.state_flag());
    EXPECT_THAT(log.lines(), testing::Contains("video_texture(" + file + "): " + message));
    texture.play(0, 0, false);
    expect_no_picture(texture);
}

TEST(video_texture, a_file_that_cannot_be_played_is_logged_and_never_decodes)
{
    struct row {
        std::string file;
        std::string message;
        float frame_rate = 0;
    };
    const std::vector<row> rows = {
        {(clips::clip_folder() / "missing.mp4").string(), "error open file: No such file or directory"},
        {clips::clip("tone.m4a", "-f lavfi -i sine=frequency=440:duration=0.2"), "failed to find video stream"},
        {write_file("garbage.mp4", std::string(4096, '\x5a')), "error open file"},
        {clips::clip("tone.wav", "-f lavfi -i sine=frequency=440:duration=0.2"),
            "error open file: not a plain media file"},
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

// Only a regular file is opened, without waiting (a FIFO without a writer
// would hold the demuxer for ever), and the size check sees the size of the
// pictures that the header gives before any picture is decoded: an
// animated picture whose screen is 16000 x 16000 (a gigabyte a picture) is
// refused by it. Either refusal is the texture's open_failure; a size the
// check takes opens the file.
TEST(video_texture, no_regular_file_and_pictures_the_check_refuses_are_not_opened)
{
    const std::string fifo = (clips::clip_folder() / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string screen = write_file("screen.gif", zyk::testing::gif_with_screen(16000, 16000));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    const auto check = [&](std::uint32_t width, std::uint32_t height) {
        seen.emplace_back(width, height);
        if (width > 4096 || height > 4096) {
            throw std::invalid_argument("too large: " + std::to_string(width) + "x" + std::to_string(height));
        }
    };
    {
        error_log log;
        video_texture_impl texture(fifo, check);
        EXPECT_FALSE(texture.state_flag());
        EXPECT_THAT(texture.open_failure(), testing::EndsWith("cannot read " + fifo + ": it is a FIFO, not a regular file"));
        EXPECT_THAT(log.lines(), testing::Contains("video_texture(" + fifo + "): error open file: it is a FIFO, not a regular file"));
        EXPECT_TRUE(seen.empty());
    }
    {
        error_log log;
        video_texture_impl texture(screen, check);
        EXPECT_FALSE(texture.state_flag());
        EXPECT_EQ(texture.open_failure(), "too large: 16000x16000");
        EXPECT_THAT(log.lines(), testing::Contains("video_texture(" + screen + "): too large: 16000x16000"));
        EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{16000, 16000}}));
        texture.play(0, 0, false);
        expect_no_picture(texture);
    }
    seen.clear();
    video_texture_impl fitting(clips::pattern_clip(), check);
    EXPECT_TRUE(fitting.state_flag());
    EXPECT_EQ(fitting.open_failure(), "");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(std::uint32_t{320}, std::uint32_t{180}));
    fitting.play(0, 0, false);
    fitting.decode_frame_at(-1);
    EXPECT_NE(fitting.current_frame(), nullptr);
}

// Playlists and concatenation scripts name other files: a file of such a
// format, whatever its name, is refused before anything it names is read.
TEST(video_texture, playlists_and_concatenation_scripts_are_refused)
{
    const std::string outside = clips::pattern_clip();
    clips::clip("outside.ts", "-i {dir}/pattern.mp4 -c copy");
    const std::string segment = (clips::clip_folder() / "outside.ts").string();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"playlist.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + segment + "\n#EXT-X-ENDLIST\n"},
        {"concat.mp4", "ffconcat version 1.0\nfile '" + outside + "'\n"},
        {"dash.mpd", "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                     "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\"><Period><AdaptationSet>"
                     "<Representation id=\"1\" bandwidth=\"1\"><BaseURL>" + outside +
                     "</BaseURL></Representation></AdaptationSet></Period></MPD>"},
    };
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        expect_refused(write_file(name, text), "error open file: not a plain media file");
    }
}

// A name is a plain file's name (or a "file:" address): FFmpeg's other
// protocols, even those that would read that same clip, open nothing.
TEST(video_texture, only_the_file_protocol_opens_a_clip)
{
    const std::string clip = clips::pattern_clip();
    const std::vector<std::string> refused = {
        "subfile,,start,0,end,0,,:" + clip,
        "cache:" + clip,
        "async:file:" + clip,
        "crypto:" + clip,
        "data:video/mp4;base64,AAAAIGZ0eXBpc29t",
    };
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        expect_refused(name, "error open file: No such file or directory");
    }
    for (const auto& name : {clip, "file:" + clip}) {
        SCOPED_TRACE(name);
        video_texture_impl texture(name);
        EXPECT_TRUE(texture.state_flag());
    }
}

// Counts the reads of a file, and asks for a stop at the read `stop_at`
// (0: never); the stop is forgotten at the end.
class read_watch {
public:
    explicit read_watch(int stop_at = 0)
    {
        s_reads = 0;
        s_stop_at = stop_at;
        zyk::set_read_piece_hook([](const std::filesystem::path&) {
            if (++s_reads == s_stop_at) {
                zyk::request_stop(15);
            }
        });
    }
    ~read_watch()
    {
        zyk::set_read_piece_hook(nullptr);
        zyk::clear_stop_request();
    }
    read_watch(const read_watch&) = delete;
    read_watch& operator=(const read_watch&) = delete;

    [[nodiscard]] static int reads() { return s_reads; }

private:
    static inline std::atomic<int> s_reads{0};
    static inline std::atomic<int> s_stop_at{0};
};

// The demuxer reads the file through our reads of the file that was opened
// (every read seen), and a stop ends its probe at the read it comes before,
// and a playing video at its next step: a stop request, or the reading
// thread's run let go.
TEST(video_texture, the_demuxer_reads_through_our_reads_and_a_stop_ends_a_probe_and_a_video)
{
    // Large enough for the probe to read it in several pieces.
    const std::string clip = clips::clip("detailed.mp4", "-f lavfi -i testsrc=size=640x360:rate=30 -t 2 -c:v mpeg4 -q:v 1");
    int reads_to_open = 0;
    {
        const read_watch watch;
        video_texture_impl texture(clip);
        EXPECT_TRUE(texture.state_flag());
        reads_to_open = read_watch::reads();
        EXPECT_GE(reads_to_open, 3);
        texture.play(0, 0, false);
        texture.decode_frame_at(-1);
        EXPECT_NE(texture.current_frame(), nullptr);
    }
    EXPECT_TRUE(zyk::media::video_file_has_sound(clips::clip("sound.mp4",
        "-f lavfi -i testsrc=size=64x64:rate=10 -f lavfi -i sine=frequency=440 -t 1 -c:v mpeg4 -c:a aac")));
    EXPECT_FALSE(zyk::media::video_file_has_sound(clip));
    for (const int stop_at : {1, reads_to_open / 2, reads_to_open}) {
        SCOPED_TRACE(stop_at);
        error_log log;
        const read_watch watch(stop_at);
        video_texture_impl texture(clip);
        EXPECT_FALSE(texture.state_flag());
        EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr("video_texture(" + clip + "): error open")));
    }
    std::atomic<bool> let_go{false};
    const std::vector<std::pair<std::string, std::function<void()>>> stops = {
        {"the read was stopped: the program was asked to end", [] { zyk::request_stop(15); }},
        {"the read was stopped: its run was let go",
            [&] {
                zyk::set_let_go_flag(&let_go);
                let_go = true;
            }},
    };
    for (const auto& [cause, stop] : stops) {
        SCOPED_TRACE(cause);
        error_log log;
        const read_watch watch;
        video_texture_impl texture(clip);
        ASSERT_TRUE(texture.state_flag());
        texture.play(0, 0, false);
        texture.decode_frame_at(-1);
        EXPECT_NE(texture.current_frame(), nullptr);
        stop();
        const int reads = read_watch::reads();
        EXPECT_EQ(texture.decode_frame_at(frame_30), 0);
        EXPECT_FALSE(texture.is_playing());
        EXPECT_EQ(read_watch::reads(), reads);
        // (A run let go logs nothing more.)
        if (!let_go) {
            EXPECT_THAT(log.lines(), testing::Contains("video_texture(" + clip + "): " + cause + "; the video stops"));
        }
        zyk::set_let_go_flag(nullptr);
    }
    // The player's thread decodes with no budget of its own: a stop of the
    // reads of the effect that opened the video (a reload, the window's
    // close) raised during a step there stops the video; later steps go on,
    // until the effect's stop for good (it went, or its scene was left to a
    // stalled script).
    error_log log;
    const auto effect_stops = std::make_shared<zyk::load_account::stop_count>(0);
    const auto account = std::make_shared<zyk::load_account>(nullptr);
    account->share_stop(effect_stops);
    std::optional<video_texture_impl> texture;
    {
        const zyk::load_budget effect(account);
        texture.emplace(clip);
    }
    ASSERT_TRUE(texture->state_flag());
    const auto steps_on_the_players_thread = [&](int most) {
        std::thread([&] {
            for (int i = 0; i < most && texture->is_playing(); ++i) {
                (void)texture->decode_frame_at(frame_30);
            }
        }).join();
    };
    texture->play(0, 0, true);
    steps_on_the_players_thread(3);
    EXPECT_TRUE(texture->is_playing());
    // Raised as the next read of the video begins, on the player's thread.
    static std::atomic<zyk::load_account::stop_count*> s_raise{nullptr};
    s_raise = effect_stops.get();
    zyk::set_read_piece_hook([](const std::filesystem::path&) {
        if (auto* const count = s_raise.exchange(nullptr)) {
            ++*count;
        }
    });
    steps_on_the_players_thread(200);
    zyk::set_read_piece_hook(nullptr);
    EXPECT_EQ(effect_stops->load(), 1U) << "the video read on";
    EXPECT_FALSE(texture->is_playing());
    const std::string stopped = "video_texture(" + clip + "): the read was stopped: its effect was closed; the video stops";
    EXPECT_THAT(log.lines(), testing::Contains(stopped));
    texture->play(0, 0, true);
    steps_on_the_players_thread(3);
    EXPECT_TRUE(texture->is_playing()) << "a step begun after the stop goes on";
    EXPECT_NE(texture->current_frame(), nullptr);
    account->stop();
    steps_on_the_players_thread(1);
    EXPECT_FALSE(texture->is_playing());
}

// An AVI of MJPEG pictures of 2000 scans each (a small file that would hold
// the decoder for minutes): the video opens, and stops at its first picture,
// refused as damaged before it is decoded; pictures of the usual scans in
// the same container play.
TEST(video_texture, an_mjpeg_picture_of_too_many_scans_stops_the_video_before_it_is_decoded)
{
    for (const auto& [name, repeats] : {std::pair{"usual", std::size_t{0}}, std::pair{"scans", std::size_t{2000}}}) {
        for (int i = 0; i < 5; ++i) {
            write_file(std::string(name) + "_" + std::to_string(i) + ".jpg",
                zyk::testing::many_scans_jpeg(640, 480, repeats, static_cast<std::uint8_t>(60 + 20 * i)));
        }
        clips::clip(std::string(name) + ".avi", "-framerate 5 -i {dir}/" + std::string(name) + "_%d.jpg -c:v copy");
    }
    {
        video_texture_impl usual((clips::clip_folder() / "usual.avi").string());
        ASSERT_TRUE(usual.state_flag());
        usual.play(0, 0, false);
        usual.decode_frame_at(-1);
        EXPECT_NE(usual.current_frame(), nullptr);
    }
    const std::string file = (clips::clip_folder() / "scans.avi").string();
    error_log log;
    const auto started = std::chrono::steady_clock::now();
    video_texture_impl texture(file);
    EXPECT_TRUE(texture.state_flag());
    texture.play(0, 0, false);
    EXPECT_EQ(texture.decode_frame_at(-1), 0);
    EXPECT_FALSE(texture.is_playing());
    EXPECT_EQ(texture.current_frame(), nullptr);
    std::cout << "the 2000-scan MJPEG video opened and stopped in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
    EXPECT_THAT(log.lines(),
        testing::Contains("video_texture(" + file
            + "): a picture of the video: it is damaged: its JPEG data holds more than 300 scans; the video stops"));
}

// Play times that are not numbers, or too large to count in microseconds,
// are held in range instead of being converted as they are.
TEST(video_texture, play_times_out_of_range_are_held_in_range)
{
    struct row {
        double start;
        double end;
        std::int64_t start_us;
        std::int64_t end_us;
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr std::int64_t bound = 4000000000000000;
    const std::vector<row> rows = {
        {nan, nan, 0, 0},
        {-inf, inf, 0, bound},
        {-3.0, -1.0, 0, 0},
        {1e300, 1e300, bound, bound},
        {0.25, 0.5, 250000, 500000},
    };
    video_texture_impl texture(clips::pattern_clip());
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.start << " " << r.end);
        texture.stop();
        texture.play(r.start, r.end, true);
        EXPECT_EQ(texture.get_state().start, r.start_us);
        EXPECT_EQ(texture.get_state().end, r.end_us);
        texture.decode_frame_at(frame_30);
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

// libswscale stores whole blocks of pixels, past the end of a row whose width
// is not a multiple of its block: widths around multiples of 8, 16 and 32
// (360 is the example picture's width, 1080 a phone video's) decode into
// padded rows, every pixel of which is the clip's colour. Run under
// AddressSanitizer, an unpadded buffer corrupts the heap.
TEST(video_texture, every_width_decodes_into_padded_rows)
{
    for (const int width : {2, 6, 8, 10, 14, 16, 18, 24, 30, 32, 34, 40, 48, 56, 62, 64, 66, 72, 88, 96, 100, 360, 1080}) {
        SCOPED_TRACE(width);
        const std::string size = std::to_string(width) + "x6";
        video_texture_impl texture(clips::clip("blue_" + size + ".mp4",
            "-f lavfi -i color=c=blue:size=" + size + ":rate=10 -t 0.3 -c:v mpeg4 -q:v 2"));
        texture.play(0, 0, false);
        for (int picture = 0; picture < 3 && texture.is_playing(); ++picture) {
            texture.decode_frame_at(-1);
            const auto frame = texture.current_frame();
            ASSERT_NE(frame, nullptr);
            const auto& view = frame->view();
            ASSERT_EQ(view.width, static_cast<std::uint32_t>(width));
            ASSERT_EQ(view.height, 6U);
            EXPECT_EQ(view.stride % 64, 0U);
            EXPECT_GE(view.stride, view.width * 4);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(view.data) % 32, 0U);
            for (std::uint32_t y = 0; y < view.height; ++y) {
                for (std::uint32_t x = 0; x < view.width; ++x) {
                    const std::uint8_t* pixel = view.data + y * view.stride + x * 4;
                    ASSERT_NEAR(pixel[2], 255, 40) << x << "," << y;
                    ASSERT_EQ(pixel[3], 255) << x << "," << y;
                }
            }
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

// The tag is read with a "." as the decimal separator also when the
// process's locale writes numbers with a ",".
TEST(video_texture, rotation_is_read_the_same_under_every_locale)
{
    const auto clip = clips::rotated_clip("tag90.5.mkv", "90.5");
    // A locale whose numbers use a decimal comma, made for this test.
    const auto locales = clips::clip_folder() / "locales";
    std::filesystem::create_directories(locales);
    const std::string make = "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 (the locales package is missing)";
    }
    ::setenv("LOCPATH", locales.c_str(), 1);
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << "the locale does not read a decimal comma";
    video_texture_impl texture(clip);
    const float degrees = texture.rotation();
    std::setlocale(LC_ALL, previous.c_str());
    ::unsetenv("LOCPATH");
    EXPECT_FLOAT_EQ(degrees, 90.5F);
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
