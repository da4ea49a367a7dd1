#pragma once

#include <cstdint>
#include <vector>

namespace zyk {

// A decoded sound: signed 16-bit samples interleaved by channel.
struct audio_samples {
    std::vector<std::int16_t> buffer;
    std::int32_t channels = 0;
    // Samples per second of each channel.
    std::int32_t sample_rate = 0;
};

// Keeps the part of a sound between two offsets in milliseconds; 0 as the
// end stands for the end of the sound. Both offsets fall on whole frames,
// so the channels keep their places.
void cut_samples(audio_samples& samples, double from_ms, double to_ms);

} // namespace zyk
