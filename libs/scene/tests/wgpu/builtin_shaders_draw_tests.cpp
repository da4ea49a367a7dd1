// The camera material drawn by the WebGPU device (see builtin_draw.hpp; the
// OpenGL half is in the OpenGL test program).

#include "../builtin_draw.hpp"
#include "wgpu_window.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zyk::testing::camera_draw;

TEST(builtin_shaders_draw, the_camera_material_draws_its_picture_on_webgpu)
{
    // The test program keeps the log for the WebGPU library's messages.
    rak_wgpu::testing::test_window window(size, size);
    const auto fx = camera_frame(zyk::backend_context_type::wgpu, false);
    auto device = zyk::rak::fx_gpu::create(zyk::rak::gapi_type::wgpu, size, size, fx, window.handle());
    expect_camera_frames(draw_frames(*device, fx), "WebGPU");
}

} // namespace
