/*
 * Stands in for the audio layer in tests: the manager hands out a fresh silent unit for each file
 * name without opening the file, or throws to imitate a decoding failure.
 */
#pragma once

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/utils/error.hpp>

#include <cstdint>
#include <memory>
#include <string>

// Sound units that do nothing; a file named "broken.wav" cannot be decoded.
class silent_unit : public zyk::audio_unit::impl {
public:
    void play(bool) override {}
    void stop() override {}
    void pause() override {}
    void resume() override {}
    void set_volume(float) override {}
    bool get_status() override { return true; }
};

class silent_audio : public zyk::audio_manager::impl {
public:
    std::unique_ptr<zyk::audio_unit::impl> create_audio_unit(const std::string& file_name, std::int64_t, std::int64_t) override
    {
        // Only the ending counts, so a path such as sounds/broken.wav fails too.
        if (file_name.ends_with("broken.wav")) {
            throw zyk::resource_loading_error("audio", "Failed to decode wav file", file_name);
        }
        return std::make_unique<silent_unit>();
    }
    void enable(bool) override {}
};
