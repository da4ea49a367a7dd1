#include <zyk/audio_player/audio_decoder.hpp>
#include <zyk/audio_player/internal/sndfile_memory.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <sndfile.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

namespace zyk {

namespace {

constexpr const char* domain = "audio_decoder";

bool ends_with(const std::string& name, const char* extension)
{
    return name.size() >= 4 && name.compare(name.size() - 4, 4, extension) == 0;
}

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

// A sound file opened by libsndfile over its bytes (in memory, or read
// from the file as the decoder asks for them).
class sound_file {
public:
    explicit sound_file(sndfile_memory& source) : m_source(source)
    {
        m_file = sf_open_virtual(&sndfile_memory::io(), SFM_READ, &m_info, &m_source);
        m_source.rethrow();
    }
    ~sound_file()
    {
        if (m_file != nullptr) {
            sf_close(m_file);
        }
    }
    sound_file(const sound_file&) = delete;
    sound_file& operator=(const sound_file&) = delete;

    // Opened, with at least one channel and a rate.
    [[nodiscard]] bool usable() const { return m_file != nullptr && m_info.channels > 0 && m_info.samplerate > 0; }
    [[nodiscard]] const SF_INFO& info() const { return m_info; }
    [[nodiscard]] SNDFILE* get() const { return m_file; }

private:
    sndfile_memory& m_source;
    SF_INFO m_info{};
    SNDFILE* m_file = nullptr;
};

// RIFF, RIFX (big-endian), RF64 and Wave64 ("riff") files; libsndfile is
// not asked to guess among its other formats.
bool has_wave_magic(sndfile_memory& source)
{
    char bytes[4];
    const bool whole = source.read(bytes, sizeof bytes) == sizeof bytes;
    source.rethrow();
    source.seek(0, SEEK_SET);
    const std::string_view magic(bytes, sizeof bytes);
    return whole && (magic == "RIFF" || magic == "RIFX" || magic == "RF64" || magic == "riff");
}

// The samples a decode makes, asked of the thread's load budget
// (load_budget.hpp) with the copy the audio library makes of them: all that
// the header gives before decoding starts, then again each time the samples
// made grow by a step past what was asked, so that a decode whose header
// says less than the data holds stops at the bound too.
class sample_budget {
public:
    explicit sample_budget(const std::string& file_name) : m_what("Unable to load sound: " + file_name + ": its samples") {}

    // The header's count of samples (frames times channels), when it gives
    // one.
    void expect(std::uint64_t samples)
    {
        if (samples != 0) {
            ask(samples);
        }
    }
    // Room in `buffer` for the samples the header gave and a block more,
    // once a budget allowed them (without one the header is not trusted
    // for an allocation): the samples then grow in place, without the
    // copies of a growing buffer.
    void reserve(std::vector<std::int16_t>& buffer, std::size_t block) const
    {
        if (load_budget::active() && m_asked > 0) {
            buffer.reserve(m_asked + block);
        }
    }
    // The samples made so far.
    void made(std::size_t samples)
    {
        if (samples > m_asked) {
            ask(std::uint64_t{samples} + step);
        }
    }

private:
    // A megabyte of 16-bit samples.
    static constexpr std::uint64_t step = std::uint64_t{1} << 19;

    void ask(std::uint64_t samples)
    {
        constexpr std::size_t weight = memory_bounds::sound_bytes_per_sample * memory_bounds::sound_sample_copies;
        constexpr std::uint64_t most = std::numeric_limits<std::size_t>::max() / weight;
        load_budget::check(static_cast<std::size_t>(std::min(samples, most)) * weight, m_what);
        m_asked = static_cast<std::size_t>(std::min(samples, most));
    }

