/*
 * Trims a decoded sound in place by turning millisecond offsets into sample indexes on frame
 * boundaries, clamped to the buffer.
 */
#include <zyk/audio_player/audio_samples.hpp>

#include <algorithm>
#include <cmath>

namespace zyk {

namespace {

// The first sample of the frame at an offset, clamped to [0, size].
std::size_t frame_start(double ms, std::int32_t channels, std::int32_t sample_rate, std::size_t size)
{
    // At 44100 Hz, 10.5 ms is 463.05 frames, cut to 463; in stereo that is index 926.
    const double frame = std::trunc(ms * sample_rate / 1000.0);
    // Written as a negation so that NaN also gives 0.
    if (!(frame > 0.0)) {
        return 0;
    }
    const double index = frame * channels;
    return index >= static_cast<double>(size) ? size : static_cast<std::size_t>(index);
}

} // namespace

void cut_samples(audio_samples& samples, double from_ms, double to_ms)
{
    if (samples.channels <= 0) {
        return;
    }
    const auto size = samples.buffer.size();
    const auto end = to_ms == 0.0 ? size : frame_start(to_ms, samples.channels, samples.sample_rate, size);
    // A start beyond the end is pulled back to it, leaving an empty sound.
    const auto begin = std::min(frame_start(from_ms, samples.channels, samples.sample_rate, size), end);
    samples.buffer.resize(end);
    samples.buffer.erase(samples.buffer.begin(), samples.buffer.begin() + static_cast<std::ptrdiff_t>(begin));
}

} // namespace zyk
