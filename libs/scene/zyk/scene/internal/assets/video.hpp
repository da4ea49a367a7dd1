#pragma once

#include <zyk/scene/internal/assets/image.hpp>

namespace zyk {
class video_player;
}

namespace zyk::assets {

// A video file whose frames the video player uploads into the texture.
class video
    : public image
    , public interfaces::video
    , public std::enable_shared_from_this<video> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::video; }
    [[nodiscard]] std::shared_ptr<interfaces::video> as_video() override { return shared_from_this(); }
    void build() override { register_texture(basic_description()); }

    // The player that serves this video's frames.
    void set_player(video_player& player) noexcept { m_player = &player; }
    [[nodiscard]] video_player* get_player() const noexcept { return m_player; }

private:
    video_player* m_player = nullptr;
};

} // namespace zyk::assets
