#include <zyk/scene/internal/assets/video.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/resource_manager.hpp>
#include <zyk/video_player/video_player.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace zyk::assets {

namespace {

// Files that give no frame rate are taken as 30 pictures a second.
constexpr double fallback_frame_rate = 30.0;

std::uint64_t frame_duration_of(float frame_rate)
{
    const double rate = frame_rate > 0.0F ? static_cast<double>(frame_rate) : fallback_frame_rate;
    return static_cast<std::uint64_t>(1.0 / rate * 1000000.0);
}

} // namespace

video::video(std::string name, gpu_asset_builder* builder) : image(std::move(name), builder) {}

video::~video()
{
    drop_texture();
}

void video::build()
{
    register_frame_texture();
}

std::size_t video::held_bytes() const
{
    return image::held_bytes() + m_current_video.size() + m_picture_pixels * memory_bounds::video_bytes_per_pixel;
}

std::string video::get_current_video()
{
    return m_texture ? m_current_video : "none";
}

video_frame_size video::frame_size()
{
    video_frame_size size;
    if (m_texture && m_player) {
        // The player's thread changes the picture meanwhile.
        post([&size](video_texture& texture) { size = texture.frame_size(); });
    }
    return size;
}

std::uint32_t video::get_width()
{
    return frame_size().width;
}

std::uint32_t video::get_height()
{
    return frame_size().height;
}

void video::drop_texture()
{
    if (!m_texture) {
        return;
    }
    if (m_player) {
        m_player->remove_video(m_texture.get());
    }
    m_texture.reset();
    m_current_video.clear();
    m_picture_pixels = 0;
}

void video::post(const std::function<void(video_texture&)>& command)
{
    video_texture& texture = *m_texture;
    m_player->post_command(&texture, [&] { command(texture); });
}

void video::load(const std::string& path)
{
    const std::string resolved = resource_manager::instance().find(path, true).path();
    if (m_texture && resolved == m_current_video) {
        return;
    }
    // A file that is no regular file, or whose pictures are larger than the
    // back end draws or than the script's memory bound leaves room for, is
    // refused by its header, before any picture is decoded; what was
    // loaded stays.
    const std::size_t kept = image::held_bytes() + resolved.size();
    const std::uint32_t side = largest_side();
    std::exception_ptr refusal;
    auto texture = video_player::make_video_texture(resolved, [&](std::uint32_t width, std::uint32_t height) {
        try {
            if (const std::string refusal = memory_bounds::sides_refusal(width, height, side, "its pictures are");
                !refusal.empty()) {
                ZYK_THROW(std::runtime_error, "Unable to load video: " << resolved << ": " << refusal);
            }
            load_budget::check(kept + std::size_t{width} * height * memory_bounds::video_bytes_per_pixel,
                ZYK_TEXT("Unable to load video: " << resolved << ": its " << width << "x" << height << " pictures"));
        } catch (...) {
            refusal = std::current_exception();
            throw;
        }
    });
    if (refusal) {
        std::rethrow_exception(refusal);
    }
    if (const std::string failure = texture->open_failure(); !failure.empty()) {
        // The file's own refusal names it (no regular file).
        throw std::runtime_error(failure);
    }
    if (const std::string reason = texture->open_error(); !reason.empty()) {
        // As a sound or a picture that cannot be decoded: the script may
        // catch it, and what was loaded stays.
        throw resource_loading_error(
            "video", ZYK_LOCATED("Unable to load video: " + resolved + ": FFmpeg cannot open it: " + reason));
    }
    drop_texture();
    m_texture = std::move(texture);
    m_frame_duration = frame_duration_of(m_texture->frame_rate());
    if (m_player) {
        m_player->add_video(m_texture.get());
    }
    const auto first_frame = [frame = m_frame_duration](video_texture& texture) {
        // Shows the picture one frame in and leaves the video stopped there.
        texture.play(0.0, static_cast<double>(frame) / 1000000.0, false);
        texture.decode_frame_at(static_cast<std::int64_t>(frame));
        texture.stop();
    };
    video_frame_size size;
    if (m_player) {
        post([&](video_texture& texture) {
            first_frame(texture);
            size = texture.frame_size();
        });
    } else {
        // Nothing else reaches a texture that no player holds.
        first_frame(*m_texture);
        size = m_texture->frame_size();
    }
    m_picture_pixels = std::size_t{size.width} * size.height;
    m_start = 0;
    m_end = duration();
    m_current_video = resolved;
}

double video::duration() const
{
    return m_texture ? static_cast<double>(m_texture->decoder_value_17()) : 0.0;
}

// A position that is not a number (from a script) counts as 0.
void video::set_start_position(float seconds)
{
    m_start = std::isnan(seconds) ? 0.0 : std::clamp(static_cast<double>(seconds), 0.0, duration());
}

void video::set_end_position(float seconds)
{
    if (std::isnan(seconds)) {
        seconds = 0;
    }
    m_end = seconds < 0.0F ? duration() : std::min(static_cast<double>(seconds), duration());
}

bool video::is_playing()
{
    if (!m_texture) {
        return false;
    }
    if (!m_player) {
        return m_texture->is_playing();
    }
    // The player's thread stops a video that reaches its end.
    bool playing = false;
    post([&playing](video_texture& texture) { playing = texture.is_playing(); });
    return playing;
}

void video::play()
{
    if (!m_texture || !m_player) {
        return;
    }
    post([this](video_texture& texture) {
        if (!texture.is_playing()) {
            texture.play(m_start, m_end, m_looped);
        }
    });
}

void video::pause()
{
    if (!m_texture || !m_player) {
        return;
    }
    post([](video_texture& texture) {
        if (texture.is_playing()) {
            texture.pause();
        }
    });
}

void video::stop()
{
    if (!m_texture || !m_player) {
        return;
    }
    post([](video_texture& texture) { texture.stop(); });
}

void video::resume()
{
    if (!m_texture || !m_player) {
        return;
    }
    post([this](video_texture& texture) {
        // A paused texture's play continues where it stopped.
        if (texture.get_state().playback == video_playback::paused) {
            texture.play(m_start, m_end, m_looped);
        }
    });
}

void video::set_player(video_player& player)
{
    if (&player == m_player) {
        return;
    }
    if (m_texture) {
        if (m_player) {
            m_player->remove_video(m_texture.get());
        }
        player.add_video(m_texture.get());
    }
    m_player = &player;
}

std::uint32_t video::get_native_handler()
{
    if (!m_texture || !m_player) {
        return 0;
    }
    post([](video_texture& texture) { texture.update_texture(); });
    return m_texture->texture_id();
}

std::unique_ptr<video_frame> video::get_current_frame()
{
    if (!m_texture) {
        return nullptr;
    }
    if (!m_player) {
        return m_texture->current_frame();
    }
    // Whether there is a picture is the player thread's to change: asked
    // under the player's lock; the picture itself stays locked in the frame.
    // No texture is named, so the player is not woken: that would take the
    // player's lock again with the picture's held, the other order from the
    // player's thread, which decodes into the picture under its own lock.
    std::unique_ptr<video_frame> frame;
    video_texture& texture = *m_texture;
    m_player->post_command(nullptr, [&frame, &texture] { frame = texture.current_frame(); });
    return frame;
}

std::uint32_t video::get_upload_format()
{
    const bool bgra = m_texture && m_player && m_texture->decoder_value_15() == 1;
    return static_cast<std::uint32_t>(bgra ? pixel_format_code::bgra8 : pixel_format_code::rgba8);
}

} // namespace zyk::assets
