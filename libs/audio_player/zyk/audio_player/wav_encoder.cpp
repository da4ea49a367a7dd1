/*
 * Makes silent tracks of samples and turns samples into a WAV file held in memory. libsndfile
 * writes through the callbacks of sndfile_memory, whose own buffer grows with each write and is
 * moved out to the caller at the end.
 */
#include <zyk/audio_player/internal/sndfile_memory.hpp>
#include <zyk/audio_player/wav_encoder.hpp>
#include <zyk/utils/error.hpp>

#include <sndfile.h>

namespace zyk {

audio_samples make_effect_sound_track(std::int64_t duration_ms)
{
    audio_samples track;
    track.channels = effect_sound_channels;
    track.sample_rate = effect_sound_rate;
    // 2 * 32000 / 1000 = 64 samples, both channels counted, so 10 ms give 640.
    const auto per_ms = static_cast<std::size_t>(effect_sound_channels * effect_sound_rate / 1000);
    track.buffer.assign(duration_ms > 0 ? static_cast<std::size_t>(duration_ms) * per_ms : 0, 0);
    return track;
}

std::vector<std::uint8_t> encode_wav(const audio_samples& samples)
{
    if (samples.channels <= 0 || samples.sample_rate <= 0) {
        ZYK_THROW_DOMAIN("wav_encoder", "Cannot write a sound of " << samples.channels << " channels at "
                                                                   << samples.sample_rate << " samples per second");
    }
    sndfile_memory writer;
    SF_INFO info{};
    info.channels = samples.channels;
    info.samplerate = samples.sample_rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_virtual(&sndfile_memory::io(), SFM_WRITE, &info, &writer);
    if (file == nullptr) {
        ZYK_THROW_DOMAIN("wav_encoder", "Cannot write a WAV file: " << sf_strerror(nullptr));
    }
    // The division drops an incomplete last frame: 5 stereo samples give 2 frames.
    const auto frames = static_cast<sf_count_t>(samples.buffer.size() / static_cast<std::size_t>(samples.channels));
    const auto written = sf_writef_short(file, samples.buffer.data(), frames);
    // Closing finishes the file through the callbacks, so it must come before take() and while the
    // writer still exists.
    sf_close(file);
    if (written != frames) {
        ZYK_THROW_DOMAIN("wav_encoder", "Wrote " << written << " of " << frames << " frames");
    }
    return writer.take();
}

} // namespace zyk
