// The audio track asset over an audio manager whose units only record what
// they are asked.

#include "effect_folder.hpp"

#include <zyk/testing/located.hpp>

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/internal/assets/audio_track.hpp>
#include <zyk/utils/error.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using zyk::testing::message_of;

// What the fake units were asked, in order, across every unit.
struct sound_log {
    // File name, start and end in milliseconds. An entry is added only when a unit is really made,
    // so a decoding error leaves no trace here.
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> created;
    std::vector<std::string> calls;
    // Raised by the constructor of fake_unit and lowered by its destructor, so tests can see
    // whether a replaced or refused unit was destroyed.
    int alive = 0;
    // Status of the next units made; a name here raises a loading error.
    bool ready = true;
    // Compared with the end of the file name, so "tone.ogg" matches the full URL; empty turns the
    // error off.
    std::string undecodable;
};

class fake_unit : public zyk::audio_unit::impl {
public:
    // The unit keeps a reference and writes to the log again when destroyed, so the log must
    // outlive every unit.
    explicit fake_unit(sound_log& log) : m_log(log) { ++m_log.alive; }
    ~fake_unit() override { --m_log.alive; }

    void play(bool loop) override { m_log.calls.push_back(loop ? "play looped" : "play"); }
    void stop() override { m_log.calls.push_back("stop"); }
    void pause() override { m_log.calls.push_back("pause"); }
    void resume() override { m_log.calls.push_back("resume"); }
    void set_volume(float volume) override { m_log.calls.push_back("volume " + std::to_string(volume)); }
    bool get_status() override { return m_ready; }

private:
    sound_log& m_log;
    // Copied from the log when the unit is made, so changing ready later does not affect existing
    // units. The initializer reads m_log, which therefore has to stay declared first.
    bool m_ready = m_log.ready;
};

class fake_audio : public zyk::audio_manager::impl {
public:
    explicit fake_audio(sound_log& log) : m_log(log) {}

    std::unique_ptr<zyk::audio_unit::impl> create_audio_unit(const std::string& file_name, std::int64_t start_ms,
                                                             std::int64_t end_ms) override
    {
        // Every string ends with the empty string, so without the second check an empty name would
        // refuse every file.
        if (file_name.ends_with(m_log.undecodable) && !m_log.undecodable.empty()) {
            throw zyk::resource_loading_error("audio", "Failed to decode wav file", file_name);
        }
        m_log.created.emplace_back(file_name, start_ms, end_ms);
        return std::make_unique<fake_unit>(m_log);
    }
    void enable(bool) override {}

private:
    sound_log& m_log;
};

class audio_track_test : public ::testing::Test {
protected:
    audio_track_test()
    {
        resources.add_scheme_handler("file");
        resources.add_base_url("file://" + folder.str());
        // The files must exist for the lookup by relative name to succeed, but their content does
        // not matter because the fake never opens them.
        folder.write("beep.wav", "x");
        folder.write("sounds/tone.ogg", "x");
        assets.media_play_callback = [this](const std::string& file, bool looped, std::int64_t from, std::int64_t to) {
            played.emplace_back(file, looped, from, to);
        };
    }

    std::shared_ptr<zyk::assets::audio_track> track(const std::string& name = "sound")
    {
        return std::dynamic_pointer_cast<zyk::assets::audio_track>(assets.create_audio_track(name));
    }
    // The name a track keeps and hands on: the URL of the file found.
    std::string path(const std::string& relative) const { return "file://" + folder.str() + "/" + relative; }

    log_capture logs;
    // Declared before the audio manager and the assets, hence destroyed after them: units still
    // alive at that point lower the counter in this log.
    sound_log sounds;
    temp_folder folder;
    // Not handed to the assets below; load reaches it as a singleton, so it only has to exist
    // while a test runs.
    zyk::resource_manager resources;
    recording_render_engine engine;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio{std::make_unique<fake_audio>(sounds)};
    zyk::asset_manager assets{surface, videos, audio};
    std::vector<std::tuple<std::string, bool, std::int64_t, std::int64_t>> played;
};

