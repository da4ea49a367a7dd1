/*
 * Makes and reads the files that the sound tests work on. Samples go in and out through
 * libsndfile, raw bytes through plain file streams, and the folder that holds them lives as long
 * as its scratch_folder object. Writers open, write and close within one call, so a file is
 * complete once the call returns.
 */
#include "sound_files.hpp"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include <stdlib.h>

namespace zyk::audio_test {

namespace {

int sf_format(sound_format format)
{
    switch (format) {
    case sound_format::wav_pcm16:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case sound_format::wav_pcm_u8:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    case sound_format::wav_float:
        return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case sound_format::ogg_vorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case sound_format::aiff_pcm16:
        return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    }
    // Reached only for a value outside the enumeration. 0 names no container, so opening the file
    // with it fails.
    return 0;
}

// The caller owns the returned handle and has to pass it to sf_close. It is never null, as a
// failed open raises an error.
SNDFILE* open_for_writing(const std::filesystem::path& path, int format, int channels, int rate)
{
    // For writing, libsndfile takes the layout from these three fields, so they are set before the
    // open.
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // There is no handle to ask after a failed open; a null one gives the error of the latest
        // failed open.
        throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    }
    return file;
}

} // namespace

std::vector<float> sine(double frequency, int frames, int channels, int rate, double amplitude)
{
    std::vector<float> out(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // In frame 0 channel 0 starts at 0 and channel 1, a quarter turn ahead, at the full
            // amplitude, so the two channels can be told apart.
            const double phase = 2.0 * std::numbers::pi * frequency * f / rate + c * std::numbers::pi / 2.0;
            out[static_cast<std::size_t>(f * channels + c)] = static_cast<float>(amplitude * std::sin(phase));
        }
    }
    return out;
}

void write_sound(const std::filesystem::path& path, sound_format format, int channels, int rate,
                 const std::vector<float>& samples)
{
    SNDFILE* file = open_for_writing(path, sf_format(format), channels, rate);
    // The count is in frames, not samples: six samples of two channels are three frames. Samples
    // that do not fill a last frame are dropped.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(file);
}

void write_wav16(const std::filesystem::path& path, int channels, int rate, const std::vector<std::int16_t>& samples)
{
    SNDFILE* file = open_for_writing(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, rate);
    // 16-bit samples go into a 16-bit file, so no scaling or rounding changes them, and tests can
    // compare exact values.
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(file);
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take each byte as it is, without skipping white space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

sound_data read_sound(const std::filesystem::path& path)
{
    // For reading, the format field has to be 0 at the open; libsndfile then fills in the layout
    // from the header.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    }
    sound_data data;
    data.channels = info.channels;
    data.rate = info.samplerate;
    data.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const auto got = sf_readf_float(file, data.samples.data(), info.frames);
    // The buffer was sized by the header's frame count; what could not be read is cut off again,
    // so no made-up zeros remain at the end.
    data.samples.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels));
    sf_close(file);
    return data;
}

scratch_folder::scratch_folder()
{
    auto pattern = (std::filesystem::temp_directory_path() / "zyk_audio_XXXXXX").string();
    // mkdtemp creates the folder and writes its unique name over the X characters in place, so the
    // pattern has to be a writable string and afterwards holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder below " + std::filesystem::temp_directory_path().string());
    }
    m_path = pattern;
}

scratch_folder::~scratch_folder()
{
    // With an error code remove_all reports a failure there instead of throwing, which in a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace zyk::audio_test
