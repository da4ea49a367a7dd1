#include <zyk/testing/gl_context.hpp>

#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

template<typename F>
F fetch(const char* name)
{
    return reinterpret_cast<F>(zyk::testing::gl_context::proc_address(name));
}

TEST(gl_context, gives_a_current_core_context_of_at_least_4_3)
{
    zyk::testing::gl_context::current();
    auto get_integer = fetch<PFNGLGETINTEGERVPROC>("glGetIntegerv");
    GLint major = 0;
    GLint minor = 0;
    GLint profile = 0;
    get_integer(GL_MAJOR_VERSION, &major);
    get_integer(GL_MINOR_VERSION, &minor);
    get_integer(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major * 10 + minor, 43);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
}

TEST(gl_context, is_one_context_that_another_thread_can_take_over)
{
    auto& first = zyk::testing::gl_context::current();
    first.release();
    void* seen = nullptr;
    GLint viewport[4] = {};
    std::thread([&] {
        auto& ctx = zyk::testing::gl_context::current();
        seen = &ctx;
        fetch<PFNGLGETINTEGERVPROC>("glGetIntegerv")(GL_VIEWPORT, viewport);
        ctx.release();
    }).join();
    EXPECT_EQ(seen, &first);
    EXPECT_GT(viewport[2], 0);
    zyk::testing::gl_context::current();
}

TEST(gl_context, resizes_the_default_framebuffer)
{
    auto& ctx = zyk::testing::gl_context::current();
    ctx.set_size(320, 200);
    EXPECT_EQ(ctx.framebuffer_width(), 320);
    EXPECT_EQ(ctx.framebuffer_height(), 200);
    ctx.set_size(256, 256);
}

} // namespace
