#pragma once

#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/video_player/video_texture.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zyk {
class video_player;
} // namespace zyk

namespace zyk::assets {

// A video file decoded by the video player. The asset owns the player's
// texture for the file; every playback change runs as a command through the
// player, under the player's lock, since the player's thread advances the
// texture meanwhile. The renderer takes either the texture's OpenGL name or
// its current picture.
class video
    : public image
    , public interfaces::video
    , public interfaces::media
    , public std::enable_shared_from_this<video> {
public:
    video(std::string name, gpu_asset_builder* builder);
    // Takes the texture out of the player before it goes.
    ~video() override;

    video(const video&) = delete;
    video& operator=(const video&) = delete;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::video; }
    [[nodiscard]] std::shared_ptr<interfaces::video> as_video() override { return shared_from_this(); }
    // The same empty description as the camera texture: pictures come later.
    void build() override;
    // The name and path, and the pictures of the loaded file: the decoder's
    // (the one shown, those it refers to, the one it decodes), the RGBA
    // picture made of them and its texture (memory_bounds.hpp).
    [[nodiscard]] std::size_t held_bytes() const override;

    // interfaces::video
    [[nodiscard]] std::string get_current_video() override;
    [[nodiscard]] std::uint32_t get_width() override;
    [[nodiscard]] std::uint32_t get_height() override;
    // Resolves the path through the resource manager and opens the file,
    // leaving the video stopped on the picture one frame in, over its whole
    // length. The same file again changes nothing.
    void load(const std::string& path) override;
    [[nodiscard]] std::shared_ptr<interfaces::media> as_media() override { return shared_from_this(); }

    // interfaces::media
    // Within [0, duration].
    void set_start_position(float seconds) override;
    // Negative: the duration; otherwise at most the duration.
    void set_end_position(float seconds) override;
    void set_looped(bool looped) override { m_looped = looped; }
    [[nodiscard]] bool is_looped() override { return m_looped; }
    [[nodiscard]] float get_start_position() override { return static_cast<float>(m_start); }
    [[nodiscard]] float get_end_position() override { return static_cast<float>(m_end); }
    [[nodiscard]] bool is_playing() override;
    // Starts the range when stopped, continues where it was when paused.
    void play() override;
    void pause() override;
    void stop() override;
    // Continues a paused video; a stopped or playing one is left alone.
    void resume() override;

    // Binds the player that advances the texture; a texture already made
    // moves from the old player to the new one.
    void set_player(video_player& player);
    [[nodiscard]] video_player* get_player() const noexcept { return m_player; }

    // OpenGL: uploads the current picture into the texture's own GL texture
    // and answers its name; 0 without a texture or a player. Needs a current
    // GL context.
    [[nodiscard]] std::uint32_t get_native_handler();
    // The current picture (holding the texture's decoding lock while it
    // lives), taken through the player; empty without a texture.
    [[nodiscard]] std::unique_ptr<video_frame> get_current_frame();
    // zyk::pixel_format_code for uploading that picture.
    [[nodiscard]] std::uint32_t get_upload_format();

    // The texture of the loaded file; null before a load.
    [[nodiscard]] video_texture* get_video_texture() const noexcept { return m_texture.get(); }
    // Microseconds one picture lasts in the loaded file (30 pictures a
    // second when the file gives no rate); 0 before a load.
    [[nodiscard]] std::uint64_t get_frame_duration() const noexcept { return m_frame_duration; }

private:
    // Runs the command on the texture through the player.
    void post(const std::function<void(video_texture&)>& command);
    void drop_texture();
    // The current picture's size through the player; 0 without a texture or
    // a player.
    [[nodiscard]] video_frame_size frame_size();
    [[nodiscard]] double duration() const;

    bool m_looped = false;
    double m_start = 0;
    double m_end = 0;
    std::unique_ptr<video_texture> m_texture;
    std::string m_current_video;
    video_player* m_player = nullptr;
    std::uint64_t m_frame_duration = 0;
    // The pixels of a picture of the loaded file; 0 before a load.
    std::size_t m_picture_pixels = 0;
};

} // namespace zyk::assets
