#pragma once

#include <zyk/video_player/video_texture.hpp>

#include <memory>
#include <string>

namespace zyk {

// The video texture over FFmpeg. Opening never throws: a file that cannot be
// opened is logged and gives a texture that never decodes and answers zeros.
// Only a regular file is opened (a FIFO, a device or a socket is refused
// without waiting for it), and open_failure says why a file was refused.
class video_texture_impl final : public video_texture {
public:
    using size_check = video_size_check;

    // `shown_name`, when given, names the file in the texture's messages and
    // log in place of `file_name` (a file the caller opened, given by a name
    // such as regular_file::reopen_name).
    explicit video_texture_impl(
        const std::string& file_name, const size_check& check = {}, const std::string& shown_name = {});
    ~video_texture_impl() override;

    video_texture_impl(const video_texture_impl&) = delete;
    video_texture_impl& operator=(const video_texture_impl&) = delete;

    std::int64_t time_to_next_frame() override;
    void play(double start, double end, bool loop) override;
    void pause() override;
    void stop() override;
    void set_state(const video_texture_state& state) override;
    video_texture_state get_state() override;
    bool state_flag() override;
    bool is_playing() override;
    std::int64_t decode_frame_at(std::int64_t elapsed) override;
    std::unique_ptr<video_frame> current_frame() override;
    video_frame_size frame_size() override;
    float frame_rate() override;
    std::uint32_t texture_id() override;
    void update_texture() override;
    std::uint32_t decoder_value_15() override;
    float rotation() override;
    float decoder_value_17() override;
    std::string open_failure() override;
    std::string open_error() override;

    struct decoder;

private:
    std::unique_ptr<decoder> m_decoder;
};

} // namespace zyk
