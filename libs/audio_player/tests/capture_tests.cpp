// Plays sounds through OpenAL's wave-file back end, which writes what the
// device plays to a file, and measures what was written.

#include "audio_fixture.hpp"

#include <zyk/audio_player/impl/open_al/audio_manager_impl.hpp>
#include <zyk/audio_player/impl/open_al/audio_unit_impl.hpp>

#include <AL/al.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

using namespace zyk::audio_test;

namespace {

// OpenAL reads its configuration on first use, once per process: every test
// of this program plays into the same file, which a closed device leaves
// complete.
class wave_back_end : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::ofstream(folder / "alsoft.conf") << "drivers = wave\n[wave]\nfile = " << output().string() << "\n";
        setenv("ALSOFT_CONF", (folder / "alsoft.conf").c_str(), 1);
        unsetenv("ALSOFT_DRIVERS");
    }

    static std::filesystem::path output() { return folder / "played.wav"; }

    static scratch_folder folder;
};
scratch_folder wave_back_end::folder;
const auto* const g_back_end = ::testing::AddGlobalTestEnvironment(new wave_back_end);

// The part of one channel louder than a threshold.
struct sounding_part {
    std::size_t first = 0;
    std::size_t last = 0;
    float peak = 0.0f;
};

sounding_part sounding(const sound_data& data, int channel)
{
    sounding_part part;
    bool found = false;
    const auto channels = static_cast<std::size_t>(data.channels);
    for (std::size_t f = 0; f < data.samples.size() / channels; ++f) {
        const auto v = std::abs(data.samples[f * channels + static_cast<std::size_t>(channel)]);
        part.peak = std::max(part.peak, v);
        if (v > 0.02f) {
            part.first = found ? part.first : f;
            part.last = f;
            found = true;
        }
    }
    return part;
}

// Rising zero crossings per second over a part of one channel.
double frequency(const sound_data& data, int channel, const sounding_part& part)
{
    const auto channels = static_cast<std::size_t>(data.channels);
    std::size_t rising = 0;
    std::size_t first_rise = 0;
    std::size_t last_rise = 0;
    for (auto f = part.first + 1; f <= part.last; ++f) {
        const auto before = data.samples[(f - 1) * channels + static_cast<std::size_t>(channel)];
        const auto now = data.samples[f * channels + static_cast<std::size_t>(channel)];
        if (before < 0.0f && now >= 0.0f) {
            first_rise = rising == 0 ? f : first_rise;
            last_rise = f;
            ++rising;
        }
    }
    return rising < 2 ? 0.0 : static_cast<double>(rising - 1) * data.rate / static_cast<double>(last_rise - first_rise);
}

class capture_test : public audio_fixture {
protected:
    // Plays a sound to its end through a manager of its own and gives what
    // the device wrote.
    sound_data play(const std::string& name, std::int64_t start_ms = 0, std::int64_t end_ms = 0)
    {
        {
            const auto manager = zyk::audio_manager_impl::create(false);
            const auto unit = manager->create_audio_unit(name, start_ms, end_ms);
            EXPECT_TRUE(unit->get_status());
            unit->play(false);
            const auto source = static_cast<ALuint>(dynamic_cast<const zyk::audio_unit_impl&>(*unit).source());
            ALint state = AL_PLAYING;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (state == AL_PLAYING && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                alGetSourcei(source, AL_SOURCE_STATE, &state);
            }
            EXPECT_EQ(state, AL_STOPPED);
            // The device's last update reaches the file.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return read_sound(wave_back_end::output());
    }
};

TEST_F(capture_test, a_mono_tone_plays_at_its_pitch_and_length_on_both_channels)
{
    write_sound(folder / "tone.wav", sound_format::wav_pcm16, 1, 44100, sine(440.0, 22050, 1, 44100, 0.8));
    const auto played = play("tone.wav");
    ASSERT_EQ(played.channels, 2);
    ASSERT_GT(played.rate, 0);

    for (const int channel : {0, 1}) {
        const auto part = sounding(played, channel);
        const double seconds = static_cast<double>(part.last - part.first + 1) / played.rate;
        EXPECT_NEAR(seconds, 0.5, 0.01) << "channel " << channel;
        EXPECT_NEAR(frequency(played, channel, part), 440.0, 2.0) << "channel " << channel;
        // The unit's gain of 0.7, shared between the two channels.
        EXPECT_GT(part.peak, 0.3f) << "channel " << channel;
        EXPECT_LT(part.peak, 0.8f * 0.7f + 0.01f) << "channel " << channel;
    }
}

TEST_F(capture_test, a_range_plays_that_part_of_the_sound)
{
    // 0.3 s of 300 Hz, then 0.4 s of 600 Hz; the unit plays from 0.3 s on.
    auto samples = sine(300.0, 13230, 1, 44100, 0.8);
    const auto high = sine(600.0, 17640, 1, 44100, 0.8);
    samples.insert(samples.end(), high.begin(), high.end());
    write_sound(folder / "steps.wav", sound_format::wav_pcm16, 1, 44100, samples);
    const auto played = play("steps.wav", 300, 0);

    const auto part = sounding(played, 0);
    EXPECT_NEAR(static_cast<double>(part.last - part.first + 1) / played.rate, 0.4, 0.01);
    EXPECT_NEAR(frequency(played, 0, part), 600.0, 3.0);
}

} // namespace