TEST_F(audio_track_test, a_fresh_track_holds_nothing_and_ignores_playback)
{
    const auto t = track();
    EXPECT_FLOAT_EQ(t->get_volume(), 0.7F);
    EXPECT_EQ(t->get_current_track(), "");
    EXPECT_EQ(t->get_start_position(), 0.0F);
    EXPECT_EQ(t->get_end_position(), 0.0F);
    EXPECT_EQ(t->as_media().get(), static_cast<zyk::interfaces::media*>(t.get()));

    // Without a unit the flags are kept but not reported.
    t->set_looped(true);
    t->play();
    t->resume();
    EXPECT_FALSE(t->is_playing());
    EXPECT_FALSE(t->is_looped());
    t->pause();
    t->stop();
    EXPECT_TRUE(sounds.calls.empty());
    EXPECT_TRUE(played.empty());
}

TEST_F(audio_track_test, volume_is_kept_between_0_and_1_and_handed_to_the_unit)
{
    const auto t = track();
    // NaN fails every ordered comparison, so it needs its own row: it must end as 0, not pass
    // through. The 0.25 row comes last because the load below hands on whatever volume is kept.
    for (const auto& [given, kept] : std::vector<std::pair<float, float>>{{1.5F, 1.0F}, {-2.0F, 0.0F}, {NAN, 0.0F}, {0.25F, 0.25F}}) {
        t->set_volume(given);
        EXPECT_EQ(t->get_volume(), kept) << given;
    }
    EXPECT_TRUE(sounds.calls.empty());

    t->load("beep.wav");
    t->set_volume(3);
    // The first entry comes from load, which passes the kept volume to the new unit. The second
    // shows that 3 is cut to 1 before the unit sees it.
    EXPECT_EQ(sounds.calls, (std::vector<std::string>{"volume 0.250000", "volume 1.000000"}));
}

TEST_F(audio_track_test, load_makes_a_unit_for_the_range_the_positions_give_then)
{
    const auto t = track();
    t->set_start_position(1.5F);
    t->set_end_position(2.25F);
    t->load("sounds/tone.ogg");
    ASSERT_EQ(sounds.created.size(), 1u);
    // Positions are set in seconds and reach the unit in whole milliseconds: 1.5 becomes 1500 and
    // 2.25 becomes 2250.
    EXPECT_EQ(sounds.created[0], std::make_tuple(path("sounds/tone.ogg"), std::int64_t{1500}, std::int64_t{2250}));
    EXPECT_EQ(t->get_current_track(), path("sounds/tone.ogg"));
    EXPECT_EQ(sounds.calls, (std::vector<std::string>{"volume 0.700000"}));

    // A later range is only what play reports, until the next load.
    t->set_start_position(0.5F);
    t->set_end_position(0.0F);
    t->set_looped(true);
    t->play();
    EXPECT_EQ(sounds.created.size(), 1u);
    // The callback gets the new range, 500 to 0, although the unit was made for 1500 to 2250 and
    // no second one was created.
    EXPECT_EQ(played, (decltype(played){{path("sounds/tone.ogg"), true, 500, 0}}));

    // Loading again replaces the unit; one is held at a time.
    t->load("beep.wav");
    EXPECT_EQ(sounds.alive, 1);
    EXPECT_EQ(std::get<1>(sounds.created.back()), 500);
    EXPECT_EQ(t->get_current_track(), path("beep.wav"));
    // The track was playing before this load, so a successful load also clears the playing flag.
    EXPECT_FALSE(t->is_playing());
}

TEST_F(audio_track_test, positions_outside_the_milliseconds_are_cut_to_them)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct row {
        float start, end;
        std::int64_t start_ms, end_ms;
    };
    // Seconds are multiplied by 1000 and the fraction is dropped towards zero: -0.0015 gives -1.5
    // and then -1, 0.0019 gives 1.9 and then 1. NaN becomes 0. Converting an out-of-range float to
    // an integer is undefined in C++, so huge and infinite values have to be cut to the limits
    // first.
    for (const row r : {
             row{NAN, 1e30F, 0, max},
             row{-1e30F, -0.0015F, min, -1},
             row{0.0019F, INFINITY, 1, max},
         }) {
        const auto t = track();
        t->set_start_position(r.start);
        t->set_end_position(r.end);
        t->load("beep.wav");
        EXPECT_EQ(sounds.created.back(), std::make_tuple(path("beep.wav"), r.start_ms, r.end_ms)) << r.start << " " << r.end;
        // Play must report the same converted numbers that the unit was made with.
        t->play();
        EXPECT_EQ(std::get<2>(played.back()), r.start_ms);
        EXPECT_EQ(std::get<3>(played.back()), r.end_ms);
    }
}

