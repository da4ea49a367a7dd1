#include <zyk/hosk/camera/internal/capture.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

namespace zyk::camera_internal {

cv::Mat& frame_buffer()
{
    static cv::Mat buffer;
    return buffer;
}

paced_file_capture::paced_file_capture(const std::string& path)
    : cv::VideoCapture(path, cv::CAP_ANY)
    , m_interval(frame_interval_us(isOpened() ? get(cv::CAP_PROP_FPS) : 0.0))
{
}

bool paced_file_capture::read(cv::OutputArray image)
{
    if (m_due) {
        std::this_thread::sleep_until(*m_due);
    }
    const bool read = cv::VideoCapture::read(image);
    m_due = std::chrono::steady_clock::now() + m_interval;
    return read;
}

std::uint32_t frame_interval_us(double frame_rate)
{
    constexpr std::uint32_t second = 1'000'000;
    constexpr std::uint32_t default_rate = 30;
    if (!(frame_rate > 0.0)) {
        return second / default_rate;
    }
    if (frame_rate >= 1.0) {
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
    const auto shift = std::min<std::uint32_t>(failures - 1, 7);
    return std::min(std::chrono::milliseconds{1 << shift}, longest);
}

} // namespace zyk::camera_internal
