/*
 * Adapts the WebGPU back-end state to the abstract device interface. Resource updates go through
 * the base class, and the overrides here pass on drawing, resizing and read-back. The two
 * operations that take OpenGL object names have no counterpart: one asserts and the other does
 * nothing.
 */
#include <zyk/rak/internal/backend_device.hpp>
#include <zyk/rak/internal/backend_factories.hpp>
#include <zyk/rak/wgpu/fx_gpu.hpp>
#include <zyk/utils/error.hpp>

namespace zyk::rak {

// The WebGPU device: the back-end state of rak_wgpu::fx_gpu, which keeps the
// frame size itself.
template<>
class fx_gpu_impl<rak_wgpu::fx_gpu> final : public internal::backend_device<rak_wgpu::fx_gpu> {
public:
    fx_gpu_impl(std::uint32_t width, std::uint32_t height, const ::rak::fx_resources& resources, void* render_surface)
        : backend_device(width, height, resources, render_surface)
    {
    }

    void resize(std::uint32_t width, std::uint32_t height) override { m_backend.resize(width, height); }
    void set_native_texture(std::uint32_t, std::uint32_t) override
    {
        // The condition is constantly false, so a call trips the assertion whatever the slot or
        // texture; callers have to keep native textures to the OpenGL device.
        ZYK_ASSERT_MSG(false, "cannot use native handlers with webgpu backend");
    }
    void draw(const std::vector<::rak::render_command>& commands, std::uint64_t mask, bool present) override
    {
        m_backend.draw(commands, mask, present);
    }
    void draw_and_read_pixels(const std::vector<::rak::render_command>& commands,
                              std::uint64_t mask,
                              std::uint8_t* destination) override
    {
        // Passing false keeps this frame from being presented, since its pixels go to the caller's
        // memory; the read comes second so that it finds the frame just drawn.
        m_backend.draw(commands, mask, false);
        m_backend.read_pixels(destination);
    }
    // WebGPU has no numbered framebuffers to copy into; presenting is asked for through the flag
    // of draw instead.
    void present_to_framebuffer(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void read_pixels(std::uint8_t* destination) override { m_backend.read_pixels(destination); }
};

namespace internal {

std::unique_ptr<fx_gpu> create_wgpu_device(std::uint32_t width,
                                           std::uint32_t height,
                                           const ::rak::fx_resources& resources,
                                           void* native_surface)
{
    return std::make_unique<fx_gpu_impl<rak_wgpu::fx_gpu>>(width, height, resources, native_surface);
}

} // namespace internal
} // namespace zyk::rak
