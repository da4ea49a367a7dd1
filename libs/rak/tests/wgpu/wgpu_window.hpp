#pragma once

// An X11 window for the WebGPU device's surface (a GLFW window without a
// client API), and what it shows.

#include <zyk/rak/wgpu/native_window.hpp>

#include <cstdint>
#include <vector>

namespace rak_wgpu::testing {

class test_window {
public:
    // Visible windows keep what is presented into them (for screenshots).
    test_window(int width, int height, bool visible = false);
    ~test_window();
    test_window(const test_window&) = delete;
    test_window& operator=(const test_window&) = delete;

    // The native surface handle for fx_gpu::create.
    [[nodiscard]] native_window* handle() { return &m_native; }

    // The window's pixels as RGBA8 (alpha 255), top row first.
    [[nodiscard]] std::vector<std::uint8_t> screenshot() const;

private:
    void* m_window = nullptr;
    native_window m_native;
    int m_width;
    int m_height;
};

} // namespace rak_wgpu::testing