    std::string m_what;
    std::size_t m_asked = 0;
};

// Gives back the room a header promised and the data did not fill; a
// block's room is not worth a copy of the samples.
void fit(std::vector<std::int16_t>& buffer, std::size_t block)
{
    if (buffer.capacity() > buffer.size() + block) {
        buffer.shrink_to_fit();
    }
}

// Asked once the header's samples were allowed, before the body is read:
// the bytes of the file the body is read from, counted against the budget.
using body_check = std::function<void()>;

audio_samples decode_wav(const std::string& file_name, sndfile_memory& source, const body_check& before_body)
{
    if (!has_wave_magic(source)) {
        throw resource_loading_error(domain, "Failed to decode wav file", file_name);
    }
    const sound_file sound(source);
    if (!sound.usable() || !is_wave_container(sound.info().format)) {
        throw resource_loading_error(domain, "Failed to decode wav file", file_name);
    }
    const auto& info = sound.info();
    auto* const file = sound.get();
    sample_budget budget(file_name);
    if (info.frames > 0 && info.frames != SF_COUNT_MAX) {
        budget.expect(static_cast<std::uint64_t>(info.frames) * static_cast<std::uint64_t>(info.channels));
    }
    before_body();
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
    budget.reserve(samples.buffer, block);
    for (;;) {
        const auto used = samples.buffer.size();
        budget.made(used + block);
        samples.buffer.resize(used + block);
        auto* const out = samples.buffer.data() + used;
        const auto got = std::max<sf_count_t>(
            floating ? sf_readf_float(file, floats.data(), block_frames) : sf_readf_short(file, out, block_frames), 0);
        source.rethrow();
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
    fit(samples.buffer, block);
    return samples;
}

// libvorbisfile's reader over the same reads and seeks.
struct ogg_reader {
    static std::size_t read(void* out, std::size_t size, std::size_t count, void* self)
    {
        auto& source = *static_cast<sndfile_memory*>(self);
        const auto left = std::max<sf_count_t>(source.size() - source.position(), 0);
        if (size == 0 || left == 0) {
            return 0;
        }
        const auto items = std::min<std::size_t>(count, static_cast<std::size_t>(left) / size);
        return static_cast<std::size_t>(source.read(out, static_cast<sf_count_t>(items * size))) / size;
    }

    static int seek(void* self, ogg_int64_t offset, int whence)
    {
        auto& source = *static_cast<sndfile_memory*>(self);
        const sf_count_t to = whence == SEEK_CUR ? source.position() + offset
            : whence == SEEK_END                 ? source.size() + offset
            : whence == SEEK_SET                 ? offset
                                                 : -1;
        if (to < 0 || to > source.size()) {
            return -1;
        }
        source.seek(to, SEEK_SET);
        return 0;
    }

    static long tell(void* self) { return static_cast<long>(static_cast<sndfile_memory*>(self)->position()); }
};

audio_samples decode_ogg(const std::string& file_name, sndfile_memory& source, const body_check& before_body)
{
    const ov_callbacks callbacks{&ogg_reader::read, &ogg_reader::seek, nullptr, &ogg_reader::tell};
    OggVorbis_File stream;
    if (ov_open_callbacks(&source, &stream, nullptr, 0, callbacks) != 0) {
        source.rethrow();
        throw resource_loading_error(domain, "Failed to decode ogg/vorbis file", file_name);
    }
    struct closer {
        OggVorbis_File* f;
        ~closer() { ov_clear(f); }
    } close_on_exit{&stream};

    const auto* const info = ov_info(&stream, -1);
    audio_samples samples;
    samples.channels = info != nullptr ? info->channels : 0;
    samples.sample_rate = info != nullptr ? static_cast<std::int32_t>(info->rate) : 0;
    if (samples.channels <= 0 || samples.sample_rate <= 0) {
        throw resource_loading_error(domain, "Failed to decode ogg/vorbis file", file_name);
    }
    sample_budget budget(file_name);
    if (const ogg_int64_t frames = ov_pcm_total(&stream, -1); frames > 0) {
        budget.expect(static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(samples.channels));
    }
    before_body();
    // Blocks of 4096 frames, 16-bit signed little-endian samples.
    const auto block = static_cast<std::size_t>(samples.channels) * 4096;
    budget.reserve(samples.buffer, block);
    for (;;) {
        const auto used = samples.buffer.size();
        budget.made(used + block);
        samples.buffer.resize(used + block);
        int section = 0;
        const long got = ov_read(&stream, reinterpret_cast<char*>(samples.buffer.data() + used),
                                 static_cast<int>(block * sizeof(std::int16_t)), 0, 2, 1, &section);
        source.rethrow();
        const auto* const now = ov_info(&stream, section);
        if (got == OV_HOLE) {
            // A gap in the data: decoding goes on after it.
            samples.buffer.resize(used);
            continue;
        }
        // A chained stream that changes its layout ends the sound.
        const bool same = now != nullptr && now->channels == samples.channels && now->rate == samples.sample_rate;
        const auto frames = got > 0 && same ? static_cast<std::size_t>(got) / sizeof(std::int16_t) /
                                                  static_cast<std::size_t>(samples.channels)
                                            : 0;
        samples.buffer.resize(used + frames * static_cast<std::size_t>(samples.channels));
        if (frames == 0) {
            break;
        }
    }
    if (samples.buffer.empty()) {
        throw resource_loading_error(domain, "Failed to decode ogg/vorbis file", file_name);
    }
    fit(samples.buffer, block);
    return samples;
}

// A ".wav" or ".ogg" file by its name.
audio_samples decode_sound(const std::string& file_name, sndfile_memory& source, const body_check& before_body)
{
    return ends_with(file_name, ".wav") ? decode_wav(file_name, source, before_body)
                                        : decode_ogg(file_name, source, before_body);
}

} // namespace

audio_decoder::audio_decoder() : logged_object("audio_decoder") {}

bool audio_decoder::decodes(const std::string& file_name)
{
    return ends_with(file_name, ".wav") || ends_with(file_name, ".ogg");
}

regular_file audio_decoder::open(const std::string& file_name)
{
    const url found = resource_manager::instance().find(file_name, true);
    if (found.scheme() != "file") {
        throw resource_loading_error(domain, "Not a local file", file_name);
    }
    return resource_manager::open_file(found.path());
}

std::optional<audio_samples> audio_decoder::decode(const std::string& file_name)
{
    if (!decodes(file_name)) {
        ZYK_LOG_ERROR(get_logger()) << "Unknown audio file type for: " << file_name;
        return std::nullopt;
    }
    return decode(file_name, open(file_name));
}

std::optional<audio_samples> audio_decoder::decode(const std::string& file_name, const regular_file& file)
{
    if (!decodes(file_name)) {
        ZYK_LOG_ERROR(get_logger()) << "Unknown audio file type for: " << file_name;
        return std::nullopt;
    }
    // Read through the door as the decoder asks: the header first, judged
    // by the samples it gives, and the body only once they and the file's
    // bytes were allowed. A refused sound reads no more than its header;
    // the file is never held whole.
    sndfile_memory source(file);
    return decode_sound(file_name, source, [&] {
        load_budget::check_file(file.size(), "the file file://" + file.path().string());
    });
}

std::optional<audio_samples> audio_decoder::decode(const std::string& file_name, std::span<const std::uint8_t> bytes)
{
    if (!ends_with(file_name, ".wav") && !ends_with(file_name, ".ogg")) {
        ZYK_LOG_ERROR(get_logger()) << "Unknown audio file type for: " << file_name;
        return std::nullopt;
    }
    sndfile_memory source(bytes);
    return decode_sound(file_name, source, [] {});
}

} // namespace zyk
