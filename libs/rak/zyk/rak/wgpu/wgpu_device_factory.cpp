#include <zyk/rak/internal/backend_factories.hpp>
#include <zyk/utils/error.hpp>

namespace zyk::rak::internal {

// Replaced by the WebGPU back end.
std::unique_ptr<fx_gpu> create_wgpu_device(std::uint32_t, std::uint32_t, const ::rak::fx_resources&, void*)
{
    ZYK_THROW(std::runtime_error, "The WebGPU back end is not available in this build");
}

} // namespace zyk::rak::internal
