#include <zyk/audio_player/audio_decoder.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/resource_manager.hpp>

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zyk {

namespace {

constexpr const char* domain = "audio_decoder";

bool ends_with(const std::string& name, const char* extension)
{
    return name.size() >= 4 && name.compare(name.size() - 4, 4, extension) == 0;
}

// libsndfile's reader over bytes in memory.
struct memory_reader {
    std::span<const std::uint8_t> bytes;
    sf_count_t position = 0;

    static sf_count_t size(void* self) { return static_cast<sf_count_t>(static_cast<memory_reader*>(self)->bytes.size()); }

    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        auto& r = *static_cast<memory_reader*>(self);
        const auto length = static_cast<sf_count_t>(r.bytes.size());
        sf_count_t base = 0;
        if (whence == SEEK_CUR) {
            base = r.position;
        } else if (whence == SEEK_END) {
            base = length;
        } else if (whence != SEEK_SET) {
            return -1;
        }
        if ((offset > 0 && base > LLONG_MAX - offset) || base + offset < 0) {
            return -1;
        }
        r.position = base + offset;
        return r.position;
    }

    static sf_count_t read(void* out, sf_count_t count, void* self)
    {
        auto& r = *static_cast<memory_reader*>(self);
        const auto length = static_cast<sf_count_t>(r.bytes.size());
        if (count <= 0 || r.position >= length) {
            return 0;
        }
        const auto n = std::min(count, length - r.position);
        std::memcpy(out, r.bytes.data() + r.position, static_cast<std::size_t>(n));
        r.position += n;
        return n;
    }

    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }

    static sf_count_t tell(void* self) { return static_cast<memory_reader*>(self)->position; }
};

bool is_wave_container(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
        return true;
    default:
        return false;
    }
}

audio_samples decode_wav(const std::string& file_name, std::span<const std::uint8_t> bytes)
{
    memory_reader reader{bytes};
    SF_VIRTUAL_IO io{&memory_reader::size, &memory_reader::seek, &memory_reader::read, &memory_reader::write,
                     &memory_reader::tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &reader);
    if (file == nullptr) {
        throw resource_loading_error(domain, "Failed to decode wav file", file_name);
    }
    struct closer {
        SNDFILE* f;
        ~closer() { sf_close(f); }
    } close_on_exit{file};
    if (!is_wave_container(info.format) || info.channels <= 0 || info.samplerate <= 0) {
        throw resource_loading_error(domain, "Failed to decode wav file", file_name);
    }
    audio_samples samples;
    samples.channels = info.channels;
    samples.sample_rate = info.samplerate;
    // The header's frame count is not trusted for the allocation: read in
    // blocks until the data ends.
    const auto subtype = info.format & SF_FORMAT_SUBMASK;
    const bool floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    constexpr sf_count_t block_frames = 4096;
    const auto block = static_cast<std::size_t>(block_frames) * static_cast<std::size_t>(info.channels);
    std::vector<float> floats(floating ? block : 0);
    for (;;) {
        const auto used = samples.buffer.size();
        samples.buffer.resize(used + block);
        auto* const out = samples.buffer.data() + used;
        const auto got = std::max<sf_count_t>(
            floating ? sf_readf_float(file, floats.data(), block_frames) : sf_readf_short(file, out, block_frames), 0);
        const auto count = static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels);
        if (floating) {
            // Full scale is [-1, 1]; louder samples are clipped, NaN is silence.
            std::transform(floats.begin(), floats.begin() + static_cast<std::ptrdiff_t>(count), out, [](float v) {
                return std::isnan(v) ? std::int16_t{0}
                                     : static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
            });
        }
        samples.buffer.resize(used + count);
        if (got < block_frames) {
            break;
        }
    }
    samples.buffer.shrink_to_fit();
    return samples;
}

audio_samples decode_ogg(const std::string& file_name, std::span<const std::uint8_t> bytes)
{
    int channels = 0;
    int rate = 0;
    short* output = nullptr;
    const int length = bytes.size() > static_cast<std::size_t>(INT_MAX)
                           ? -1
                           : stb_vorbis_decode_memory(bytes.data(), static_cast<int>(bytes.size()), &channels,
                                                      &rate, &output);
    if (length <= 0 || channels <= 0) {
        std::free(output);
        throw resource_loading_error(domain, "Failed to decode ogg/vorbis file", file_name);
    }
    audio_samples samples;
    samples.channels = channels;
    samples.sample_rate = rate;
    samples.buffer.assign(output, output + static_cast<std::size_t>(length) * static_cast<std::size_t>(channels));
    std::free(output);
    return samples;
}

} // namespace

audio_decoder::audio_decoder() : logged_object("audio_decoder") {}

std::optional<audio_samples> audio_decoder::decode(const std::string& file_name)
{
    if (!ends_with(file_name, ".wav") && !ends_with(file_name, ".ogg")) {
        ZYK_LOG_ERROR(get_logger()) << "Unknown audio file type for: " << file_name;
        return std::nullopt;
    }
    const auto bytes = resource_manager::instance().read_binary(file_name);
    return decode(file_name, bytes);
}

std::optional<audio_samples> audio_decoder::decode(const std::string& file_name, std::span<const std::uint8_t> bytes)
{
    if (ends_with(file_name, ".wav")) {
        return decode_wav(file_name, bytes);
    }
    if (ends_with(file_name, ".ogg")) {
        return decode_ogg(file_name, bytes);
    }
    ZYK_LOG_ERROR(get_logger()) << "Unknown audio file type for: " << file_name;
    return std::nullopt;
}

} // namespace zyk
