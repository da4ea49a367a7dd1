/*
 * Keeps the frame callback and a stop flag whose exchange reports any earlier request.
 */
#include <zyk/hosk/camera/camera_base.hpp>

#include <utility>

namespace zyk {

camera_base::camera_base(frame_callback callback)
    : m_callback(std::move(callback))
{
}

camera_base::~camera_base() = default;

bool camera_base::stop()
{
    return m_stop.exchange(1) != 0;
}

} // namespace zyk
