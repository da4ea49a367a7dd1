/*
 * Prepares a video file as a frame source. The constructor opens it, works out the frame's pixel
 * count after any crop, passes on the file's frame rate and only then starts. clamp_crop does the
 * crop's arithmetic on its own, without touching the file.
 */
#include <zyk/hosk/camera/internal/capture.hpp>
#include <zyk/hosk/camera/video_mocker.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/video_player/picture_reader.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zyk {

struct camera_video_mocker::capture {
    std::unique_ptr<media::picture_reader> video;
};

namespace camera_internal {

rect clamp_crop(const rect& crop, std::int32_t frame_width, std::int32_t frame_height)
{
    const std::int64_t left = std::max<std::int64_t>(crop.x, 0);
    const std::int64_t top = std::max<std::int64_t>(crop.y, 0);
    // Widened before the addition, so a crop near the 32-bit limit cannot overflow. With x -10 and
    // width 101 in a frame 1920 wide, left is 0 and right 91, which leaves 90 once made even.
    const std::int64_t right = std::min<std::int64_t>(frame_width, std::int64_t{crop.x} + crop.width);
    const std::int64_t bottom = std::min<std::int64_t>(frame_height, std::int64_t{crop.y} + crop.height);
    if (right - left < 1 || bottom - top < 1) {
        return {};
    }
    // Even sides.
    const auto width = static_cast<std::int32_t>((right - left) & ~std::int64_t{1});
    // Clearing the lowest bit rounds down, so a side of one pixel becomes 0.
    const auto height = static_cast<std::int32_t>((bottom - top) & ~std::int64_t{1});
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), width, height};
}

} // namespace camera_internal

camera_video_mocker::camera_video_mocker(frame_callback callback, const std::string& path, std::optional<rect> crop)
    : camera_base_mocker(std::move(callback), 30)
    , m_capture(std::make_unique<capture>(
          capture{camera_internal::open_video_file(path, "Unable to open " + path + " video file for capture")}))
{
    m_frame_width = static_cast<std::int32_t>(m_capture->video->width());
    m_frame_height = static_cast<std::int32_t>(m_capture->video->height());
    std::int64_t width = m_frame_width;
    std::int64_t height = m_frame_height;
    if (crop) {
        m_crop = camera_internal::clamp_crop(*crop, m_frame_width, m_frame_height);
        width = m_crop->width;
        height = m_crop->height;
    }
    m_frame_size = width * height;
    // Catches a crop that misses the frame, which comes back all zero, as well as a side rounded
    // down to 0.
    ZYK_ASSERT(m_frame_size > 0);

    // Whole frames per second, as the file reports them; a file that
    // reports 0 keeps the default rate.
    set_frame_rate(m_capture->video->frame_rate());

    start();
}

camera_video_mocker::~camera_video_mocker()
{
    stop();
}

std::shared_ptr<camera_video_mocker> camera_video_mocker::open_video_file(frame_callback callback,
    const std::string& path, std::optional<rect> crop)
{
    return std::make_shared<camera_video_mocker>(std::move(callback), path, crop);
}

} // namespace zyk
