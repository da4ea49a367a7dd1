#pragma once

#include <memory>
#include <string>

namespace zyk::interfaces {

class media;

// A sound of an effect.
class audio_track {
public:
    virtual ~audio_track() = default;

    // Kept within [0, 1].
    virtual void set_volume(float volume) = 0;
    [[nodiscard]] virtual float get_volume() = 0;
    // Loads the sound file for the range the positions give at this moment.
    virtual void load(const std::string& path) = 0;
    // The resolved path of the sound held; empty while none is held.
    [[nodiscard]] virtual std::string get_current_track() = 0;
    [[nodiscard]] virtual std::shared_ptr<media> as_media() = 0;
};

} // namespace zyk::interfaces
