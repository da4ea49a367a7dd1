/*
 * Checks the two ends of an offline sound track: making a silent track of a given length and
 * encoding it as a WAV file. The first tests look at the encoded bytes and at input that has to be
 * refused. The last one runs the whole path: write source sounds into the scratch folder, mix them
 * by name into the track, encode it, then read the file back through libsndfile and compare
 * loudness over time.
 */
#include "audio_fixture.hpp"

#include <zyk/audio_player/audio_decoder.hpp>
#include <zyk/audio_player/audio_mixer.hpp>
#include <zyk/audio_player/wav_encoder.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

using namespace zyk::audio_test;

namespace {

using effect_sound_test = audio_fixture;

// Copies the four bytes rather than casting the pointer, so the offset need not be aligned. The
// caller makes sure that at + 4 lies within the bytes.
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST_F(effect_sound_test, one_second_is_a_pcm_wave_file_of_128000_data_bytes)
{
    const auto track = zyk::make_effect_sound_track(1000);
    // 1000 ms at 32000 Hz are 32000 frames, and two interleaved channels make that 64000 samples.
    EXPECT_EQ(track.channels, 2);
    EXPECT_EQ(track.sample_rate, 32000);
    EXPECT_EQ(track.buffer.size(), 64000U);

    const auto bytes = zyk::encode_wav(track);
    // Stops the test here on a short result, because the checks below read fixed offsets up to
    // byte 35.
    ASSERT_GE(bytes.size(), 44U);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(bytes[20] | bytes[21] << 8, 1);  // PCM
    EXPECT_EQ(bytes[22] | bytes[23] << 8, 2);  // channels
    EXPECT_EQ(le32(bytes, 24), 32000U);
    EXPECT_EQ(bytes[34] | bytes[35] << 8, 16); // bits per sample
    // The data chunk is searched for instead of being assumed at a fixed offset, so other chunks
    // may stand before it. The explicit length keeps the zero bytes of the header in the string.
    const auto data = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(le32(bytes, data + 4), 128000U);
    EXPECT_EQ(bytes.size(), data + 8 + 128000);
}

TEST_F(effect_sound_test, bad_tracks_cannot_be_written)
{
    EXPECT_TRUE(zyk::make_effect_sound_track(-5).buffer.empty());
    zyk::audio_samples none;
    EXPECT_THROW((void)zyk::encode_wav(none), zyk::runtime_error);
}

// Offline video processing: the sounds of a run mixed over the frames' advances
// and written as a WAV file as long as their sum.
TEST_F(effect_sound_test, the_mix_of_a_run_of_frames_is_as_long_as_the_frames)
{
    write_sound(folder / "tone.ogg", sound_format::ogg_vorbis, 2, 44100, sine(440.0, 22050, 2, 44100, 0.5));
    write_sound(folder / "beep.wav", sound_format::wav_pcm16, 1, 22050, sine(1000.0, 2205, 1, 22050, 0.5));

    // 29.97 frames per second: advances in microseconds.
    std::vector<std::int64_t> advances;
    for (int i = 0; i < 90; ++i) {
        // Three advances add up to 100100 us, so the 90 frames last 3003000 us, which is 3003 ms
        // without a remainder.
        advances.push_back(i % 3 == 1 ? 33366 : 33367);
    }
    const auto total_us = std::accumulate(advances.begin(), advances.end(), std::int64_t{0});
    const auto total_ms = total_us / 1000;

    auto track = zyk::make_effect_sound_track(total_ms);
    zyk::audio_mixer().mix(track, {{"tone.ogg", false, 0, 0, 0}, {"beep.wav", true, 0, 0, 2000}}, 1.0f);
    write_bytes(folder / "effect_sounds.wav", zyk::encode_wav(track));

    const auto written = read_sound(folder / "effect_sounds.wav");
    EXPECT_EQ(written.channels, 2);
    EXPECT_EQ(written.rate, 32000);
    // 32 frames per millisecond times two channels give 64 samples, so 3003 ms make 192192.
    EXPECT_EQ(written.samples.size(), static_cast<std::size_t>(total_ms) * 64);

    // The tone in the first half second, silence up to 2 s, the looped beep to the end.
    const auto peak = [&](double from_s, double to_s) {
        // Seconds become an index into the interleaved samples, 64000 per second, so the peak
        // covers both channels.
        float p = 0.0f;
        for (auto i = static_cast<std::size_t>(from_s * 64000); i < static_cast<std::size_t>(to_s * 64000); ++i) {
            p = std::max(p, std::abs(written.samples[i]));
        }
        return p;
    };
    EXPECT_GT(peak(0.0, 0.45), 0.4f);
    EXPECT_EQ(peak(0.55, 1.99), 0.0f);
    EXPECT_GT(peak(2.0, 2.1), 0.4f);
    EXPECT_GT(peak(2.9, static_cast<double>(total_ms) / 1000.0), 0.4f);
}

} // namespace
