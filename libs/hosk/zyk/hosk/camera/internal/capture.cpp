/*
 * Plays a video file through OpenCV's capture interface, so that the capture loop can treat it as
 * a device. Each read waits for the due time left by the one before, then has the reader write
 * into the caller's matrix; stop may come from another thread meanwhile. The last two functions
 * turn a frame rate or a failure count into a wait.
 */
#include <zyk/hosk/camera/internal/capture.hpp>

#include <zyk/utils/jpeg_scans.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/module_loggers.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/utils/regular_file.hpp>
#include <zyk/video_player/picture_reader.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace zyk::camera_internal {

cv::Mat& frame_buffer()
{
    static cv::Mat buffer;
    return buffer;
}

std::string camera_picture_refusal(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    const std::string refusal = memory_bounds::sides_refusal(
        width, height, camera_picture_largest_side, "a picture of it is", "a camera picture may be");
    return refusal.empty() ? refusal : "the camera file " + printable(path) + ": " + refusal;
}

std::unique_ptr<media::picture_reader> open_video_file(const std::string& path, const std::string& prefix)
{
    try {
        return std::make_unique<media::picture_reader>(path, [path](std::uint32_t width, std::uint32_t height) {
            if (const std::string refusal = camera_picture_refusal(path, width, height); !refusal.empty()) {
                throw std::runtime_error(refusal);
            }
        });
    } catch (const regular_file_error& e) {
        throw std::runtime_error(prefix + ": " + e.what());
    } catch (const media::unreadable_video& e) {
        throw std::runtime_error(prefix + ": " + e.what());
    }
}

paced_file_capture::paced_file_capture(std::unique_ptr<media::picture_reader> reader, std::string path)
    : m_reader(std::move(reader))
    , m_path(std::move(path))
    , m_interval(frame_interval_us(m_reader->frame_rate()))
{
}

paced_file_capture::~paced_file_capture() = default;

void paced_file_capture::release()
{
    m_reader.reset();
}

bool paced_file_capture::set(int /*property*/, double /*value*/)
{
    // The camera's negotiation ignores this result and compares what get reports, so a file of an
    // unlisted size keeps its own.
    return false;
}

double paced_file_capture::get(int property) const
{
    if (!m_reader) {
        return 0;
    }
    switch (property) {
    case cv::CAP_PROP_FRAME_WIDTH:
        return m_reader->width();
    case cv::CAP_PROP_FRAME_HEIGHT:
        return m_reader->height();
    case cv::CAP_PROP_FPS:
        return m_reader->frame_rate();
    default:
        return 0;
    }
}

bool paced_file_capture::read(cv::OutputArray image)
{
    if (!m_reader) {
        return false;
    }
    if (m_due) {
        std::unique_lock lock(m_mutex);
        // The predicate also catches a stop made before the wait began. True means stopped; false
        // means the picture is due.
        if (m_wake.wait_until(lock, *m_due, [this] { return m_stopped; })) {
            return false;
        }
    }
    const auto read = m_reader->next([&](std::uint32_t width, std::uint32_t height) {
        // create keeps the present memory when size and type are unchanged, so equal pictures
        // reuse one buffer.
        image.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
        cv::Mat picture = image.getMat();
        return media::picture_reader::rows{picture.data, picture.step[0]};
    });
    // Counted from the end of this read, so a slow one is not followed by a burst of catch-up
    // frames.
    m_due = std::chrono::steady_clock::now() + m_interval;
    if (read == media::picture_reader::outcome::damaged && !m_refusal_logged) {
        m_refusal_logged = true;
        ZYK_LOG_ERROR(module_loggers::ocv_based_camera())
            << "the camera file " << printable(m_path) << ": a picture of the video: " << jpeg_scans_refusal()
            << "; the video stops";
    }
    if (read == media::picture_reader::outcome::refused && !m_refusal_logged) {
        m_refusal_logged = true;
        ZYK_LOG_ERROR(module_loggers::ocv_based_camera()) << m_reader->refusal() << "; the video stops";
    }
    return read == media::picture_reader::outcome::picture;
}

void paced_file_capture::stop()
{
    if (m_reader) {
        m_reader->stop();
    }
    {
        // The flag changes under the waiter's mutex; otherwise read could test it, miss the
        // notification and sleep out the interval.
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_all();
}

std::uint32_t frame_interval_us(double frame_rate)
{
    constexpr std::uint32_t second = 1'000'000;
    constexpr std::uint32_t default_rate = 30;
    // Negated so that NaN, which fails every ordered comparison, also takes the default: 1,000,000
    // / 30 = 33,333.
    if (!(frame_rate > 0.0)) {
        return second / default_rate;
    }
    if (frame_rate >= 1.0) {
        // 29.97 is cut to 29, giving 34,482. The cap keeps the cast in range and the result at
        // least 1.
        const double whole = std::trunc(std::min(frame_rate, static_cast<double>(second)));
        return second / static_cast<std::uint32_t>(whole);
    }
    const double interval = std::round(second / frame_rate);
    return interval >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(interval);
}

std::chrono::milliseconds retry_delay(std::uint32_t failures)
{
    constexpr std::chrono::milliseconds longest{100};
    if (failures == 0) {
        return std::chrono::milliseconds{0};
    }
    // Holding the shift at 7 keeps it valid however long the failures last: 1, 2, 4 up to 64 ms,
    // then 128 cut to 100.
    const auto shift = std::min<std::uint32_t>(failures - 1, 7);
    return std::min(std::chrono::milliseconds{1 << shift}, longest);
}

} // namespace zyk::camera_internal
