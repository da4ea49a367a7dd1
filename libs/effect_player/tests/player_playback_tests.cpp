/*
 * Tests playback states at two levels: switch_state on a bare atomic, then a whole effect player
 * driven through play, pause and stop. The first group tries the table of changes, the refused
 * arguments and a race between threads, with plain integers as states. The player tests share a
 * fixture that holds a player without an effect and a listener that keeps the face numbers it was
 * told. They judge a request by the state reported afterwards, that record, the log, and whether
 * the recognizer and the video thread still do work.
 */
#include "../../video_player/tests/playing_video_stub.hpp"
#include "support/effect_folder.hpp"
#include "support/player_frames.hpp"

#include <zyk/effect_player/effect_player.hpp>
#include <zyk/effect_player/internal/effect_player_impl.hpp>
#include <zyk/effect_player/internal/playback_state.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/event_manager.hpp>
#include <zyk/video_player/video_player.hpp>
#include <zyk/video_player/video_texture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyk::interfaces::effect_player_playback_state;
using zyk::testing::without_line;
using playback_state = effect_player_playback_state;

constexpr std::int32_t stopped = 0;
constexpr std::int32_t playing = 1;
constexpr std::int32_t paused = 2;

TEST(switch_state, allows_the_changes_of_the_table_and_leaves_refused_ones_alone)
{
    struct change {
        std::int32_t from;
        std::int32_t to;
        bool allowed;
    };
    // All nine pairs of the three states. Asking for the state already held is refused, and so is
    // going from stopped to paused; the other five pairs are allowed.
    const change table[] = {
        {playing, playing, false}, {playing, paused, true}, {playing, stopped, true},
        {paused, playing, true}, {paused, paused, false}, {paused, stopped, true},
        {stopped, playing, true}, {stopped, paused, false}, {stopped, stopped, false},
    };
    for (const auto& c : table) {
        std::atomic<std::int32_t> value{c.from};
        EXPECT_EQ(zyk::playback_state::switch_state(&value, c.to), c.allowed) << c.from << " -> " << c.to;
        // The return value alone is not enough: after a refused change from stopped to paused the
        // atomic must still hold 0.
        EXPECT_EQ(value.load(), c.allowed ? c.to : c.from) << c.from << " -> " << c.to;
    }
}

TEST(switch_state, refuses_a_missing_value_and_an_unknown_state)
{
    const std::string path = "libs/effect_player/zyk/effect_player/internal/playback_state";
    EXPECT_LOCATED_THROW(zyk::playback_state::switch_state(nullptr, playing), std::invalid_argument, path,
        "argument \"to_switch\" value is null");
    std::atomic<std::int32_t> value{playing};
    // The neighbours of the valid range 0 to 2 on either side, so a check of only one bound would
    // be caught.
    for (const std::int32_t unknown : {3, -1}) {
        EXPECT_LOCATED_THROW(zyk::playback_state::switch_state(&value, unknown), std::invalid_argument, path,
            "\"switch_state\" call attempt with unexpected \"new_value\" argument");
    }
    // Both refusals must come before anything is stored.
    EXPECT_EQ(value.load(), playing);
}

TEST(switch_state, lets_only_one_of_racing_requests_succeed)
{
    // Many threads ask for the same change at once; exactly one may make it.
    for (int round = 0; round < 50; ++round) {
        std::atomic<std::int32_t> value{playing};
        std::atomic<int> succeeded{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                // The threads spin here until all four exist, so that their requests fall close
                // together instead of one after another as the threads are created.
                while (!go.load()) {
                }
                // A thread that comes after the winner asks for paused to paused, which the table
                // refuses. Two successes in one round would mean that checking the old state and
                // storing the new one are not a single atomic step.
                if (zyk::playback_state::switch_state(&value, paused)) {
                    ++succeeded;
                }
            });
        }
        go = true;
        for (auto& t : threads) {
            // The joins come before the checks, so both atomics have their final values when they
            // are read.
            t.join();
        }
        EXPECT_EQ(succeeded.load(), 1);
        EXPECT_EQ(value.load(), paused);
    }
}

// Counts the face numbers it is told.
class face_numbers : public zyk::interfaces::face_number_listener {
public:
    void on_face_number_changed(std::int32_t count) override { told.push_back(count); }
    std::vector<std::int32_t> told;
};

