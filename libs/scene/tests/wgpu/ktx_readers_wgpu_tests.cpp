// The KTX files the scene writes, loaded by the WebGPU device and shown
// texel for texel.

#include "../ktx_test_support.hpp"

#include "wgpu_window.hpp"

#include <zyk/rak/zyk_fx_gpu.hpp>

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

// The WebGPU library and the drivers keep allocations until the process ends.
extern "C" const char* __asan_default_options()
{
    // AddressSanitizer's runtime calls this hook for its default options; only the leak check is
    // turned off, the other checks stay on.
    return "detect_leaks=0";
}

namespace {

std::string spirv(const std::string& name)
{
    const std::string path = std::string(ZYK_SCENE_SPIRV_DIR) + "/" + name + ".spv";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing test shader " + path);
    }
    // Stream buffer iterators take each byte as it is, without skipping whitespace as formatted
    // reads would.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ktx_readers_wgpu, the_device_shows_converted_pictures_texel_for_texel)
{
    ::rak::shader_info shader;
    shader.vertex_code_ = spirv("full_screen.vert");
    shader.fragment_code_ = spirv("texel.frag");

    for (const auto& c : zyk::ktx_test::reader_cases()) {
        SCOPED_TRACE(c.name);
        const auto file = zyk::convert_to_ktx(c.pixels.data(), c.pixels.size(), c.meta);
        // Window and device are made anew for each case at the picture's own size, so that one
        // pixel of the frame stands for one texel.
        rak_wgpu::testing::test_window window(static_cast<int>(c.meta.width), static_cast<int>(c.meta.height));
        auto device = zyk::rak::fx_gpu::create(zyk::rak::gapi_type::wgpu, c.meta.width, c.meta.height,
            zyk::ktx_test::showing(file, shader, ::rak::attachment_format::swapchain), window.handle());
        // The fill is not zero, so bytes that the read-back leaves unwritten do not pass for
        // black.
        std::vector<std::uint8_t> frame(c.shown.size(), 0xCD);
        device->draw_and_read_pixels(zyk::ktx_test::show_commands(), ~0ull, frame.data());
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // The subtraction is done in int, so it can go below zero: for an expected 128, both
            // 127 and 129 pass and 126 fails.
            EXPECT_LE(std::abs(frame[i] - c.shown[i]), 1) << "byte " << i;
        }
    }
}

} // namespace
