#pragma once

// A video file as a frame source.

#include <zyk/hosk/camera/base_mocker.hpp>
#include <zyk/types/rect.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zyk {

class camera_video_mocker final : public camera_base_mocker {
public:
    // Opens the file as every video is read (media::picture_reader: only a
    // regular file, through our reads, its container bounded) and takes its
    // frame size (the crop rectangle's, when one is given, clamped to the
    // frame and made even) and frame rate, then starts. Raises
    // std::runtime_error "Unable to open <path> video file for capture:
    // <why>" when the file cannot be opened, a located std::logic_error
    // "m_frame_size > 0" for an empty frame, and otherwise "not implemented"
    // from start().
    camera_video_mocker(frame_callback callback, const std::string& path, std::optional<rect> crop = std::nullopt);
    ~camera_video_mocker() override;

    // The same under a shared pointer.
    [[nodiscard]] static std::shared_ptr<camera_video_mocker> open_video_file(frame_callback callback,
        const std::string& path, std::optional<rect> crop = std::nullopt);

    void produce_frame() override {}

private:
    struct capture;

    std::unique_ptr<capture> m_capture;
    std::int32_t m_frame_width = 0;
    std::int32_t m_frame_height = 0;
    std::int64_t m_frame_size = 0;
    std::optional<rect> m_crop;
};

} // namespace zyk