// A video that always plays and is due every millisecond: the video player's
// thread decodes it for as long as the thread runs.
class always_playing_video : public zyk::testing::playing_video_stub {
public:
    always_playing_video()
        : playing_video_stub(1000)
    {
    }
};

class player_playback : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    player_playback()
    {
        player = zyk::effect_player::create({720, 1280, 0, 2, false, false});
        player->add_face_number_listener(faces);
    }

    [[nodiscard]] zyk::effect_player::impl& impl() { return zyk::impl_of(*player); }
    [[nodiscard]] std::vector<std::string> playback_lines() const
    {
        return logs.messages(zyk::severity_level::info, "Playback ");
    }

    // Declared before the player, so it is built before the constructor hands it over and is
    // destroyed only after the fixture has let go of the player.
    std::shared_ptr<face_numbers> faces = std::make_shared<face_numbers>();
    std::shared_ptr<zyk::effect_player> player;
};

TEST_F(player_playback, follows_the_table_and_tells_the_face_listeners_zero_on_every_suspension)
{
    enum class request { play, pause, stop };
    // What one request must lead to. The two counts are running totals since the start of the
    // test, not the number added by this step.
    struct step {
        request asked;
        playback_state after;
        std::size_t zeros_told; // so far
        std::size_t play_lines; // so far
    };
    // A new player plays; without an effect only "play" is logged.
    const step steps[] = {
        {request::play, playback_state::playing, 0, 0},
        {request::pause, playback_state::paused, 1, 0},
        {request::pause, playback_state::paused, 1, 0},
        {request::stop, playback_state::stopped, 2, 0},
        {request::pause, playback_state::stopped, 2, 0},
        {request::stop, playback_state::stopped, 2, 0},
        {request::play, playback_state::playing, 2, 1},
        {request::play, playback_state::playing, 2, 1},
        {request::stop, playback_state::stopped, 3, 1},
        {request::play, playback_state::playing, 3, 2},
    };
    // The first request below is therefore playing to playing, which is refused: it adds no log
    // line, while the play that follows a stop does.
    EXPECT_EQ(player->get_playback_state(), playback_state::playing);
    int index = 0;
    for (const auto& s : steps) {
        switch (s.asked) {
        case request::play: player->playback_play(); break;
        case request::pause: player->playback_pause(); break;
        case request::stop: player->playback_stop(); break;
        }
        EXPECT_EQ(player->get_playback_state(), s.after) << "step " << index;
        // Comparing with a vector of that many zeros checks the count and the content at once.
        // After pause, pause and stop it holds two zeros: the repeated pause adds none, but
        // stopping an already paused player does.
        EXPECT_EQ(faces->told, std::vector<std::int32_t>(s.zeros_told, 0)) << "step " << index;
        EXPECT_EQ(playback_lines(), std::vector<std::string>(s.play_lines, "Playback 'play'")) << "step " << index;
        ++index;
    }
}

TEST_F(player_playback, refuses_to_suspend_into_playing)
{
    // Calls the implementation directly, because the public playback_pause and playback_stop take
    // no state and so cannot ask for this one.
    EXPECT_LOCATED_THROW(impl().playback_suspend(playback_state::playing), std::invalid_argument,
        "libs/effect_player/zyk/effect_player/internal/effect_player_impl",
        "\"effect_player::impl::playback_pause\" call attemptwith wrong \"new_state\" argument value");
    EXPECT_EQ(player->get_playback_state(), playback_state::playing);
    // The refusal comes before the listeners are told, so a failed call leaves no zero behind.
    EXPECT_TRUE(faces->told.empty());
}

TEST_F(player_playback, stop_forgets_the_last_processed_frame_and_pause_keeps_it)
{
    // Placed straight into the player as its last frame, so the test needs no run of the
    // recognizer to have something to forget.
    impl().current_frame_data() = zyk::testing::camera_frame(7, zyk::testing::face::tracked);
    player->playback_pause();
    EXPECT_NE(impl().current_frame_data().find_event<zyk::full_image_t>(), nullptr);
    player->playback_stop();
    EXPECT_EQ(impl().current_frame_data().find_event<zyk::full_image_t>(), nullptr);
    EXPECT_EQ(impl().current_frame_data().find_event<zyk::ftk_recognition_result>(), nullptr);
}

