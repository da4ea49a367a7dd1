/*
 * Picks the device implementation for the requested graphics API at run time and returns it as an
 * owned fx_gpu.
 */
#include <zyk/rak/zyk_fx_gpu.hpp>

#include <zyk/rak/internal/backend_factories.hpp>
#include <zyk/rak/internal/null_device.hpp>
#include <zyk/utils/error.hpp>

#include <stdexcept>

namespace zyk::rak {

std::unique_ptr<fx_gpu> fx_gpu::create(gapi_type gapi,
                                       std::uint32_t width,
                                       std::uint32_t height,
                                       const ::rak::fx_resources& resources,
                                       void* native_surface)
{
    switch (gapi) {
    case gapi_type::opengl:
        return internal::create_gl_device(width, height, resources);
    case gapi_type::wgpu:
        return internal::create_wgpu_device(width, height, resources, native_surface);
    case gapi_type::null:
        // Takes the frame size alone; the resource description and the surface are ignored.
        return std::make_unique<internal::null_device>(width, height);
    }
    // Reached when the value matches no case, such as a cast 1 or 3, as the enumerators are 0, 2
    // and 4.
    ZYK_THROW(std::runtime_error, "Unsupported gapi type");
}

} // namespace zyk::rak
