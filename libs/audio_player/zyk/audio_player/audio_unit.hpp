#pragma once

#include <cstddef>
#include <memory>

namespace zyk {

// One sound loaded whole and played on its own. Made by the audio manager;
// its OpenAL resources live as long as it does.
class audio_unit {
public:
    class impl {
    public:
        virtual void play(bool loop) = 0;
        virtual void stop() = 0;
        // Acts only while the sound plays.
        virtual void pause() = 0;
        // Acts only while the sound is paused.
        virtual void resume() = 0;
        virtual void set_volume(float volume) = 0;
        // True when the file gave samples to play.
        [[nodiscard]] virtual bool get_status() = 0;
        // The bytes of the decoded samples it holds for playing.
        [[nodiscard]] virtual std::size_t held_bytes() const { return 0; }
        virtual ~impl() = default;
    };

    explicit audio_unit(std::unique_ptr<impl> unit) noexcept;
    audio_unit(audio_unit&&) noexcept;
    audio_unit& operator=(audio_unit&&) noexcept;
    ~audio_unit();

    void play(bool loop);
    void stop();
    void pause();
    void resume();
    void set_volume(float volume);
    [[nodiscard]] bool get_status();
    // The bytes of the decoded samples it holds.
    [[nodiscard]] std::size_t held_bytes() const;

private:
    std::unique_ptr<impl> m_impl;
};

} // namespace zyk
