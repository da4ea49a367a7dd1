// Feeds bytes to the sound decoder: Ogg pages (bytes that begin "OggS") to
// the Ogg Vorbis reader, anything else to the WAV reader. Files that cannot
// be decoded must fail with the decoder's error and nothing else.

#include <zyk/audio_player/audio_decoder.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/log_configurator.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Quiet: the decoder logs its construction and unknown types.
    static zyk::log_configurator logs;
    logs.set_severity_filter(static_cast<zyk::severity_level>(100));

    const bool ogg = size >= 4 && std::memcmp(data, "OggS", 4) == 0;
    try {
        const auto samples = zyk::audio_decoder().decode(ogg ? "fuzz.ogg" : "fuzz.wav", std::span(data, size));
        if (!samples || samples->channels <= 0 || samples->sample_rate <= 0 ||
            samples->buffer.size() % static_cast<std::size_t>(samples->channels) != 0) {
            std::abort();
        }
        auto cut = *samples;
        zyk::cut_samples(cut, 1.5, 20.0);
        if (cut.buffer.size() % static_cast<std::size_t>(cut.channels) != 0) {
            std::abort();
        }
    } catch (const zyk::resource_loading_error&) {
    }
    return 0;
}
