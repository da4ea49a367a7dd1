// The video asset over the real video player and clips written by ffmpeg.
// The player's thread is stopped in these tests: pictures move only when a
// test advances the player by hand.

#include "effect_folder.hpp"

#include "../../video_player/tests/clips.hpp"

#include <zyk/testing/located.hpp>
#include <zyk/testing/sized_media.hpp>
#include <zyk/testing/wait.hpp>

#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/internal/assets/video.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/video_player/video_player.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using zyk::interfaces::image_type;
using zyk::testing::message_of;
using zyk::video_testing::clip;
using zyk::video_testing::pattern_clip;

// 60 pictures a second in a container that records no frame rate.
std::string clip_without_rate()
{
    return clip("no_rate.nut", "-f lavfi -i testsrc=size=64x36:rate=60 -t 0.5 -c:v mpeg4");
}

std::vector<std::uint8_t> pixels_of(const std::unique_ptr<zyk::video_frame>& frame)
{
    if (!frame) {
        return {};
    }
    const auto& v = frame->view();
    std::vector<std::uint8_t> out;
    for (std::uint32_t row = 0; row < v.height; ++row) {
        out.insert(out.end(), v.data + row * v.stride, v.data + row * v.stride + v.width * 4);
    }
    return out;
}

// The picture `index` (0 first) of a file, stepped to by its own texture.
std::vector<std::uint8_t> picture_of(const std::string& file, int index)
{
    auto texture = zyk::video_player::make_video_texture(file);
    texture->play(0, 0, false);
    for (int i = 0; i <= index; ++i) {
        texture->decode_frame_at(-1);
    }
    return pixels_of(texture->current_frame());
}

// The player's thread runs as in an effect.
class running_player_test : public effect_folder_test {
protected:
    running_player_test()
    {
        // The clips lie outside the effect folder.
        resources.add_base_url("file:///");
    }

    std::shared_ptr<zyk::assets::video> make(const std::string& name = "clip")
    {
        return std::dynamic_pointer_cast<zyk::assets::video>(assets.create_image(name, image_type::video));
    }
};

