#pragma once

#include <zyk/audio_player/audio_unit.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zyk {

// Plays the sounds of effects. The effect player makes one and switches it
// on and off; an effect's asset manager hands it to every audio track it
// makes, and each track asks it for a unit for its file.
class audio_manager {
public:
    class impl {
    public:
        // A unit for the sound file (a resource name), cut to the range
        // between the offsets in milliseconds (0 and 0: the whole sound).
        // Decoding errors pass to the caller.
        [[nodiscard]] virtual std::unique_ptr<audio_unit::impl>
        create_audio_unit(const std::string& file_name, std::int64_t start_ms = 0, std::int64_t end_ms = 0) = 0;
        // Opens the playback device and a context (true) or closes them.
        virtual void enable(bool on) = 0;
        virtual ~impl() = default;
    };

    // The OpenAL manager; with manual audio the device stays closed until
    // enable(true).
    explicit audio_manager(bool manual_audio);
    // Switched off until enable(true): holders that only pass the manager on
    // (an effect's assets in tests) open no device.
    audio_manager();
    explicit audio_manager(std::unique_ptr<impl> manager) noexcept;
    ~audio_manager();

    audio_manager(const audio_manager&) = delete;
    audio_manager& operator=(const audio_manager&) = delete;

    [[nodiscard]] audio_unit create_audio_unit(const std::string& file_name, std::int64_t start_ms = 0,
                                               std::int64_t end_ms = 0);
    void enable(bool on);

private:
    std::unique_ptr<impl> m_impl;
};

} // namespace zyk
