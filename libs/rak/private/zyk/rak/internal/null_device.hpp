/*
 * Implements the fx_gpu interface without a GPU: resource, update, draw and present calls do
 * nothing, while both read calls copy out a frame of zeros. The only state is the frame buffer,
 * sized by the constructor and by resize.
 */
#pragma once

// The null device (gapi 4): draws nothing and reads back zeros of the frame
// size.

#include <zyk/rak/zyk_fx_gpu.hpp>

#include <cstdint>
#include <vector>

namespace zyk::rak::internal {

class null_device final : public fx_gpu {
public:
    null_device(std::uint32_t width, std::uint32_t height);

    void add_resources(const ::rak::fx_resources&) override {}
    void resize(std::uint32_t width, std::uint32_t height) override;
    void set_native_texture(std::uint32_t, std::uint32_t) override {}
    void update_texture(std::uint32_t, ::rak::attachment_format, std::uint32_t, std::uint32_t, const std::uint8_t*) override
    {
    }
    void update_vertex_buffer(std::uint32_t, const std::uint8_t*) override {}
    void update_parameters(std::uint32_t, const std::uint8_t*) override {}
    void set_shader_texture(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void draw(const std::vector<::rak::render_command>&, std::uint64_t, bool) override {}
    void draw_and_read_pixels(const std::vector<::rak::render_command>&, std::uint64_t, std::uint8_t* destination) override;
    void present_to_framebuffer(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void read_pixels(std::uint8_t* destination) override;

private:
    // Holds width * height * 4 bytes. No method writes anything but zeros, so its size alone
    // determines what a read returns.
    std::vector<std::uint8_t> m_frame;
};

} // namespace zyk::rak::internal
