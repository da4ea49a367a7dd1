#pragma once

#include <zyk/audio_player/audio_samples.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zyk {

// One start of a sound on the timeline of a mix.
struct media_event {
    std::string file_name;
    bool looped = false;
    // Milliseconds into the sound file; 0 means not set (the start, the end).
    double from = 0.0;
    double to = 0.0;
    // Milliseconds on the base track's timeline.
    std::int64_t time_ms = 0;
};

// Mixes the sounds that an effect started into one track in memory; made
// for one mix. Nothing is played.
class audio_mixer : public logged_object {
public:
    audio_mixer();

    // Decodes each started sound and adds it, scaled by the gain, into the
    // base track in place. Events are taken in list order: an event waits
    // until its time is reached, and those behind it wait with it. A sound
    // that cannot be decoded is skipped; a mono sound sounds on every
    // channel of the base track. The base track keeps its length. A gain
    // that is not a finite number is refused (std::invalid_argument).
    void mix(audio_samples& base, std::vector<media_event> events, float gain);
};

} // namespace zyk