TEST_F(running_player_test, the_players_thread_plays_a_video_to_its_end)
{
    const auto v = make();
    v->load(pattern_clip());
    const auto loaded = pixels_of(v->get_current_frame());
    v->set_start_position(0.5F);
    v->play();
    bool moved = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (v->is_playing() && std::chrono::steady_clock::now() < give_up) {
        moved = moved || pixels_of(v->get_current_frame()) != loaded;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(moved);
    EXPECT_FALSE(v->is_playing());
}

// The drawing thread takes pictures while the player's thread decodes them,
// as a live frame does (with ThreadSanitizer: whether there is a picture
// was read outside the player's lock).
TEST_F(running_player_test, pictures_are_taken_while_the_players_thread_decodes_them)
{
    const auto v = make();
    v->load(pattern_clip());
    v->set_looped(true);
    v->play();
    auto last = pixels_of(v->get_current_frame());
    int changes = 0;
    EXPECT_TRUE(zyk::testing::wait_until(
        [&] {
            auto now = pixels_of(v->get_current_frame());
            if (!now.empty() && now != last) {
                ++changes;
                last = std::move(now);
            }
            return changes >= 3;
        },
        zyk::testing::condition_bound, std::chrono::milliseconds(1)));
    v->stop();
}

class video_asset_test : public running_player_test {
protected:
    video_asset_test() { videos.stop(); }

    static zyk::video_texture_state state(const zyk::assets::video& v) { return v.get_video_texture()->get_state(); }
};

TEST_F(video_asset_test, a_fresh_video_shows_nothing_and_ignores_playback)
{
    const auto v = make();
    EXPECT_EQ(v->get_current_video(), "none");
    EXPECT_EQ(v->get_width(), 0u);
    EXPECT_EQ(v->get_height(), 0u);
    EXPECT_FALSE(v->is_playing());
    EXPECT_FALSE(v->is_looped());
    EXPECT_EQ(v->get_video_texture(), nullptr);
    EXPECT_EQ(v->get_current_frame(), nullptr);
    EXPECT_EQ(v->get_native_handler(), 0u);
    EXPECT_EQ(v->get_upload_format(), static_cast<std::uint32_t>(zyk::pixel_format_code::rgba8));

    v->play();
    v->pause();
    v->resume();
    v->stop();
    EXPECT_FALSE(v->is_playing());
    // Without a video there is no length to place a position in.
    v->set_start_position(2);
    v->set_end_position(3);
    EXPECT_EQ(v->get_start_position(), 0.0F);
    EXPECT_EQ(v->get_end_position(), 0.0F);

    EXPECT_EQ(v->as_media().get(), static_cast<zyk::interfaces::media*>(v.get()));
    EXPECT_EQ(v->as_video().get(), static_cast<zyk::interfaces::video*>(v.get()));
    EXPECT_EQ(v->get_type(), image_type::video);
}

TEST_F(video_asset_test, builds_an_empty_linear_texture_and_keeps_its_id)
{
    (void)make("a");
    const auto v = make("b");
    const auto id = engine.next_id;
    v->build();
    ASSERT_EQ(engine.textures.size(), 1u);
    EXPECT_EQ(engine.textures[0].description.name, "b");
    expect_flat_linear_r8(engine.textures[0].description, 0, 0);
    EXPECT_TRUE(engine.textures[0].bytes.empty());
    EXPECT_EQ(v->get_texture_id(), static_cast<std::int32_t>(id));
}

TEST_F(video_asset_test, a_loaded_video_is_stopped_on_its_second_picture_over_its_whole_length)
{
    const auto file = pattern_clip();
    const auto v = make();
    v->load(file);

    EXPECT_EQ(v->get_current_video(), file);
    EXPECT_EQ(v->get_width(), 320u);
    EXPECT_EQ(v->get_height(), 180u);
    EXPECT_FALSE(v->is_playing());
    EXPECT_EQ(state(*v).playback, zyk::video_playback::stopped);
    EXPECT_EQ(v->get_frame_duration(), 33333u);
    EXPECT_EQ(v->get_start_position(), 0.0F);
    const float duration = v->get_video_texture()->decoder_value_17();
    EXPECT_NEAR(duration, 1.0F, 0.05F);
    EXPECT_EQ(v->get_end_position(), duration);
    EXPECT_EQ(pixels_of(v->get_current_frame()), picture_of(file, 1));
    EXPECT_EQ(v->get_upload_format(), static_cast<std::uint32_t>(zyk::pixel_format_code::rgba8));
}

TEST_F(video_asset_test, a_name_is_found_through_the_resource_manager)
{
    std::filesystem::create_directories(folder.path() / "media");
    std::filesystem::copy_file(zyk::video_testing::red_clip(), folder.path() / "media" / "red.mp4");
    const auto v = make();
    v->load("media/red.mp4");
    EXPECT_EQ(v->get_current_video(), folder.str() + "/media/red.mp4");
    EXPECT_EQ(v->get_width(), 64u);
    v->load(folder.str() + "/media/red.mp4");
    EXPECT_EQ(v->get_current_video(), folder.str() + "/media/red.mp4");
}

TEST_F(video_asset_test, positions_stay_within_the_video)
{
    const auto v = make();
    v->load(pattern_clip());
    const float duration = v->get_end_position();

    struct row {
        float start_in, start_out, end_in, end_out;
    };
    for (const row r : {
             row{0.25F, 0.25F, 0.75F, 0.75F},
             row{duration + 5, duration, duration + 5, duration},
             row{-1, 0, -1, duration},
             row{0, 0, 0, 0},
             row{NAN, 0, NAN, 0},
         }) {
        v->set_start_position(r.start_in);
        v->set_end_position(r.end_in);
        EXPECT_EQ(v->get_start_position(), r.start_out) << r.start_in;
        EXPECT_EQ(v->get_end_position(), r.end_out) << r.end_in;
    }
    v->set_end_position(0.5F);
    v->set_end_position(-1);
    EXPECT_EQ(v->get_end_position(), duration);
}

TEST_F(video_asset_test, the_same_file_keeps_its_texture_and_another_replaces_it)
{
    const auto v = make();
    v->load(pattern_clip());
    auto* const first = v->get_video_texture();
    v->set_start_position(0.5F);
    v->play();
    ASSERT_TRUE(v->is_playing());

    v->load(pattern_clip());
    EXPECT_EQ(v->get_video_texture(), first);
    EXPECT_TRUE(v->is_playing());
    EXPECT_EQ(v->get_start_position(), 0.5F);

    const auto other = zyk::video_testing::red_clip();
    v->load(other);
    EXPECT_EQ(v->get_current_video(), other);
    EXPECT_EQ(v->get_width(), 64u);
    EXPECT_EQ(v->get_start_position(), 0.0F);
    EXPECT_FALSE(v->is_playing());
    // The playing texture of the first file has left the player.
    EXPECT_FALSE(videos.advance(10000));
}

TEST_F(video_asset_test, a_file_without_a_frame_rate_counts_thirty_pictures_a_second)
{
    const auto file = clip_without_rate();
    ASSERT_EQ(zyk::video_player::make_video_texture(file)->frame_rate(), 0.0F);
    const auto v = make();
    v->load(file);
    EXPECT_EQ(v->get_frame_duration(), 33333u);
    // The picture at 33,333 microseconds is the third of 60 a second.
    const auto shown = pixels_of(v->get_current_frame());
    EXPECT_EQ(shown, picture_of(file, 2));
    EXPECT_NE(shown, picture_of(file, 1));
}

TEST_F(video_asset_test, pause_and_play_continue_while_stop_and_play_start_over)
{
    const auto v = make();
    v->load(pattern_clip());
    v->set_start_position(0.5F);
    v->play();
    ASSERT_TRUE(v->is_playing());
    videos.advance(0);
    EXPECT_EQ(state(*v).frame_time, 500000);
    videos.advance(100000);
    const auto at_pause = state(*v);
    EXPECT_GT(at_pause.frame_time, 500000);

    v->pause();
    EXPECT_FALSE(v->is_playing());
    EXPECT_FALSE(videos.advance(100000));
    v->play();
    EXPECT_TRUE(v->is_playing());
    EXPECT_EQ(state(*v).frame_time, at_pause.frame_time);
    EXPECT_EQ(state(*v).clock, at_pause.clock);

    v->stop();
    EXPECT_FALSE(v->is_playing());
    v->play();
    videos.advance(0);
    EXPECT_EQ(state(*v).frame_time, 500000);
}

TEST_F(video_asset_test, resume_continues_only_a_paused_video)
{
    const auto v = make();
    v->load(pattern_clip());
    // Loaded and never played: stays stopped.
    v->resume();
    EXPECT_FALSE(v->is_playing());

    v->set_looped(true);
    v->play();
    videos.advance(0);
    videos.advance(200000);
    v->pause();
    const auto at_pause = state(*v);
    v->resume();
    EXPECT_TRUE(v->is_playing());
    EXPECT_EQ(state(*v).frame_time, at_pause.frame_time);
    EXPECT_TRUE(state(*v).loop);

    // A playing video goes on untouched.
    v->resume();
    EXPECT_EQ(state(*v).clock, at_pause.clock);

    v->stop();
    v->resume();
    EXPECT_FALSE(v->is_playing());
}

TEST_F(video_asset_test, a_new_player_takes_the_texture_over)
{
    const auto v = make();
    v->load(pattern_clip());
    v->play();
    zyk::video_player other;
    other.stop();
    v->set_player(other);
    EXPECT_EQ(v->get_player(), &other);
    EXPECT_FALSE(videos.advance(0));
    EXPECT_TRUE(other.advance(0));
    // Back before the other player goes.
    v->set_player(videos);
    EXPECT_FALSE(other.advance(0));
    EXPECT_TRUE(videos.advance(0));
}

TEST_F(video_asset_test, a_destroyed_video_leaves_the_player)
{
    auto v = make();
    v->load(pattern_clip());
    v->play();
    ASSERT_TRUE(videos.advance(0));
    assets.get_images().clear();
    v.reset();
    EXPECT_FALSE(videos.advance(0));
}

TEST_F(video_asset_test, without_a_player_a_video_loads_and_waits_for_one_to_play)
{
    const auto v = std::make_shared<zyk::assets::video>("free", &engine);
    v->load(pattern_clip());
    EXPECT_EQ(v->get_current_video(), pattern_clip());
    EXPECT_EQ(pixels_of(v->get_current_frame()), picture_of(pattern_clip(), 1));
    EXPECT_EQ(v->get_width(), 0u);
    v->play();
    EXPECT_FALSE(v->is_playing());

    v->set_player(videos);
    EXPECT_EQ(v->get_width(), 320u);
    v->play();
    EXPECT_TRUE(v->is_playing());
    EXPECT_TRUE(videos.advance(0));
}

TEST_F(video_asset_test, a_missing_file_fails_and_keeps_what_was_loaded)
{
    const auto v = make();
    v->load(pattern_clip());
    EXPECT_THAT(message_of<std::runtime_error>([&] { v->load(folder.str() + "/missing.mp4"); }),
        ::testing::HasSubstr("missing.mp4"));
    EXPECT_EQ(v->get_current_video(), pattern_clip());
    EXPECT_NE(v->get_video_texture(), nullptr);
}

// A file FFmpeg cannot open raises an error naming the file and FFmpeg's
// reason, as a sound or a picture that cannot be decoded does (a script
// catches it), and is logged; what was loaded stays. (It was only logged,
// and the load returned as if it had loaded.)
TEST_F(video_asset_test, a_file_the_player_cannot_open_raises_naming_it_and_keeps_what_was_loaded)
{
    const auto file = folder.write("broken.mp4", "not a video");
    const auto v = make();
    v->load(pattern_clip());
    const std::string refused = message_of<zyk::resource_loading_error>([&] { v->load("broken.mp4"); });
    EXPECT_THAT(refused, ::testing::HasSubstr("Unable to load video: " + file + ": FFmpeg cannot open it: "));
    EXPECT_EQ(v->get_current_video(), pattern_clip());
    EXPECT_NE(v->get_video_texture(), nullptr);
    EXPECT_EQ(v->get_width(), 320u);
    EXPECT_FALSE(logs.at_least(zyk::severity_level::error, "video_texture(" + file + ")").empty());
}

// A file that is no regular file (a FIFO, which would hold the demuxer for
// ever), and a video whose pictures are larger than the render back end
// draws (an animated picture whose screen is 8192 x 8192, with the back end
// at 4096 a side) are refused naming the file, before any picture is
// decoded; what was loaded stays.
TEST_F(video_asset_test, files_that_are_no_regular_file_or_too_large_for_the_back_end_are_refused)
{
    engine.largest_side = 4096;
    const std::string fifo = folder.str() + "/pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto screen = folder.write("screen.gif", zyk::testing::gif_with_screen(8192, 8192));
    const auto v = make();
    v->load(pattern_clip());
    EXPECT_THAT(message_of<std::runtime_error>([&] { v->load("pipe.mp4"); }),
        ::testing::EndsWith("cannot read " + fifo + ": it is a FIFO, not a regular file"));
    EXPECT_THAT(message_of<std::runtime_error>([&] { v->load("screen.gif"); }),
        ::testing::EndsWith("Unable to load video: " + screen
            + ": its pictures are 8192x8192 pixels, larger than the render back end draws: at most 4096 pixels a side"));
    EXPECT_EQ(v->get_current_video(), pattern_clip());
}

TEST_F(asset_manager_test, loading_a_video_needs_a_resource_manager)
{
    const auto v = assets.create_image("clip", image_type::video)->as_video();
    EXPECT_THAT(message_of<std::logic_error>([&] { v->load("clip.mp4"); }),
        ::testing::HasSubstr("You are trying to use singleton which doesn't exist."));
    EXPECT_EQ(v->get_current_video(), "none");
}

} // namespace
