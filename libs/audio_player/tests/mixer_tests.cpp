/*
 * Tests the mixer from outside: each case writes small sound files into the scratch folder, mixes
 * a list of events into a silent base track and looks at single samples, at the number of frames
 * that sound, or at the log. Events name their files, and the fixture's resource manager finds
 * them in that folder. The base track is changed in place, so a test that mixes more than once
 * sets it up anew in between. Constant or ramp-shaped sources make the expected values easy to
 * work out by hand.
 */
#include "audio_fixture.hpp"

#include <zyk/audio_player/audio_mixer.hpp>
#include <zyk/testing/located.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace zyk::audio_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A silent base track of two channels at 32000 Hz.
zyk::audio_samples base_track(int milliseconds)
{
    zyk::audio_samples base;
    base.channels = 2;
    base.sample_rate = 32000;
    base.buffer.assign(static_cast<std::size_t>(milliseconds) * 64, 0);
    return base;
}

// One sample value repeated for every frame and channel.
std::vector<std::int16_t> constant(std::size_t frames, int channels, std::int16_t value)
{
    return std::vector<std::int16_t>(frames * static_cast<std::size_t>(channels), value);
}

// The base track holds 32 frames, or 64 interleaved samples, per millisecond, so an event time of
// 500 ms falls on frame 16000.
class mixer_test : public audio_fixture {
protected:
    // A new mixer serves each call, so two calls share only the base track and the collected log.
    void mix(std::vector<zyk::media_event> events, float gain = 1.0f)
    {
        zyk::audio_mixer().mix(base, std::move(events), gain);
    }

    [[nodiscard]] std::int16_t left(std::size_t frame) const { return base.buffer[frame * 2]; }
    [[nodiscard]] std::int16_t right(std::size_t frame) const { return base.buffer[frame * 2 + 1]; }

    // The first frame whose left sample is not 0, or the frame count.
    [[nodiscard]] std::size_t first_sounding_frame() const
    {
        std::size_t f = 0;
        while (f < base.buffer.size() / 2 && left(f) == 0) {
            ++f;
        }
        return f;
    }
    [[nodiscard]] std::size_t sounding_frames() const
    {
        std::size_t n = 0;
        for (std::size_t f = 0; f < base.buffer.size() / 2; ++f) {
            // A frame counts by its left sample alone, and one that happens to be 0 is missed; the
            // tests that use this count therefore mix sources that never hold 0.
            n += left(f) != 0 ? 1 : 0;
        }
        return n;
    }

    zyk::audio_samples base = base_track(1000);
};

TEST_F(mixer_test, an_empty_event_list_leaves_the_base_track_alone)
{
    base.buffer[7] = 123;
    const auto before = base.buffer;
    mix({});
    EXPECT_EQ(base.buffer, before);
    EXPECT_THAT(messages("audio_mixer", zyk::severity_level::debug), ElementsAre("base track info 2  32000 64000"));
}

TEST_F(mixer_test, a_sound_at_the_base_rate_gives_the_mean_of_each_sample_and_the_one_before)
{
    std::vector<std::int16_t> samples;
    for (int f = 0; f < 100; ++f) {
        samples.push_back(static_cast<std::int16_t>(100 * f));
        samples.push_back(static_cast<std::int16_t>(-50 * f - 7));
    }
    write_wav16(folder / "ramp.wav", 2, 32000, samples);
    mix({{"ramp.wav", false, 0, 0, 0}});

    // The first frame has none before it and counts as its own predecessor: right is -7, not the
    // -3 that a mean with silence would give.
    EXPECT_EQ(left(0), 0);
    EXPECT_EQ(right(0), -7);
    for (int f = 1; f < 100; ++f) {
        // For frame 1 left is (100 + 0) / 2 = 50 and right is -(57 + 7) / 2 = -32. Each sum is
        // even, so rounding plays no part.
        EXPECT_EQ(left(static_cast<std::size_t>(f)), (100 * f + 100 * (f - 1)) / 2) << f;
        EXPECT_EQ(right(static_cast<std::size_t>(f)), -(50 * f + 7 + 50 * (f - 1) + 7) / 2) << f;
    }
    // Used up: the rest of the track stays silent and the end is logged once.
    EXPECT_EQ(left(101), 0);
    EXPECT_EQ(right(101), 0);
    const auto log = messages("audio_mixer", zyk::severity_level::debug);
    // The track info ends in the count of samples, not frames: 100 frames of two channels are 200.
    // ElementsAre also fixes the order and allows no further record.
    EXPECT_THAT(log, ElementsAre("base track info 2  32000 64000", "ramp.wav start  0 0",
                         "track info 2  32000 200", HasSubstr("ramp.wav finished  ")));
}

