#pragma once

namespace zyk::interfaces {

// Playback control shared by videos and sounds. The effect pauses, stops
// and resumes every media of its scene through it; scripts use it too.
// Positions are seconds.
class media {
public:
    virtual ~media() = default;

    virtual void set_start_position(float seconds) = 0;
    virtual void set_end_position(float seconds) = 0;
    virtual void set_looped(bool looped) = 0;
    [[nodiscard]] virtual bool is_looped() = 0;
    [[nodiscard]] virtual float get_start_position() = 0;
    [[nodiscard]] virtual float get_end_position() = 0;
    [[nodiscard]] virtual bool is_playing() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    // Continues a paused media; one that is stopped or playing is left alone.
    virtual void resume() = 0;
};

} // namespace zyk::interfaces
