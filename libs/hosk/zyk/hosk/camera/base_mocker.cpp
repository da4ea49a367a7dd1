/*
 * Turns a frame rate into an interval in microseconds, throws on a start or a metadata request,
 * and requests a stop before joining the frame thread on destruction.
 */
#include <zyk/hosk/camera/base_mocker.hpp>
#include <zyk/hosk/camera/internal/capture.hpp>

#include <stdexcept>
#include <utility>

namespace zyk {

camera_base_mocker::camera_base_mocker(frame_callback callback, double frame_rate)
    : camera_base(std::move(callback))
    , m_frame_interval(camera_internal::frame_interval_us(frame_rate))
{
}

camera_base_mocker::~camera_base_mocker()
{
    stop();
    // Joining a thread object that was never started would throw, hence the check.
    if (m_frame_thread.joinable()) {
        m_frame_thread.join();
    }
}

void camera_base_mocker::metadata_request()
{
    throw std::runtime_error("not implemented");
}

void camera_base_mocker::metadata_request_alt()
{
    throw std::runtime_error("not implemented");
}

void camera_base_mocker::start()
{
    throw std::runtime_error("not implemented");
}

void camera_base_mocker::set_frame_rate(double frame_rate)
{
    m_frame_interval = camera_internal::frame_interval_us(frame_rate);
}

} // namespace zyk
