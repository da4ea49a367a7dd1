#include <zyk/audio_player/audio_decoder.hpp>
#include <zyk/audio_player/impl/open_al/audio_unit_impl.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/read_once.hpp>

#include <AL/al.h>

#include <optional>

// Runs one OpenAL call and logs the error it leaves; the text of the call is
// part of the message.
#define ZYK_AL_CHECKED(call) \
    do {                     \
        call;                \
        check(#call, __LINE__); \
    } while (false)

namespace zyk {

namespace {

// Each frame becomes the mean of its channels.
void mix_down_to_mono(audio_samples& samples)
{
    const auto channels = static_cast<std::size_t>(samples.channels);
    const auto frames = samples.buffer.size() / channels;
    for (std::size_t f = 0; f < frames; ++f) {
        std::int64_t sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += samples.buffer[f * channels + c];
        }
        samples.buffer[f] = static_cast<std::int16_t>(sum / static_cast<std::int64_t>(channels));
    }
    samples.buffer.resize(frames);
    samples.channels = 1;
}

} // namespace

// An OpenAL buffer and the samples it holds, deleted with the last unit
// that plays it; its bytes count with one unit at a time. A file without
// samples gives an empty one, which no unit plays.
struct audio_unit_impl::shared_buffer {
    ALuint name = 0;
    bool has_samples = false;
    held_once held;

    shared_buffer() { alGenBuffers(1, &name); }
    ~shared_buffer() { alDeleteBuffers(1, &name); }
    shared_buffer(const shared_buffer&) = delete;
    shared_buffer& operator=(const shared_buffer&) = delete;
};

std::shared_ptr<audio_unit_impl::shared_buffer> audio_unit_impl::buffer_of(
    std::optional<audio_samples> decoded, std::int64_t start_ms, std::int64_t end_ms)
{
    auto made = std::make_shared<shared_buffer>();
    if (decoded && (start_ms != 0 || end_ms != 0)) {
        cut_samples(*decoded, static_cast<double>(start_ms), static_cast<double>(end_ms));
    }
    if (!decoded || decoded->buffer.empty()) {
        return made;
    }
    auto& samples = *decoded;
    if (samples.channels > 2) {
        // OpenAL takes mono or stereo buffers: more channels play as one.
        mix_down_to_mono(samples);
    }
    const ALenum format = samples.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    made->held.set_bytes(samples.buffer.size() * sizeof(samples.buffer[0]));
    made->has_samples = true;
    ZYK_AL_CHECKED(alBufferData(made->name, format, samples.buffer.data(),
        ALsizei(samples.buffer.size() * 2), samples.sample_rate));
    return made;
}

audio_unit_impl::audio_unit_impl(const std::string& file_name, std::int64_t start_ms, std::int64_t end_ms)
    : logged_object("audio_unit_impl")
    , m_file_name(file_name)
{
    // The buffer is made before the source: a file that fails to decode
    // throws out of here, and a source taken then would never be deleted.
    if (!audio_decoder::decodes(m_file_name)) {
        m_buffer.reset(buffer_of(audio_decoder().decode(m_file_name), start_ms, end_ms));
    } else {
        const regular_file file = audio_decoder::open(m_file_name);
        // A sound the effect holds already, under this name or another
        // (a link, a hard link, another spelling), cut the same way, is
        // neither read nor decoded again.
        m_buffer.reset(read_once<shared_buffer>(file.identity(),
            std::to_string(start_ms) + " " + std::to_string(end_ms),
            [&] { return buffer_of(audio_decoder().decode(m_file_name, file), start_ms, end_ms); }));
    }
    alGenSources(1, &m_source);
    if (!m_buffer->has_samples) {
        m_loaded = false;
        return;
    }
    ZYK_AL_CHECKED(alSourcei(m_source, AL_BUFFER, ALint(m_buffer->name)));
    ZYK_AL_CHECKED(alSourcef(m_source, AL_GAIN, default_volume));
}

audio_unit_impl::~audio_unit_impl()
{
    if (m_source != 0) {
        ZYK_AL_CHECKED(alDeleteSources(1, &m_source));
        m_source = 0;
    }
    if (m_buffer) {
        // The source that played it went first; another unit that shares
        // the buffer counts it from now on.
        m_buffer.reset();
        check("alDeleteBuffers", __LINE__);
    }
}

std::size_t audio_unit_impl::held_bytes() const
{
    return m_buffer.counted();
}

std::uint32_t audio_unit_impl::buffer() const noexcept
{
    return m_buffer ? m_buffer->name : 0;
}

void audio_unit_impl::check(const char* call, int line)
{
    const auto error = alGetError();
    if (error == AL_NO_ERROR) {
        return;
    }
    const auto* text = alGetString(error);
    ZYK_LOG_ERROR(get_logger()) << call << " failed: " << (text != nullptr ? text : "unknown error") << ". Here: "
                                << detail::source_path(__FILE__) << ":" << line;
}

int audio_unit_impl::source_state()
{
    ALint state = 0;
    ZYK_AL_CHECKED(alGetSourcei(m_source, AL_SOURCE_STATE, &state));
    return state;
}

void audio_unit_impl::play(bool loop)
{
    ZYK_AL_CHECKED(alSourcei(m_source, AL_LOOPING, loop));
    ZYK_AL_CHECKED(alSourcePlay(m_source));
}

void audio_unit_impl::stop() { ZYK_AL_CHECKED(alSourceStop(m_source)); }

void audio_unit_impl::pause()
{
    if (source_state() == AL_PLAYING) {
        ZYK_AL_CHECKED(alSourcePause(m_source));
    }
}

void audio_unit_impl::resume()
{
    if (source_state() == AL_PAUSED) {
        ZYK_AL_CHECKED(alSourcePlay(m_source));
    }
}

void audio_unit_impl::set_volume(float volume) { ZYK_AL_CHECKED(alSourcef(m_source, AL_GAIN, volume)); }

bool audio_unit_impl::get_status() { return m_loaded; }

} // namespace zyk
