#include <zyk/rak/internal/backend_factories.hpp>
#include <zyk/utils/error.hpp>

namespace zyk::rak::internal {

// Replaced by the OpenGL back end.
std::unique_ptr<fx_gpu> create_gl_device(std::uint32_t, std::uint32_t, const ::rak::fx_resources&)
{
    ZYK_THROW(std::runtime_error, "The OpenGL back end is not available in this build");
}

} // namespace zyk::rak::internal
