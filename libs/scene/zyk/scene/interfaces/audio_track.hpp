#pragma once

namespace zyk::interfaces {

// A sound of an effect.
class audio_track {
public:
    virtual ~audio_track() = default;
};

} // namespace zyk::interfaces
