#include <zyk/audio_player/wav_encoder.hpp>
#include <zyk/utils/error.hpp>

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace zyk {

namespace {

// libsndfile's writer into a growing byte vector.
struct memory_writer {
    std::vector<std::uint8_t> bytes;
    sf_count_t position = 0;

    static sf_count_t size(void* self) { return static_cast<sf_count_t>(static_cast<memory_writer*>(self)->bytes.size()); }

    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        auto& w = *static_cast<memory_writer*>(self);
        sf_count_t base = 0;
        if (whence == SEEK_CUR) {
            base = w.position;
        } else if (whence == SEEK_END) {
            base = static_cast<sf_count_t>(w.bytes.size());
        }
        if (base + offset < 0) {
            return -1;
        }
        w.position = base + offset;
        return w.position;
    }

    static sf_count_t read(void* out, sf_count_t count, void* self)
    {
        auto& w = *static_cast<memory_writer*>(self);
        const auto length = static_cast<sf_count_t>(w.bytes.size());
        if (count <= 0 || w.position >= length) {
            return 0;
        }
        const auto n = std::min(count, length - w.position);
        std::memcpy(out, w.bytes.data() + w.position, static_cast<std::size_t>(n));
        w.position += n;
        return n;
    }

    static sf_count_t write(const void* in, sf_count_t count, void* self)
    {
        auto& w = *static_cast<memory_writer*>(self);
        if (count <= 0) {
            return 0;
        }
        const auto end = static_cast<std::size_t>(w.position + count);
        if (end > w.bytes.size()) {
            w.bytes.resize(end);
        }
        std::memcpy(w.bytes.data() + w.position, in, static_cast<std::size_t>(count));
        w.position += count;
        return count;
    }

    static sf_count_t tell(void* self) { return static_cast<memory_writer*>(self)->position; }
};

} // namespace

audio_samples make_effect_sound_track(std::int64_t duration_ms)
{
    audio_samples track;
    track.channels = effect_sound_channels;
    track.sample_rate = effect_sound_rate;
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
    memory_writer writer;
    SF_VIRTUAL_IO io{&memory_writer::size, &memory_writer::seek, &memory_writer::read, &memory_writer::write,
                     &memory_writer::tell};
    SF_INFO info{};
    info.channels = samples.channels;
    info.samplerate = samples.sample_rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &writer);
    if (file == nullptr) {
        ZYK_THROW_DOMAIN("wav_encoder", "Cannot write a WAV file: " << sf_strerror(nullptr));
    }
    const auto frames = static_cast<sf_count_t>(samples.buffer.size() / static_cast<std::size_t>(samples.channels));
    const auto written = sf_writef_short(file, samples.buffer.data(), frames);
    sf_close(file);
    if (written != frames) {
        ZYK_THROW_DOMAIN("wav_encoder", "Wrote " << written << " of " << frames << " frames");
    }
    return std::move(writer.bytes);
}

} // namespace zyk
