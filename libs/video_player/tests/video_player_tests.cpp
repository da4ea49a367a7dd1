#include "clips.hpp"
#include "playing_video_stub.hpp"

#include <zyk/testing/wait.hpp>
#include <zyk/utils/log_configurator.hpp>
#include <zyk/video_player/video_player.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zyk::video_player;
using zyk::video_texture;
using zyk::testing::wait_until;
namespace clips = zyk::video_testing;

// CPU seconds used by the whole process (every thread) while `wait` runs.
double cpu_seconds_during(const std::function<void()>& wait)
{
    const auto used = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double before = used();
    wait();
    return used() - before;
}

std::int64_t clock_of(video_player& player, video_texture& texture)
{
    std::int64_t clock = 0;
    player.post_command(&texture, [&] { clock = texture.get_state().clock; });
    return clock;
}

// Microseconds of real time since `start`.
std::int64_t microseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

// What the clock may be ahead of the time the test measured: up to a picture
// of the test clips (the player stamps when a playing video wakes it, after
// the test's own stamp).
constexpr std::int64_t picture_slack = 50000;

// Waits until the texture's clock passed `clock` (microseconds).
bool wait_for_clock(video_player& player, video_texture& texture, std::int64_t clock)
{
    return wait_until([&] { return clock_of(player, texture) > clock; });
}

TEST(video_player, an_idle_player_uses_no_time)
{
    const auto texture = video_player::make_video_texture(clips::pattern_clip());
    video_player player;
    player.add_video(texture.get());
    std::this_thread::sleep_for(50ms);
    EXPECT_LT(cpu_seconds_during([] { std::this_thread::sleep_for(1s); }), 0.1);
    EXPECT_EQ(texture->get_state().playback, zyk::video_playback::stopped);
}

