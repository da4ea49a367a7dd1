/*
 * Adds the sounds of a list of timed events into a base track, frame by frame. For each base
 * frame, the events now due are decoded and started, then each playing sound is resampled to the
 * base rate and summed in a float accumulator, and the result is clipped back to 16 bits. Two maps
 * keyed by file name hold the samples and the playback state, so a name sounds at most once at a
 * time, and its entries in both are removed together when it finishes.
 */
#include <zyk/audio_player/audio_decoder.hpp>
#include <zyk/audio_player/audio_mixer.hpp>
#include <zyk/utils/error.hpp>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <unordered_map>

namespace zyk {

namespace {

struct track_state {
    // Index into the interleaved buffer, not a frame number, of the frame at which the last step
    // ended; the next step starts from it.
    std::uint64_t position = 0;
    // The base-track time at which the sound's first sample lies.
    float start_ms = 0.0f;
    bool looped = false;
};

// The cast drops the fraction, so -32768.9 still fits as -32768 and only -32769 and below need
// clipping. Casting a NaN or an out-of-range float is undefined, hence the tests before it.
std::int16_t saturate(float value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= -32769.0f) {
        return -32768;
    }
    if (value >= 32768.0f) {
        return 32767;
    }
    return static_cast<std::int16_t>(value);
}

} // namespace

audio_mixer::audio_mixer() : logged_object("audio_mixer") {}

void audio_mixer::mix(audio_samples& base, std::vector<media_event> events, float gain)
{
    if (!std::isfinite(gain)) {
        ZYK_THROW(std::invalid_argument, "The mixing gain is not a finite number: " << gain);
    }
    ZYK_LOG_DEBUG(get_logger()) << "base track info " << base.channels << "  " << base.sample_rate << " "
                                << base.buffer.size();
    if (base.channels <= 0 || base.sample_rate <= 0) {
        return;
    }
    const auto base_channels = static_cast<std::size_t>(base.channels);
    const auto frames = base.buffer.size() / base_channels;

    std::unordered_map<std::string, audio_samples> playing;
    std::unordered_map<std::string, track_state> states;
    // One float sum for each base channel, so several loud sounds can pass the 16-bit range
    // together and are clipped once, after the last is added.
    std::vector<float> accumulator(base_channels);
    std::size_t next_event = 0;

    // Decoding comes before the maps are touched, so a failed start leaves a sound already playing
    // under that name as it was.
    const auto start = [&](const media_event& event, float t) {
        ZYK_LOG_DEBUG(get_logger()) << event.file_name << " start  " << (event.looped ? 1 : 0) << " " << t;
        std::optional<audio_samples> decoded;
        try {
            decoded = audio_decoder().decode(event.file_name);
        } catch (const std::exception& e) {
            ZYK_LOG_ERROR(get_logger()) << e.what();
            return;
        }
        if (!decoded) {
            return;
        }
        auto& sound = playing[event.file_name] = std::move(*decoded);
        ZYK_LOG_DEBUG(get_logger()) << "track info " << sound.channels << "  " << sound.sample_rate << " "
                                    << sound.buffer.size();
        if (event.from != 0.0 || event.to != 0.0) {
            cut_samples(sound, event.from, event.to);
        }
        auto& state = states[event.file_name];
        state.looped = event.looped;
        // The time of the current frame, not the event's own: an event held up behind a later one
        // still plays from its beginning.
        state.start_ms = t;
    };

    // Stops early once nothing plays and no event is left, as the remaining base samples would not
    // change.
    for (std::size_t d = 0; d < frames; ++d) {
        if (playing.empty() && next_event == events.size()) {
            break;
        }
        const auto t = static_cast<float>(static_cast<double>(d) * 1000.0 / base.sample_rate);
        while (next_event < events.size() && static_cast<float>(events[next_event].time_ms) <= t) {
            start(events[next_event++], t);
        }
        if (playing.empty()) {
            continue;
        }

        auto* const frame = base.buffer.data() + d * base_channels;
        for (std::size_t c = 0; c < base_channels; ++c) {
            accumulator[c] = frame[c];
        }
        for (auto it = playing.begin(); it != playing.end();) {
            const auto& sound = it->second;
            auto& state = states[it->first];
            const auto& s = sound.buffer;
            const auto n = static_cast<std::uint64_t>(s.size());
            if (sound.channels <= 0 || sound.sample_rate <= 0 || n == 0) {
                ZYK_LOG_DEBUG(get_logger()) << it->first << " finished  " << t;
                states.erase(it->first);
                it = playing.erase(it);
                continue;
            }
            const auto w = static_cast<std::uint64_t>(sound.channels);
            const auto r = sound.sample_rate;
            // Milliseconds times the rate give thousandths of a frame. The added 100, a tenth of a
            // frame, keeps a time that rounding left just short of a frame from falling back to
            // the one before: 999.99 becomes 1099 and gives frame 1.
            const double offset = std::trunc((static_cast<double>(t) - state.start_ms) * r + 100.0);
            const auto whole = static_cast<std::int64_t>(offset) / 1000;
            const auto l = whole > 0 ? w * static_cast<std::uint64_t>(whole) : 0;
            if (l >= state.position) {
                // The mean runs over the frames from the last position to the new one, both
                // included. A 96000 Hz sound on a 48000 Hz base moves two frames a step and
                // averages three; a 24000 Hz one often stays where it is and repeats a single
                // frame.
                const auto m = static_cast<float>((l - state.position) / w + 1);
                // A mono sound sounds on every base channel; a sound with more
                // channels than the base gives its first ones.
                const auto used = w == 1 ? base_channels : std::min<std::size_t>(w, base_channels);
                for (std::size_t i = 0; i < used; ++i) {
                    const auto channel = w == 1 ? 0 : i;
                    float sum = 0.0f;
                    for (auto p = state.position; p <= l; p += w) {
                        auto index = p + channel;
                        if (index >= n) {
                            if (!state.looped) {
                                break;
                            }
                            // Within one step a looped sound runs on from its end into its
                            // beginning, while an unlooped one adds nothing more.
                            index %= n;
                        }
                        sum += s[index];
                    }
                    accumulator[i] += sum * gain / m;
                }
            }
            state.position = l;
            if (l >= n) {
                if (state.looped) {
                    state.position = l % n;
                    // Moves the start so that the time since it matches the wrapped position. For
                    // 48000 mono samples at 48000 Hz, index 48001 wraps to 1 and the start becomes
                    // 1/48 ms before now.
                    state.start_ms = static_cast<float>(static_cast<double>(t) -
                                                        static_cast<double>(state.position / w) * 1000.0 / r);
                } else {
                    ZYK_LOG_DEBUG(get_logger()) << it->first << " finished  " << t;
                    states.erase(it->first);
                    it = playing.erase(it);
                    continue;
                }
            }
            ++it;
        }
        for (std::size_t c = 0; c < base_channels; ++c) {
            frame[c] = saturate(accumulator[c]);
        }
    }
}

} // namespace zyk
