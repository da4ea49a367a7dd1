#pragma once

#include <zyk/audio_player/audio_samples.hpp>

#include <cstdint>
#include <vector>

namespace zyk {

// The effect-sound track of offline video processing: two channels at
// 32000 samples per second.
inline constexpr std::int32_t effect_sound_channels = 2;
inline constexpr std::int32_t effect_sound_rate = 32000;

// A silent effect-sound track of the given length: 64 samples per
// millisecond. A negative length gives an empty track.
[[nodiscard]] audio_samples make_effect_sound_track(std::int64_t duration_ms);

// The samples as a RIFF/WAVE file of 16-bit PCM with their channel count and
// rate. Raises zyk::runtime_error for a channel count or rate below 1.
[[nodiscard]] std::vector<std::uint8_t> encode_wav(const audio_samples& samples);

} // namespace zyk
