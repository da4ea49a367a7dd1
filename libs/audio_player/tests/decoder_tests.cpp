#include "audio_fixture.hpp"

#include <zyk/audio_player/audio_decoder.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

using namespace zyk::audio_test;
using ::testing::ElementsAre;

namespace {

class decoder_test : public audio_fixture {
protected:
    // The decoder's error for a file, after checking its type and domain.
    std::string error_of(const std::string& name)
    {
        try {
            (void)zyk::audio_decoder().decode(name);
        } catch (const zyk::resource_loading_error& e) {
            EXPECT_EQ(e.domain(), "audio_decoder");
            EXPECT_EQ(e.file_name(), name);
            return e.what();
        }
        ADD_FAILURE() << name << " decoded without an error";
        return {};
    }
};

TEST_F(decoder_test, only_exact_lower_case_extensions_choose_a_reader)
{
    write_wav16(folder / "a.wav", 1, 8000, {1, 2, 3});
    const auto five = zyk::audio_decoder().decode("a.wav");
    ASSERT_TRUE(five);
    EXPECT_THAT(five->buffer, ElementsAre(1, 2, 3));

    // Nothing is read for a name the decoder does not know.
    for (const std::string name : {"tone.WAV", "tone.OGG", "wav", "tone.wav.txt", "tone.mp3"}) {
        logs.clear();
        EXPECT_FALSE(zyk::audio_decoder().decode(name)) << name;
        EXPECT_THAT(messages("audio_decoder", zyk::severity_level::error),
            ElementsAre("Unknown audio file type for: " + name));
    }
}

struct format_case {
    const char* name;
    sound_format format;
    int channels;
    int rate;
    // How far a decoded sample may lie from the written one.
    int tolerance;
};

class decoder_format_test : public decoder_test, public ::testing::WithParamInterface<format_case> {};

TEST_P(decoder_format_test, gives_interleaved_16_bit_samples_at_the_file_rate)
{
    const auto& c = GetParam();
    const int frames = 1000;
    const auto written = sine(440.0, frames, c.channels, c.rate, 0.5);
    write_sound(folder / c.name, c.format, c.channels, c.rate, written);

    const auto decoded = zyk::audio_decoder().decode(c.name);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->channels, c.channels);
    EXPECT_EQ(decoded->sample_rate, c.rate);
    ASSERT_EQ(decoded->buffer.size(), written.size());
    int worst = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto expected = static_cast<int>(std::lround(written[i] * 32767.0));
        worst = std::max(worst, std::abs(decoded->buffer[i] - expected));
    }
    EXPECT_LE(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(formats, decoder_format_test,
    ::testing::Values(format_case{"mono16.wav", sound_format::wav_pcm16, 1, 8000, 1},
        format_case{"stereo16.wav", sound_format::wav_pcm16, 2, 44100, 1},
        format_case{"eight_bit.wav", sound_format::wav_pcm_u8, 1, 11025, 256},
        format_case{"float.wav", sound_format::wav_float, 2, 48000, 2},
        format_case{"six.wav", sound_format::wav_pcm16, 6, 16000, 1},
        format_case{"stereo.ogg", sound_format::ogg_vorbis, 2, 22050, 2000},
        format_case{"mono.ogg", sound_format::ogg_vorbis, 1, 44100, 2000}),
    [](const auto& info) { return std::string(info.param.format == sound_format::ogg_vorbis ? "ogg_" : "wav_") +
                                  std::to_string(info.index); });

TEST_F(decoder_test, a_wav_file_without_frames_is_an_empty_sound)
{
    write_wav16(folder / "empty.wav", 2, 22050, {});
    const auto decoded = zyk::audio_decoder().decode("empty.wav");
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->buffer.empty());
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_EQ(decoded->sample_rate, 22050);
}

// A file that cannot be decoded is an error, WAV as well as Ogg.
TEST_F(decoder_test, undecodable_files_raise_a_loading_error_naming_the_file)
{
    write_bytes(folder / "empty.wav", {});
    write_bytes(folder / "empty.ogg", {});
    write_bytes(folder / "text.wav", {'h', 'e', 'l', 'l', 'o'});
    write_bytes(folder / "text.ogg", {'h', 'e', 'l', 'l', 'o'});
    write_sound(folder / "aiff.wav", sound_format::aiff_pcm16, 1, 8000, sine(440, 100, 1, 8000, 0.5));
    write_sound(folder / "wave.ogg", sound_format::wav_pcm16, 1, 8000, sine(440, 100, 1, 8000, 0.5));
    // Well-formed headers without audio.
    write_sound(folder / "silent.ogg", sound_format::ogg_vorbis, 1, 8000, {});
    // The first page alone.
    write_sound(folder / "whole.ogg", sound_format::ogg_vorbis, 1, 8000, sine(440, 8000, 1, 8000, 0.5));
    auto ogg = read_bytes(folder / "whole.ogg");
    ogg.resize(58);
    write_bytes(folder / "cut.ogg", ogg);

    for (const std::string name : {"empty.wav", "text.wav", "aiff.wav"}) {
        EXPECT_EQ(error_of(name), "Failed to decode wav file. For: " + name);
    }
    for (const std::string name : {"empty.ogg", "text.ogg", "wave.ogg", "silent.ogg", "cut.ogg"}) {
        EXPECT_EQ(error_of(name), "Failed to decode ogg/vorbis file. For: " + name);
    }
}