TEST_F(mixer_test, a_mono_sound_plays_on_both_channels)
{
    // 1600 frames at 16000 Hz last 0.1 s, or 3200 frames of the base track, so frame 3000 is still
    // inside the sound.
    write_wav16(folder / "mono.wav", 1, 16000, constant(1600, 1, 1000));
    mix({{"mono.wav", false, 0, 0, 0}});
    for (const std::size_t f : {0, 100, 3000}) {
        EXPECT_EQ(left(f), 1000) << f;
        EXPECT_EQ(right(f), 1000) << f;
    }
}

TEST_F(mixer_test, gain_scales_and_loud_sums_saturate)
{
    write_wav16(folder / "loud.wav", 2, 32000, constant(3200, 2, 30000));
    write_wav16(folder / "low.wav", 2, 32000, constant(3200, 2, -30000));
    // The same samples under a second name: a file named twice in the list would start over
    // instead of sounding twice at once.
    write_wav16(folder / "low2.wav", 2, 32000, constant(3200, 2, -30000));
    write_wav16(folder / "half.wav", 2, 32000, constant(3200, 2, 8000));
    struct mix_case {
        std::vector<std::string> files;
        float gain;
        std::int16_t expected;
    };
    // Worked sums: 30000 + 8000 is clipped to 32767, -60000 to -32768, (-30000 + 8000) * -1 gives
    // 22000, and (-30000 + 30000 + 8000) * 0.5 gives 4000.
    for (const auto& c : std::vector<mix_case>{{{"loud.wav", "half.wav"}, 1.0f, 32767},
             {{"low.wav", "low2.wav"}, 1.0f, -32768},
             {{"low.wav", "half.wav"}, -1.0f, 22000},
             {{"low.wav", "loud.wav", "half.wav"}, 0.5f, 4000}}) {
        base = base_track(1000);
        std::vector<zyk::media_event> events;
        for (const auto& f : c.files) {
            events.push_back({f, false, 0, 0, 0});
        }
        mix(events, c.gain);
        EXPECT_EQ(left(50), c.expected) << c.files.size() << " sounds, gain " << c.gain;
        EXPECT_EQ(right(50), c.expected) << c.files.size() << " sounds, gain " << c.gain;
    }
}

// A gain that is not a finite number is refused before anything is mixed; a
// huge one saturates like any loud sum.
TEST_F(mixer_test, a_gain_that_is_not_finite_is_refused)
{
    write_wav16(folder / "loud.wav", 2, 32000, constant(3200, 2, 30000));
    write_wav16(folder / "low.wav", 2, 32000, constant(3200, 2, -30000));
    const std::vector<zyk::media_event> both = {{"loud.wav", false, 0, 0, 0}, {"low.wav", false, 0, 0, 0}};
    const std::vector<std::pair<float, std::string>> refused = {{std::numeric_limits<float>::quiet_NaN(), "nan"},
        {std::numeric_limits<float>::infinity(), "inf"}, {-std::numeric_limits<float>::infinity(), "-inf"}};
    for (const auto& [gain, text] : refused) {
        base = base_track(1000);
        EXPECT_LOCATED_THROW(mix(both, gain), std::invalid_argument, "libs/audio_player/zyk/audio_player/audio_mixer",
            "The mixing gain is not a finite number: " + text);
        // The base track must still be silent, which shows that the gain is checked before the
        // first sample is written.
        EXPECT_EQ(sounding_frames(), 0U);
    }
    // The sum of the two overflows to infinities of both signs.
    base = base_track(1000);
    // 30000 * 3e38 is past the largest float and becomes infinity, which has to end at the upper
    // limit of 16 bits.
    mix({{"loud.wav", false, 0, 0, 0}}, 3e38F);
    EXPECT_EQ(left(50), 32767);
    base = base_track(1000);
    mix(both, std::numeric_limits<float>::max());
    // Infinities of opposite sign add up to NaN, which has no integer value; the result expected
    // for it is silence.
    EXPECT_EQ(left(50), 0);
}

