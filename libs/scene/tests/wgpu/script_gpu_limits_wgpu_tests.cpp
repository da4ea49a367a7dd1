// A script's asks past the GPU's limits on WebGPU (script_gpu_limits.hpp):
// the OpenGL program runs the same cases. Before, both failed every frame
// after them here.

#include "../script_gpu_limits.hpp"
#include "wgpu_window.hpp"

namespace {

namespace limits = zyk::testing::script_gpu_limits;
namespace fixtures = zyk::testing::effect_fixtures;

class script_gpu_limits_wgpu : public ::testing::Test {
protected:
    rak_wgpu::testing::test_window window{static_cast<int>(fixtures::find("scripted").size.width),
                                          static_cast<int>(fixtures::find("scripted").size.height)};
};

// The device is made at the compatibility feature level with its default
// limits: a uniform buffer binding of 16 KB.
TEST_F(script_gpu_limits_wgpu, parameters_past_the_uniform_block_are_refused_where_the_script_adds_them)
{
    limits::check_parameters_past_the_block(zyk::backend_context_type::wgpu, window.handle(), 16384, "WebGPU");
}

TEST_F(script_gpu_limits_wgpu, a_sampler_never_given_a_texture_samples_an_empty_one)
{
    limits::check_sampler_never_given(zyk::backend_context_type::wgpu, window.handle());
}

} // namespace
