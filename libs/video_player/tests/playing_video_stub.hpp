#pragma once

// A video texture without a file: open and playing, its next picture always
// the same time away. Decoding only counts the calls. Tests derive from it to
// note or answer more.

#include <zyk/video_player/video_texture.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace zyk::testing {

class playing_video_stub : public video_texture {
public:
    explicit playing_video_stub(std::int64_t next_frame_us)
        : m_next_frame_us(next_frame_us)
    {
    }

    std::int64_t time_to_next_frame() override { return m_next_frame_us; }
    void play(double, double, bool) override {}
    void pause() override {}
    void stop() override {}
    void set_state(const video_texture_state&) override {}
    video_texture_state get_state() override
    {
        video_texture_state state;
        state.open = true;
        state.playback = video_playback::playing;
        return state;
    }
    bool state_flag() override { return true; }
    bool is_playing() override { return true; }
    std::int64_t decode_frame_at(std::int64_t) override
    {
        ++decoded;
        return 0;
    }
    std::unique_ptr<video_frame> current_frame() override { return nullptr; }
    video_frame_size frame_size() override { return {}; }
    float frame_rate() override { return 0.0F; }
    std::uint32_t texture_id() override { return 0; }
    void update_texture() override {}
    std::uint32_t decoder_value_15() override { return 0; }
    float rotation() override { return 0.0F; }
    float decoder_value_17() override { return 0.0F; }

    std::atomic<int> decoded{0};

private:
    std::int64_t m_next_frame_us;
};

} // namespace zyk::testing
