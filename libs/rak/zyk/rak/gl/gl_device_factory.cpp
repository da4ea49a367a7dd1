/*
 * Adapts the OpenGL back-end state to the abstract device interface. The base class passes the
 * resource updates straight on, while the overrides here handle frame size, drawing and read-back.
 * The factory function at the end returns the finished device through its abstract base, so its
 * callers handle no OpenGL type.
 */
#include <zyk/rak/gl/fx_gpu.hpp>
#include <zyk/rak/internal/backend_device.hpp>
#include <zyk/rak/internal/backend_factories.hpp>

namespace zyk::rak {

// The OpenGL device: the back-end state and, after it, the frame size that
// read-back uses.
template<>
class fx_gpu_impl<rak_gl::fx_gpu> final : public internal::backend_device<rak_gl::fx_gpu> {
public:
    fx_gpu_impl(std::uint32_t width, std::uint32_t height, const ::rak::fx_resources& resources)
        : backend_device(width, height, resources)
        , m_width(width)
        , m_height(height)
    {
    }

    void resize(std::uint32_t width, std::uint32_t height) override
    {
        // Both copies of the size must change together. After a resize from 640 x 480 to 1280 x
        // 720, read-back writes 3,686,400 bytes instead of 1,228,800, so the caller's destination
        // must grow too.
        m_width = width;
        m_height = height;
        m_backend.resize(width, height);
    }
    void set_native_texture(std::uint32_t texture_idx, std::uint32_t native_texture) override
    {
        m_backend.set_native_texture(texture_idx, native_texture);
    }
    // The unnamed flag is the present request; it changes nothing here, because the back end's
    // draw itself ends by copying the frame into the caller's framebuffer.
    void draw(const std::vector<::rak::render_command>& commands, std::uint64_t mask, bool) override
    {
        m_backend.draw(commands, mask);
    }
    void draw_and_read_pixels(const std::vector<::rak::render_command>& commands,
                              std::uint64_t mask,
                              std::uint8_t* destination) override
    {
        m_backend.draw(commands, mask);
        // Has to follow draw: it reads the framebuffer bound for reading, which can hold the new
        // frame only after draw's final copy.
        read_pixels(destination);
    }
    void present_to_framebuffer(std::uint32_t framebuffer, std::uint32_t width, std::uint32_t height) override
    {
        m_backend.present_to_framebuffer(framebuffer, width, height);
    }
    void read_pixels(std::uint8_t* destination) override { m_backend.read_pixels(destination, m_width, m_height); }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
};

namespace internal {

std::unique_ptr<fx_gpu> create_gl_device(std::uint32_t width, std::uint32_t height, const ::rak::fx_resources& resources)
{
    return std::make_unique<fx_gpu_impl<rak_gl::fx_gpu>>(width, height, resources);
}

} // namespace internal
} // namespace zyk::rak