TEST_F(player_playback, suspension_stops_the_recognizer_and_the_video_thread_and_play_starts_them_again)
{
    zyk::testing::processed_frames processed(impl());
    // One frame goes through while the player still plays. It gives the baseline of 1 and shows
    // that the recognizer works before it is suspended.
    zyk::testing::process(player->recognizer(), zyk::testing::camera_frame(1, zyk::testing::face::none));
    EXPECT_EQ(processed.numbers(), std::vector<std::uint64_t>{1});

    std::uint64_t number = 1;
    for (const auto suspend : {playback_state::paused, playback_state::stopped}) {
        SCOPED_TRACE(static_cast<int>(suspend));
        // The second round starts from playing as well, because the first one ends with
        // playback_play, so both suspensions are allowed changes.
        impl().playback_suspend(suspend);
        always_playing_video video;
        impl().video_player().add_video(&video);
        // Frame 2 in the first round and frame 3 in the second. The last processed number must
        // stay one behind, at 1 and then 2, until play is asked for.
        auto waiting = zyk::testing::camera_frame(++number, zyk::testing::face::none);
        player->recognizer().push_frame_data_direct(waiting);
        // Neither the recognizer's worker nor the video thread runs.
        EXPECT_EQ(processed.numbers().back(), number - 1);
        EXPECT_EQ(video.decoded.load(), 0);

        player->playback_play();
        // The frame is not pushed again: the one that was handed over during the suspension has to
        // be picked up once playback goes on.
        zyk::testing::wait_for_processed_frame(player->recognizer());
        EXPECT_EQ(processed.numbers().back(), number);
        zyk::testing::wait_until([&] { return video.decoded.load() > 0; });
        // The video is a local of this round, so the player must give it up before it goes out of
        // scope while the video thread is running.
        impl().video_player().remove_video(&video);
    }
}

TEST_F(player_playback, set_max_faces_caps_at_four_with_a_warning_and_refuses_negative_counts)
{
    struct request {
        std::int32_t asked;
        std::int32_t kept;
        const char* warning; // nullptr: none
    };
    // The excessive counts come after smaller ones, so the kept 4 must come from the cap and not
    // from an earlier request: after 0, asking for 5 gives 4.
    const request requests[] = {
        {4, 4, nullptr},
        {0, 0, nullptr},
        {5, 4, "Couldn't set max_faces count. Max faces count: 4. You set: 5. "},
        {2, 2, nullptr},
        {7, 4, "Couldn't set max_faces count. Max faces count: 4. You set: 7. "},
    };
    EXPECT_EQ(impl().max_faces(), 1);
    for (const auto& r : requests) {
        // Emptied for each request, so that a warning from an earlier one cannot be taken for this
        // one's.
        logs.clear();
        player->set_max_faces(r.asked);
        EXPECT_EQ(impl().max_faces(), r.kept) << r.asked;
        const auto warnings = logs.messages(zyk::severity_level::warning);
        EXPECT_EQ(warnings, r.warning ? std::vector<std::string>{r.warning} : std::vector<std::string>{}) << r.asked;
    }

    // A value that is neither the initial 1 nor the cap of 4, so a refused request that reset or
    // capped the count would show.
    player->set_max_faces(3);
    for (const std::int32_t negative : {-1, -100}) {
        logs.clear();
        // This is the text of Boost's numeric conversion for a value below the target's range: a
        // negative count fails as a conversion and is not quietly raised to 0.
        EXPECT_EQ(zyk::testing::message_of<std::exception>([&] { player->set_max_faces(negative); }),
            "bad numeric conversion: negative overflow");
        EXPECT_EQ(impl().max_faces(), 3);
        // The recognizer was not asked either (it would log its own refusal).
        EXPECT_TRUE(logs.at_least(zyk::severity_level::warning).empty());
    }
}

TEST_F(player_playback, without_an_effect_the_effect_operations_do_nothing)
{
    EXPECT_EQ(player->current_scene(), nullptr);
    player->update_effect_media();
    player->apply_effect_media_state();
    player->set_effect_volume(0.5F);
    // The two sides are separate calls, so this and the next two lines check that asking twice
    // gives the same object even with no effect loaded.
    EXPECT_EQ(player->input_manager(), player->input_manager());
    EXPECT_EQ(player->effect_manager(), player->effect_manager());
    EXPECT_EQ(player->debug_interface(), player->debug_interface());
    // (The audio device, absent here, may complain on its own channel.)
    EXPECT_TRUE(logs.at_least(zyk::severity_level::warning, "EffectPlayer").empty());
}

} // namespace