// A playing video whose file is missing is reported once and left out, so the
// thread goes idle instead of spinning on it.
TEST(video_player, a_missing_video_is_reported_and_the_thread_backs_off)
{
    zyk::log_configurator logs;
    logs.set_severity_filter(static_cast<zyk::severity_level>(100));
    std::mutex mutex;
    std::vector<std::string> lines;
    logs.set_log_record_callback(
        [&](zyk::severity_level, const std::string& channel, const std::string& message) {
            const std::lock_guard lock(mutex);
            lines.push_back(channel + ": " + message);
        },
        zyk::severity_level::error);

    const auto missing = video_player::make_video_texture((clips::clip_folder() / "missing.mp4").string());
    const auto good = video_player::make_video_texture(clips::pattern_clip());
    // Declared after the textures, so that it stops before they go.
    video_player player;
    player.post_command(missing.get(), [&] { missing->play(0, 0, true); });
    player.add_video(missing.get());
    std::this_thread::sleep_for(50ms);
    EXPECT_LT(cpu_seconds_during([] { std::this_thread::sleep_for(1s); }), 0.1);

    // A good video beside it still plays.
    player.add_video(good.get());
    player.post_command(good.get(), [&] { good->play(0, 0, false); });
    EXPECT_TRUE(wait_for_clock(player, *good, 100000));
    player.post_command(missing.get(), [] {});
    std::this_thread::sleep_for(50ms);
    logs.set_log_record_callback({}, zyk::severity_level::error);

    int reports = 0;
    for (const auto& line : lines) {
        reports += line.rfind("video_player: ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
}

// H.264 with B-frames in AVI: the pictures carry no presentation time, only
// FFmpeg's best-effort one. The looping clip plays at its own pace, and the
// thread waits between its pictures instead of decoding on and on.
TEST(video_player, a_clip_without_presentation_times_plays_without_spinning)
{
    const auto texture = video_player::make_video_texture(clips::clip("bframes.avi",
        "-f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v libx264 -bf 2 -pix_fmt yuv420p"));
    ASSERT_TRUE(texture->state_flag());
    video_player player;
    player.add_video(texture.get());
    player.post_command(texture.get(), [&] { texture->play(0, 0, true); });
    // It moves past its first picture (a generous bound for a loaded machine).
    std::int64_t frame_time = -1;
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         frame_time <= 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        player.post_command(texture.get(), [&] { frame_time = texture->get_state().frame_time; });
    }
    EXPECT_GT(frame_time, 0);
    EXPECT_LT(cpu_seconds_during([] { std::this_thread::sleep_for(1s); }), 0.1);
    EXPECT_TRUE(texture->is_playing());
    player.remove_video(texture.get());
}

TEST(video_player, a_texture_registered_while_playing_advances_by_itself)
{
    const auto texture = video_player::make_video_texture(clips::pattern_clip());
    video_player player;
    const auto start = std::chrono::steady_clock::now();
    texture->play(0, 0, false);
    player.add_video(texture.get());
    ASSERT_TRUE(wait_for_clock(player, *texture, 150000));
    // It plays in real time: never ahead of the time that passed.
    std::int64_t clock = 0;
    std::int64_t frame_time = 0;
    player.post_command(texture.get(), [&] {
        clock = texture->get_state().clock;
        frame_time = texture->get_state().frame_time;
    });
    EXPECT_LE(clock, microseconds_since(start) + picture_slack);
    EXPECT_GE(frame_time, clock);
}

TEST(video_player, idle_time_after_a_pause_is_not_played)
{
    const auto texture = video_player::make_video_texture(clips::pattern_clip());
    video_player player;
    player.add_video(texture.get());
    player.post_command(texture.get(), [&] { texture->play(0, 0, false); });
    ASSERT_TRUE(wait_for_clock(player, *texture, 100000));
    player.post_command(texture.get(), [&] { texture->pause(); });
    const auto paused_at = clock_of(player, *texture);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(clock_of(player, *texture), paused_at);

    // The second run plays no more than the real time it lasted: the 400 ms
    // of the pause are not added.
    const auto resumed = std::chrono::steady_clock::now();
    player.post_command(texture.get(), [&] { texture->play(0, 0, false); });
    ASSERT_TRUE(wait_for_clock(player, *texture, paused_at + 100000));
    player.post_command(texture.get(), [&] { texture->pause(); });
    const auto played = clock_of(player, *texture);
    EXPECT_GT(played, paused_at + 100000);
    EXPECT_LE(played, paused_at + microseconds_since(resumed) + picture_slack);
}

TEST(video_player, videos_of_different_rates_advance_together)
{
    const auto fast = video_player::make_video_texture(clips::pattern_clip());
    const auto slow = video_player::make_video_texture(clips::slow_clip());
    video_player player;
    player.post_command(nullptr, [&] {
        fast->play(0, 0, true);
        slow->play(0, 0, true);
    });
    player.add_video(fast.get());
    player.add_video(slow.get());
    ASSERT_TRUE(wait_for_clock(player, *fast, 200000));
    std::int64_t fast_clock = 0;
    std::int64_t slow_clock = 0;
    std::int64_t fast_frame = 0;
    std::int64_t slow_frame = 0;
    player.post_command(nullptr, [&] {
        fast_clock = fast->get_state().clock;
        slow_clock = slow->get_state().clock;
        fast_frame = fast->get_state().frame_time;
        slow_frame = slow->get_state().frame_time;
    });
    EXPECT_GT(fast_clock, 200000);
    // Both advance by the same time in each turn of the thread.
    EXPECT_LT(std::abs(fast_clock - slow_clock), 50000);
    // Each shows the picture due at its clock: the slower one is not pulled
    // ahead by the turns that the faster one needs.
    EXPECT_LE(fast_frame - fast_clock, 33334);
    EXPECT_LE(slow_frame - slow_clock, 100000);
}

TEST(video_player, advances_by_hand_while_stopped)
{
    const auto texture = video_player::make_video_texture(clips::pattern_clip());
    video_player player;
    player.stop();
    player.stop();
    player.add_video(texture.get());
    EXPECT_FALSE(player.advance(40000));

    player.post_command(texture.get(), [&] { texture->play(0, 0, false); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(texture->get_state().clock, -1);
    EXPECT_TRUE(player.advance(40000));
    EXPECT_EQ(texture->get_state().clock, 40000 - 1);
    EXPECT_NEAR(texture->get_state().frame_time, 66667, 1);

    player.remove_video(texture.get());
    EXPECT_FALSE(player.advance(40000));

    // Back on its thread the player picks the playing texture up again.
    player.add_video(texture.get());
    player.start();
    player.start();
    EXPECT_TRUE(wait_for_clock(player, *texture, 100000));
    player.remove_video(texture.get());
}

// A playing texture whose next picture is an hour away, as a damaged file
// can give.
class far_texture final : public zyk::testing::playing_video_stub {
public:
    far_texture()
        : playing_video_stub(std::int64_t{3600} * 1000000)
    {
    }
};

// Stopping the player must not wait for such a picture.
TEST(video_player, stop_does_not_wait_for_a_far_picture)
{
    far_texture texture;
    video_player player;
    player.add_video(&texture);
    std::this_thread::sleep_for(100ms);
    const auto before = std::chrono::steady_clock::now();
    player.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST(video_player, commands_run_at_once_under_the_lock)
{
    video_player player;
    bool ran = false;
    player.post_command(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(player.post_command(nullptr, std::function<void()>{}), std::bad_function_call);
    // The lock was released: another command runs.
    player.post_command(nullptr, [&] { ran = false; });
    EXPECT_FALSE(ran);
    player.add_video(nullptr);
    player.remove_video(nullptr);
}

} // namespace
