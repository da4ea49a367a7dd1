#pragma once

namespace zyk {

// Plays the sounds of effects. An effect's asset manager hands it to every
// audio track it makes.
class audio_manager {
public:
    audio_manager();
    ~audio_manager();

    audio_manager(const audio_manager&) = delete;
    audio_manager& operator=(const audio_manager&) = delete;
};

} // namespace zyk
