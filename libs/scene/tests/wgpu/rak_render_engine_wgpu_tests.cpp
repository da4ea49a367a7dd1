// The rak render engine on a WebGPU device: the scene of
// engine_scene_draw.hpp gives the picture the OpenGL program checks too.

#include "../engine_scene_draw.hpp"
#include "wgpu_window.hpp"

#include <gtest/gtest.h>

namespace {

using zyk::testing::engine_draw::fx_size;

class engine_scene_wgpu : public zyk::testing::engine_draw::engine_scene {
protected:
    engine_scene_wgpu() : engine_scene(false) {}
};

TEST_F(engine_scene_wgpu, the_scene_draws_the_yuv_frame_and_the_textured_mesh)
{
    rak_wgpu::testing::test_window window(fx_size.width, fx_size.height);
    zyk::testing::engine_draw::expect_yuv_frame(draw_yuv_frame(zyk::backend_context_type::wgpu, window.handle()));
}

} // namespace
