#pragma once

// Drives the video textures of an effect player from one thread. Textures are
// registered with add_video (the player does not own them); every command that
// changes a texture's playback runs through post_command under the player's
// lock. While a registered texture plays, the thread sleeps until the earliest
// due picture and then advances every playing texture by the real time that
// passed; with the thread stopped, `advance` moves them by hand.

#include <zyk/video_player/video_texture.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zyk {

class video_player {
public:
    // Starts the thread.
    video_player();
    // Stops the thread; the registered textures are left alone.
    ~video_player();

    video_player(const video_player&) = delete;
    video_player& operator=(const video_player&) = delete;

    void start();
    void stop();

    // Null is ignored. Wakes the thread when the texture plays.
    void add_video(video_texture* texture);
    void remove_video(video_texture* texture);
    // Runs the command now, on the calling thread, under the player's lock,
    // then wakes the thread when the texture plays.
    void post_command(video_texture* texture, std::function<void()> command);
    // Advances every playing texture by `elapsed` microseconds; only while the
    // thread is stopped. True when at least one texture was advanced.
    bool advance(std::int64_t elapsed);

    // A texture over the file; `check` sees the size of its pictures before
    // any is decoded (video_size_check).
    [[nodiscard]] static std::unique_ptr<video_texture> make_video_texture(
        const std::string& file_name, const video_size_check& check = {});

    class p_impl;

private:
    std::unique_ptr<p_impl> m_impl;
};

} // namespace zyk