// A stream whose set-up header declares a codebook of absurd size: found by
// fuzzing, it once made the Ogg reader use a failed allocation.
TEST_F(decoder_test, a_damaged_ogg_set_up_header_is_an_error)
{
    const std::vector<std::uint8_t> bytes{
    0x4f, 0x67, 0x67, 0x53, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x35,
    0x4c, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xe5, 0x4a, 0x01, 0x1e, 0x01, 0x76, 0x6f, 0x72,
    0x62, 0x69, 0x73, 0x00, 0x00, 0x00, 0x00, 0x02, 0x22, 0x56, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x15, 0x2e, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa9, 0x01, 0x4f, 0x67, 0x67, 0x53, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x35, 0x4c, 0x2f, 0x01, 0x00, 0x00, 0x00,
    0xf4, 0x4a, 0x4b, 0xb9, 0x0f, 0x5a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xb6, 0x03, 0x76, 0x6f, 0x72, 0x62, 0x69, 0x73, 0x34, 0x00, 0x00, 0x00, 0x58,
    0x69, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x80, 0x3e, 0x00,
    0x00, 0x00, 0xee, 0x02, 0x43, 0x4f, 0x44, 0x45, 0x52, 0x3d, 0x6c, 0x69, 0x62, 0x73, 0x6e, 0x64,
    0x66, 0x69, 0x6c, 0x65, 0x01, 0x05, 0x76, 0x6f, 0x72, 0x62, 0x69, 0x73, 0x21, 0x42, 0x43, 0x56,
    0x01, 0x00, 0x40, 0x00, 0x53, 0x00, 0x18, 0x42, 0x10, 0x2a, 0x2a, 0x05, 0xff, 0xcf, 0xad,
    };
    write_bytes(folder / "codebook.ogg", bytes);
    EXPECT_EQ(error_of("codebook.ogg"), "Failed to decode ogg/vorbis file. For: codebook.ogg");
}

TEST_F(decoder_test, a_wav_file_cut_short_gives_the_frames_it_holds)
{
    std::vector<std::int16_t> samples(2000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(i);
    }
    write_wav16(folder / "whole.wav", 2, 8000, samples);
    auto bytes = read_bytes(folder / "whole.wav");
    bytes.resize(bytes.size() - 1001);
    write_bytes(folder / "cut.wav", bytes);

    const auto decoded = zyk::audio_decoder().decode("cut.wav");
    ASSERT_TRUE(decoded);
    ASSERT_FALSE(decoded->buffer.empty());
    ASSERT_EQ(decoded->buffer.size() % 2, 0U);
    EXPECT_LT(decoded->buffer.size(), samples.size());
    EXPECT_TRUE(std::equal(decoded->buffer.begin(), decoded->buffer.end(), samples.begin()));
}

TEST_F(decoder_test, a_missing_file_fails_in_the_resource_manager)
{
    EXPECT_THROW((void)zyk::audio_decoder().decode("missing.wav"), std::runtime_error);
}

} // namespace

namespace {

// On a thread with a load budget, the samples that a file's header gives
// are asked for before any is decoded: a budget that refuses them refuses
// the sound, naming the file and how much it would take; one that takes
// them sees the header's count once, then every megabyte beyond it that
// the data turns out to hold (a decode whose header says less stops at the
// bound).
TEST_F(decoder_test, the_samples_a_header_gives_are_asked_of_the_load_budget_before_decoding)
{
    // (8-bit samples: the file is half what it decodes into.)
    const auto tone = sine(440, 44100, 2, 44100, 0.5);
    write_sound(folder / "second.wav", sound_format::wav_pcm_u8, 2, 44100, tone);
    write_sound(folder / "second.ogg", sound_format::ogg_vorbis, 2, 44100, tone);
    for (const std::string name : {"second.wav", "second.ogg"}) {
        SCOPED_TRACE(name);
        std::vector<std::size_t> asked;
        {
            const zyk::load_budget budget([&](std::size_t bytes) {
                asked.push_back(bytes);
                if (bytes > 100000) {
                    throw std::bad_alloc();
                }
            });
            EXPECT_THAT(zyk::testing::message_of<zyk::load_refused>([&] { (void)zyk::audio_decoder().decode(name); }),
                ::testing::HasSubstr("Unable to load sound: " + name + ": its samples would take 1 MB, past the "
                                     "script's memory bound"));
        }
        // The samples and the audio library's copy of them, judged by the
        // header alone: the refused sound's file was never asked for.
        ASSERT_EQ(asked, std::vector<std::size_t>{std::size_t{44100} * 2 * 2 * 2});

        asked.clear();
        const zyk::load_budget generous([&](std::size_t bytes) { asked.push_back(bytes); });
        const auto decoded = zyk::audio_decoder().decode(name);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->buffer.size(), std::size_t{44100} * 2);
        // Then the file's bytes, before its body is read; the file is read
        // as the decoder asks, never held whole beside the samples.
        ASSERT_GE(asked.size(), 2U);
        EXPECT_EQ(asked[0], std::size_t{44100} * 2 * 2 * 2);
        EXPECT_EQ(asked[1], std::filesystem::file_size(folder / name));
    }
}

} // namespace