TEST_F(mixer_test, from_and_to_cut_the_sound)
{
    // One second of 1000, then one second of 2000, then one of 3000.
    auto samples = constant(8000, 1, 1000);
    for (const std::int16_t v : {2000, 3000}) {
        const auto part = constant(8000, 1, v);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    write_wav16(folder / "steps.wav", 1, 8000, samples);

    base = base_track(3000);
    // Starting 1000 ms in leaves two seconds, or 64000 base frames, with the step from 2000 to
    // 3000 near frame 32000. A "to" of 0 sets no end. The tolerance of 8 frames is two source
    // frames, as each one spans four at 32000 Hz.
    mix({{"steps.wav", false, 1000, 0, 0}});
    EXPECT_EQ(left(0), 2000);
    EXPECT_EQ(left(31000), 2000);
    EXPECT_EQ(left(33000), 3000);
    EXPECT_NEAR(static_cast<double>(sounding_frames()), 64000.0, 8.0);

    base = base_track(3000);
    // The end is a position in the file, not a length: 500 to 1500 ms is one second, 32000 frames,
    // with the step near frame 16000.
    mix({{"steps.wav", false, 500, 1500, 0}});
    EXPECT_EQ(left(0), 1000);
    EXPECT_EQ(left(17000), 2000);
    EXPECT_NEAR(static_cast<double>(sounding_frames()), 32000.0, 8.0);
}

TEST_F(mixer_test, a_cut_between_frames_keeps_the_channels_in_place)
{
    std::vector<std::int16_t> samples;
    for (int f = 0; f < 1000; ++f) {
        samples.push_back(100);
        samples.push_back(-100);
    }
    write_wav16(folder / "sides.wav", 2, 1000, samples);
    // 1.5 ms at 1000 Hz: a frame and a half.
    mix({{"sides.wav", false, 1.5, 0, 0}});
    EXPECT_EQ(left(10), 100);
    EXPECT_EQ(right(10), -100);
}

TEST_F(mixer_test, a_looped_sound_plays_to_the_end_and_another_finishes_once)
{
    write_wav16(folder / "blip.wav", 1, 8000, constant(800, 1, 500));
    mix({{"blip.wav", true, 0, 0, 0}});
    // The blip lasts 0.1 s, so ten rounds fill the second. The exact count shows that no silent
    // frame slips in where the loop starts over.
    EXPECT_EQ(sounding_frames(), 32000U);
    EXPECT_TRUE(messages("audio_mixer", zyk::severity_level::debug, "blip.wav finished").empty());

    base = base_track(1000);
    // The log keeps growing over the whole test, so it is emptied to count only the records of the
    // second mix.
    logs.clear();
    mix({{"blip.wav", false, 0, 0, 0}});
    EXPECT_NEAR(static_cast<double>(sounding_frames()), 3200.0, 4.0);
    EXPECT_EQ(messages("audio_mixer", zyk::severity_level::debug, "blip.wav finished").size(), 1U);
}

TEST_F(mixer_test, events_wait_for_their_time_in_list_order)
{
    write_wav16(folder / "a.wav", 1, 8000, constant(800, 1, 500));
    write_wav16(folder / "b.wav", 1, 8000, constant(800, 1, 700));
    // The second event is due at 100 ms but stands behind one due at 500 ms, so both start at
    // frame 16000 and add up to 500 + 700 = 1200. A list has to be sorted by time if each event is
    // to start on its own time.
    mix({{"a.wav", false, 0, 0, 500}, {"b.wav", false, 0, 0, 100}});
    EXPECT_EQ(first_sounding_frame(), 16000U);
    EXPECT_EQ(left(16000), 1200);
    EXPECT_EQ(left(15999), 0);
}

TEST_F(mixer_test, a_second_start_plays_the_sound_again_from_its_beginning)
{
    std::vector<std::int16_t> ramp;
    for (int i = 0; i < 8000; ++i) {
        // Values start at 1, so a 0 in the result can only mean that the sound added nothing.
        ramp.push_back(static_cast<std::int16_t>(i + 1));
    }
    write_wav16(folder / "ramp.wav", 1, 8000, ramp);
    mix({{"ramp.wav", false, 0, 0, 0}, {"ramp.wav", false, 0, 0, 200}});
    // 200 ms in: the frame of the restart adds nothing, then the ramp begins again.
    EXPECT_EQ(left(6399), 1600);
    EXPECT_EQ(left(6400), 0);
    EXPECT_EQ(left(6401), 1);
    // 100 ms after the restart the ramp has reached 800; without the restart it would be near
    // 2400.
    EXPECT_EQ(left(6400 + 3200), 800);
}

TEST_F(mixer_test, sounds_that_cannot_play_are_skipped)
{
    write_bytes(folder / "broken.ogg", {'n', 'o'});
    write_bytes(folder / "broken.wav", {'n', 'o'});
    write_wav16(folder / "empty.wav", 1, 8000, {});
    write_wav16(folder / "good.wav", 1, 8000, constant(800, 1, 300));
    // The playable sound comes last, so it is heard only if none of the four failures before it
    // ends the mix: two files with unreadable content, one without samples and one with an
    // unsupported extension.
    mix({{"broken.ogg", false, 0, 0, 0}, {"broken.wav", false, 0, 0, 0}, {"empty.wav", false, 0, 0, 0},
        {"sound.mp3", false, 0, 0, 0}, {"good.wav", false, 0, 0, 0}});
    EXPECT_EQ(left(10), 300);
    EXPECT_NEAR(static_cast<double>(sounding_frames()), 3200.0, 4.0);
}

} // namespace
