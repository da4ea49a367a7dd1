#include <zyk/testing/gl_context.hpp>

#include <zyk/utils/loaded_modules.hpp>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace zyk::testing {
namespace {

std::string& last_glfw_error()
{
    static std::string text;
    return text;
}

void on_glfw_error(int code, const char* description)
{
    last_glfw_error() = "GLFW error " + std::to_string(code) + ": " + (description ? description : "");
}

GLFWwindow* as_window(void* w) { return static_cast<GLFWwindow*>(w); }

std::mutex& context_guard()
{
    static std::mutex guard;
    return guard;
}

// The context of the process, or null; under context_guard().
gl_context*& process_context()
{
    static gl_context* context = nullptr;
    return context;
}

// Ends the context after the program's last test.
class gl_context_environment final : public ::testing::Environment {
public:
    void TearDown() override { gl_context::shut_down(); }
};

} // namespace

gl_context::gl_context()
{
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() != GLFW_TRUE) {
        throw std::runtime_error("Cannot start GLFW for the test context. " + last_glfw_error());
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    m_window = glfwCreateWindow(256, 256, "zyk tests", nullptr, nullptr);
    if (m_window == nullptr) {
        const std::string reason = last_glfw_error();
        glfwTerminate();
        throw std::runtime_error("Cannot create the OpenGL 4.3 core test context. " + reason);
    }
}

gl_context::~gl_context()
{
    glfwDestroyWindow(as_window(m_window));
    glfwTerminate();
}

gl_context& gl_context::current()
{
    // Built on whichever thread asks first.
    std::lock_guard lock(context_guard());
    auto*& context = process_context();
    if (context == nullptr) {
        context = new gl_context;
        static const bool registered = [] {
            // GoogleTest owns the environment; its tear-down runs once the
            // program's tests have run.
            ::testing::AddGlobalTestEnvironment(new gl_context_environment);
            return true;
        }();
        (void)registered;
    }
    glfwMakeContextCurrent(as_window(context->m_window));
    return *context;
}

void gl_context::shut_down()
{
    std::lock_guard lock(context_guard());
    // The windowing library unloads the driver when it ends.
    zyk::keep_loaded_modules();
    // The destructor makes the window's context no longer current here and
    // ends the windowing library, which closes its display connection: the
    // driver's screen and its threads go with it.
    delete std::exchange(process_context(), nullptr);
}

void* gl_context::proc_address(const char* name)
{
    return reinterpret_cast<void*>(glfwGetProcAddress(name));
}

void gl_context::release()
{
    if (glfwGetCurrentContext() == as_window(m_window)) {
        glfwMakeContextCurrent(nullptr);
    }
}

void gl_context::set_size(int width, int height)
{
    glfwSetWindowSize(as_window(m_window), width, height);
    // The X server applies the size asynchronously; wait until the
    // framebuffer reports it.
    for (int i = 0; i < 200; ++i) {
        glfwPollEvents();
        if (framebuffer_width() == width && framebuffer_height() == height) {
            return;
        }
        glfwWaitEventsTimeout(0.005);
    }
}

int gl_context::framebuffer_width() const
{
    int w = 0;
    int h = 0;
    glfwGetFramebufferSize(as_window(m_window), &w, &h);
    return w;
}

int gl_context::framebuffer_height() const
{
    int w = 0;
    int h = 0;
    glfwGetFramebufferSize(as_window(m_window), &w, &h);
    return h;
}

} // namespace zyk::testing
