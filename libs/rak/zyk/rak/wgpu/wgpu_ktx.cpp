#include <zyk/rak/wgpu/wgpu_ktx.hpp>

#include <stdexcept>

namespace rak_wgpu {

ktx_result load_ktx(native::device_t, native::queue_t, const std::uint8_t*, std::size_t)
{
    throw std::runtime_error("KTX textures are not read yet");
}

} // namespace rak_wgpu
