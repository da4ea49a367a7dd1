#pragma once

// Sound files made by the tests themselves, through libsndfile.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zyk::audio_test {

// libsndfile format codes of the files the tests write.
enum class sound_format {
    wav_pcm16,
    wav_pcm_u8,
    wav_float,
    ogg_vorbis,
    aiff_pcm16,
};

// Interleaved samples in [-1, 1]: a sine of the frequency on every channel,
// the channel number added to the phase in quarter turns.
[[nodiscard]] std::vector<float> sine(double frequency, int frames, int channels, int rate, double amplitude);

// Writes a sound file; raises std::runtime_error when libsndfile refuses.
void write_sound(const std::filesystem::path& path, sound_format format, int channels, int rate,
                 const std::vector<float>& samples);
// Writes a 16-bit WAV file holding exactly these samples.
void write_wav16(const std::filesystem::path& path, int channels, int rate, const std::vector<std::int16_t>& samples);

[[nodiscard]] std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A file as libsndfile reads it back: channels, rate and samples as floats.
struct sound_data {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
};
[[nodiscard]] sound_data read_sound(const std::filesystem::path& path);

// A fresh folder below the temporary folder, removed at the end.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace zyk::audio_test
