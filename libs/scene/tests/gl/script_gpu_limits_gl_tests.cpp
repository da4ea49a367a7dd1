// A script's asks past the GPU's limits on OpenGL (script_gpu_limits.hpp):
// the WebGPU program runs the same cases.

#include "../script_gpu_limits.hpp"

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/testing/gl_context.hpp>

namespace {

namespace limits = zyk::testing::script_gpu_limits;

class script_gpu_limits_gl : public ::testing::Test {
protected:
    void SetUp() override
    {
        zyk::testing::gl_context::current();
        ASSERT_EQ(zyk::gl::load_gl(), 1);
    }
};

TEST_F(script_gpu_limits_gl, parameters_past_the_uniform_block_are_refused_where_the_script_adds_them)
{
    GLint block = 0;
    zyk::gl::glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &block);
    limits::check_parameters_past_the_block(
        zyk::backend_context_type::gl, nullptr, static_cast<std::uint32_t>(block), "OpenGL");
}

TEST_F(script_gpu_limits_gl, a_sampler_never_given_a_texture_samples_an_empty_one)
{
    limits::check_sampler_never_given(zyk::backend_context_type::gl, nullptr);
}

} // namespace
