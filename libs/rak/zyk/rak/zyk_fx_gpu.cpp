#include <zyk/rak/zyk_fx_gpu.hpp>

#include <zyk/rak/internal/backend_factories.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <stdexcept>

namespace zyk::rak {

std::unique_ptr<fx_gpu> fx_gpu::create(std::int32_t gapi,
                                       std::uint32_t width,
                                       std::uint32_t height,
                                       const ::rak::fx_resources& resources,
                                       void* native_surface)
{
    switch (static_cast<gapi_type>(gapi)) {
    case gapi_type::opengl:
        return internal::create_gl_device(width, height, resources);
    case gapi_type::wgpu:
        return internal::create_wgpu_device(width, height, resources, native_surface);
    case gapi_type::null:
        return std::make_unique<fx_gpu_impl<void>>(width, height);
    }
    ZYK_THROW(std::runtime_error, "Unsupported gapi type");
}

fx_gpu_impl<void>::fx_gpu_impl(std::uint32_t width, std::uint32_t height)
    : m_frame(std::size_t{width} * height * 4, 0)
    , m_width(width)
    , m_height(height)
{
}

void fx_gpu_impl<void>::resize(std::uint32_t width, std::uint32_t height)
{
    m_width = width;
    m_height = height;
    m_frame.resize(std::size_t{width} * height * 4, 0);
}

void fx_gpu_impl<void>::draw_and_read_pixels(const std::vector<::rak::render_command>&,
                                             std::uint64_t,
                                             std::uint8_t* destination)
{
    read_pixels(destination);
}

void fx_gpu_impl<void>::read_pixels(std::uint8_t* destination)
{
    std::copy(m_frame.begin(), m_frame.end(), destination);
}

} // namespace zyk::rak