TEST_F(audio_track_test, playback_goes_to_the_unit_and_sets_the_playing_flag)
{
    const auto t = track();
    t->load("beep.wav");
    // Drops the volume call made by load, so that the count at the end covers the five steps
    // alone.
    sounds.calls.clear();

    struct step {
        void (zyk::interfaces::media::*call)();
        const char* unit_call;
        bool playing;
    };
    // The last step resumes after a stop: the flag follows the latest call, whatever state came
    // before.
    for (const step s : {
             step{&zyk::interfaces::media::play, "play", true},
             step{&zyk::interfaces::media::pause, "pause", false},
             step{&zyk::interfaces::media::resume, "resume", true},
             step{&zyk::interfaces::media::stop, "stop", false},
             step{&zyk::interfaces::media::resume, "resume", true},
         }) {
        (t.get()->*s.call)();
        EXPECT_EQ(sounds.calls.back(), s.unit_call);
        EXPECT_EQ(t->is_playing(), s.playing) << s.unit_call;
    }
    EXPECT_EQ(sounds.calls.size(), 5u);
    // Only play reaches the media callback; the two resumes add nothing.
    EXPECT_EQ(played.size(), 1u);
    EXPECT_FALSE(t->is_looped());
    t->set_looped(true);
    EXPECT_TRUE(t->is_looped());
}

TEST_F(audio_track_test, a_sound_that_cannot_play_is_reported_and_not_held)
{
    const auto t = track();
    t->load("beep.wav");
    t->play();
    ASSERT_TRUE(t->is_playing());

    // Affects only the unit made by the next load; the one already playing keeps its own status.
    sounds.ready = false;
    t->load("sounds/tone.ogg");
    // Zero means that both the refused unit and the earlier beep.wav unit are gone, so a failed
    // load does not fall back to the previous sound.
    EXPECT_EQ(sounds.alive, 0);
    EXPECT_EQ(t->get_current_track(), "");
    EXPECT_FALSE(t->is_playing());
    EXPECT_THAT(logs.messages(zyk::severity_level::error),
        ::testing::Contains("Unable to load sound: " + path("sounds/tone.ogg")));
    t->play();
    // The one entry is from the play before the failed load; without a unit, play reports nothing.
    EXPECT_EQ(played.size(), 1u);

    // The same file once it can play.
    sounds.ready = true;
    t->load("sounds/tone.ogg");
    EXPECT_EQ(t->get_current_track(), path("sounds/tone.ogg"));
}

TEST_F(audio_track_test, loading_errors_pass_to_the_caller_and_leave_no_sound)
{
    const auto t = track();
    t->load("beep.wav");
    sounds.undecodable = "tone.ogg";
    EXPECT_THAT(message_of<zyk::resource_loading_error>([&] { t->load("sounds/tone.ogg"); }),
        ::testing::HasSubstr("Failed to decode wav file. For: " + path("sounds/tone.ogg")));
    EXPECT_EQ(t->get_current_track(), "");
    // The old unit is released even though load throws, so the caller is left with an empty track.
    EXPECT_EQ(sounds.alive, 0);

    EXPECT_THAT(message_of<std::runtime_error>([&] { t->load("missing.wav"); }), ::testing::HasSubstr("missing.wav"));
    // The fake would have recorded missing.wav had it been asked, so the file lookup fails before
    // any unit is requested.
    EXPECT_EQ(sounds.created.size(), 1u);
}

// No resource manager exists here either, so load must return before looking for one; otherwise it
// would throw as in the next test.
TEST(audio_track, without_an_audio_manager_load_does_nothing)
{
    zyk::assets::audio_track t(nullptr);
    t.load("beep.wav");
    EXPECT_EQ(t.get_current_track(), "");
}

// Kept outside the fixture, whose resource manager would satisfy the lookup.
TEST(audio_track, loading_needs_a_resource_manager)
{
    sound_log sounds;
    zyk::audio_manager audio{std::make_unique<fake_audio>(sounds)};
    zyk::assets::audio_track t(nullptr);
    t.set_audio_manager(audio);
    EXPECT_THAT(message_of<std::logic_error>([&] { t.load("beep.wav"); }),
        ::testing::HasSubstr("You are trying to use singleton which doesn't exist."));
    EXPECT_TRUE(sounds.created.empty());
}

} // namespace
