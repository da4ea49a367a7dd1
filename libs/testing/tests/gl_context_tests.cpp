/*
 * Checks the test kit's OpenGL context: its version and profile, its hand-over between threads,
 * its tear-down and restart, and its resizing. The tests share one context, so each calls
 * current() before it uses GL, and the one that hands the context to another thread takes it back
 * at its end.
 */
#include <zyk/testing/gl_context.hpp>

#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The cast is unchecked: F has to be the pointer type of the very function named.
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
    // Version 4.3 gives 43 and 3.3 gives 33, so one comparison covers both numbers.
    EXPECT_GE(major * 10 + minor, 43);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
}

TEST(gl_context, is_one_context_that_another_thread_can_take_over)
{
    auto& first = zyk::testing::gl_context::current();
    // A GL context is current on one thread at a time, so this thread lets go before the other
    // takes it.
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

// Threads of this process whose name starts with `prefix`.
int threads_named(const std::string& prefix)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Matches at position 0 only, so a name that merely contains the prefix does not count.
        count += name.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

// What the tear-down at the end of the program does: the software
// rasteriser's threads end with the context, and a later use makes a new one.
TEST(gl_context, shut_down_ends_the_driver_threads_and_a_later_use_starts_again)
{
    zyk::testing::gl_context::current();
    // Without driver threads to begin with, the count of 0 after the tear-down would prove
    // nothing.
    ASSERT_GT(threads_named("llvmpipe"), 0) << "the test display renders with llvmpipe";
    zyk::testing::gl_context::shut_down();
    EXPECT_EQ(threads_named("llvmpipe"), 0);

    zyk::testing::gl_context::current();
    GLint major = 0;
    fetch<PFNGLGETINTEGERVPROC>("glGetIntegerv")(GL_MAJOR_VERSION, &major);
    EXPECT_GE(major, 4);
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
