/*
 * Keeps a zero-filled buffer of four bytes per pixel and copies it out on each read.
 */
#include <zyk/rak/internal/null_device.hpp>

#include <algorithm>

namespace zyk::rak::internal {

null_device::null_device(std::uint32_t width, std::uint32_t height)
    : m_frame(std::size_t{width} * height * 4, 0)
{
}

void null_device::resize(std::uint32_t width, std::uint32_t height)
{
    // Added bytes are zero and kept ones already were, so the frame stays all zeros.
    m_frame.resize(std::size_t{width} * height * 4, 0);
}

void null_device::draw_and_read_pixels(const std::vector<::rak::render_command>&,
                                       std::uint64_t,
                                       std::uint8_t* destination)
{
    read_pixels(destination);
}

void null_device::read_pixels(std::uint8_t* destination)
{
    // `destination` must hold the whole current frame.
    std::copy(m_frame.begin(), m_frame.end(), destination);
}

} // namespace zyk::rak::internal
