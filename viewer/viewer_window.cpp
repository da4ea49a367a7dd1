/*
 * Owns the GLFW library and the viewer's window, and moves work from other threads onto the one
 * that runs main_loop. post_to_main_thread queues a fitting and wakes the loop, which drains the
 * queue; fit_to_frame then sizes, places and shows the window. An exception in a posted fitting is
 * kept in m_main_thread_failure and rethrown by run_main_thread_tasks, so it leaves through
 * main_loop. An atomic pointer names the current window for other code and is cleared when that
 * window is destroyed.
 */
#include "viewer_window.hpp"

#include "interruption.hpp"

#include <zyk/async/task.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/utils/loaded_modules.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's X11 accessors, declared here because their header needs the XRandR
// headers, which the build does not install.
extern "C" {
void* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace zyk::viewer {

namespace {

// Does not own the window. The atomic makes reading the pointer itself race-free but does not keep
// the window alive for the reader.
std::atomic<viewer_window*> g_current_window{nullptr};

const char* glfw_error_name(int code)
{
    switch (code) {
    case GLFW_NOT_INITIALIZED:
        return "Not initialized";
    case GLFW_INVALID_ENUM:
        return "Invalid enum";
    case GLFW_INVALID_VALUE:
        return "Invalid value";
    case GLFW_API_UNAVAILABLE:
        return "API unavailable";
    case GLFW_VERSION_UNAVAILABLE:
        return "Version unavailable";
    case GLFW_PLATFORM_ERROR:
        return "Platform error";
    case GLFW_FORMAT_UNAVAILABLE:
        return "Format unavailable";
    default:
        return "Unknown error";
    }
}

// Only logs. An error reported here stops nothing by itself: the constructor and fit_to_frame
// throw on the return values of their own calls.
void glfw_error_callback(int code, const char* description)
{
    std::cout << "GLFW Error (" << code << " - " << glfw_error_name(code) << "): " << description << std::endl;
}

// Hints affect only windows created afterwards, so this has to run after glfwInit and before
// glfwCreateWindow.
void set_window_hints(interfaces::render_backend_type render_backend)
{
    if (render_backend == interfaces::render_backend_type::wgpu) {
        // No OpenGL context is made for WebGPU, which is why the constructor skips set_up_gl for
        // it.
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_RESIZABLE, 1);
        glfwWindowHint(GLFW_VISIBLE, 0);
        return;
    }
    // Asks for no depth or stencil buffer in the window's own framebuffer; drawing that needs
    // either must use a separate render target.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_RESIZABLE, 1);
    glfwWindowHint(GLFW_VISIBLE, 0);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    // The context must offer at least OpenGL 4.3 core. A driver that cannot provide it makes
    // glfwCreateWindow return null, and the constructor throws.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, 1);
}

// glGetString returns null on an error, and streaming a null character pointer is undefined, so
// that case becomes empty text.
const char* gl_string(GLenum name)
{
    const auto* text = gl::glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

void set_up_gl(GLFWwindow* window)
{
    // Loading the entry points and the queries below need a current context on this thread.
    glfwMakeContextCurrent(window);
    utility::load_gl_functions();
    if (gl::load_gl() == 0) {
        throw std::runtime_error("Failed to initialize OpenGL");
    }
    std::cout << "GL_VERSION: " << gl_string(GL_VERSION) << std::endl;
    std::cout << "GL_VENDOR: " << gl_string(GL_VENDOR) << std::endl;
    std::cout << "GL_RENDERER: " << gl_string(GL_RENDERER) << std::endl;
    std::cout << "GL_SHADING_LANGUAGE_VERSION: " << gl_string(GL_SHADING_LANGUAGE_VERSION) << std::endl;
    // This setting belongs to the context, so it survives the release below and holds on whichever
    // thread uses the context next.
    gl::glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // A context can be current on only one thread at a time; releasing it here lets a render
    // thread take it.
    glfwMakeContextCurrent(nullptr);
}

} // namespace

window_metrics read_window_metrics(GLFWwindow* window)
{
    window_metrics metrics;
    metrics.focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) == 1;
    glfwGetFramebufferSize(window, &metrics.framebuffer_width, &metrics.framebuffer_height);
    // A minimised window can report a 0 by 0 framebuffer. Raising each side to 1 lets callers
    // divide by it or size a render target from it. The window size below is passed on as read.
    metrics.framebuffer_width = metrics.framebuffer_width == 0 ? 1 : metrics.framebuffer_width;
    metrics.framebuffer_height = metrics.framebuffer_height == 0 ? 1 : metrics.framebuffer_height;
    glfwGetWindowSize(window, &metrics.window_width, &metrics.window_height);
    return metrics;
}

// Both frame sides must be above 0. A 720x1280 frame on a 1920x1080 screen at scale 1 has aspect
// 0.5625: width 1440 would need height 2560, over the limit of 810, so height becomes 810 and
// width 455.625. The result is 455x810 at (732, 135).
window_placement fit_window(
    float screen_width, float screen_height, int frame_width, int frame_height, float window_scale)
{
    const float aspect = static_cast<float>(frame_width) / static_cast<float>(frame_height);
    float width = screen_width * 0.75F;
    float height = std::ceil(width / aspect);
    if (height > screen_height * 0.75F) {
        height = screen_height * 0.75F;
        width = height * aspect;
    }
    // X takes window sides from 1 to 32767 pixels.
    constexpr float largest_side = 32767.0F;
    // Each side is clamped on its own, so the aspect ratio is lost when just one of them hits a
    // limit. The lower bound keeps the later truncation to int from giving 0.
    width = std::clamp(width * window_scale, 1.0F, largest_side);
    height = std::clamp(height * window_scale, 1.0F, largest_side);

    window_placement placement;
    placement.width = static_cast<int>(width);
    placement.height = static_cast<int>(height);
    // At scale 2 the frame of the example above becomes 911.25x1620; the height exceeds the
    // screen's 1080, so y is 0 instead of -270, while x is still centred at 504.
    placement.x = static_cast<int>(std::max(screen_width - width, 0.0F) * 0.5F);
    placement.y = static_cast<int>(std::max(screen_height - height, 0.0F) * 0.5F);
    return placement;
}

viewer_window::viewer_window(std::string title, float window_scale, interfaces::render_backend_type render_backend)
    : m_title(std::move(title))
    , m_window_scale(window_scale)
{
    // Allowed before glfwInit, and set first so that errors of the initialisation are printed too.
    glfwSetErrorCallback(&glfw_error_callback);
    if (glfwInit() != GLFW_TRUE) {
        throw std::runtime_error("glfwInit error");
    }
    std::cout << "GLFW version: " << glfwGetVersionString() << std::endl;
    std::cout << "GLFW raw timer frequency: " << glfwGetTimerFrequency() << std::endl;

    try {
        set_window_hints(render_backend);
        m_window = glfwCreateWindow(1, 1, m_title.c_str(), nullptr, nullptr);
        if (m_window == nullptr) {
            throw std::runtime_error("glfwCreateWindow error");
        }
        if (render_backend != interfaces::render_backend_type::wgpu) {
            set_up_gl(m_window);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the window and
        // GLFW are released here before the error goes on.
        if (m_window != nullptr) {
            glfwDestroyWindow(m_window);
            m_window = nullptr;
        }
        glfwTerminate();
        throw;
    }
}

viewer_window::~viewer_window()
{
    // Clears the global only if it still points to this window, so another one set since then
    // stays. The local copy is needed because a failed exchange overwrites its first argument.
    viewer_window* self = this;
    g_current_window.compare_exchange_strong(self, nullptr);
    if (m_window != nullptr) {
        glfwDestroyWindow(m_window);
    }
#if defined(__SANITIZE_ADDRESS__)
    // Ending GLFW unloads the OpenGL driver, and what the driver set up once
    // would be reported as leaked at exit (on some processors its set-up
    // allocates where others' does not).
    zyk::keep_loaded_modules();
#endif
    glfwTerminate();
}

void viewer_window::set_title_suffix(const std::string& suffix)
{
    // The stored suffix includes the leading space and parentheses, and title_suffix() returns it
    // that way: passing that text back in would wrap it twice.
    m_title_suffix = suffix.empty() ? std::string{} : " (" + suffix + ")";
    update_title();
}

// GLFW allows setting the title from the main thread only, which binds set_title_suffix as well.
void viewer_window::update_title()
{
    glfwSetWindowTitle(m_window, (m_title + m_title_suffix).c_str());
}

void viewer_window::post_to_main_thread(int frame_width, int frame_height)
{
    // The task captures `this`, so the window must outlive it. The failure is stored by the thread
    // that runs the queue, the same one that reads it, so it needs no lock; if several fittings
    // fail in one drain, the last failure is kept.
    async::spawn(m_main_thread_queue, [this, frame_width, frame_height] {
        try {
            fit_to_frame(frame_width, frame_height);
        } catch (...) {
            m_main_thread_failure = std::current_exception();
        }
    });
    // Has to follow the spawn: woken earlier, the loop could find the queue empty and go back to
    // waiting with the task still pending. GLFW permits this call from any thread.
    glfwPostEmptyEvent();
}

void viewer_window::fit_to_frame(int frame_width, int frame_height)
{
    // GLFW returns null when no monitor is connected.
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) {
        throw std::runtime_error("glfwGetPrimaryMonitor error");
    }
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (mode == nullptr) {
        throw std::runtime_error("glfwGetVideoMode error");
    }
    const auto screen_width = static_cast<float>(mode->width);
    const auto screen_height = static_cast<float>(mode->height);
    std::cout << "ScreenSize: " << screen_width << "x" << screen_height << std::endl;

    const window_placement placement = fit_window(screen_width, screen_height, frame_width, frame_height, m_window_scale);
    // Size and position are set before showing, so the 1 by 1 window is not what first appears. A
    // later call resizes and recentres the window again, dropping any change made by the user.
    glfwSetWindowSize(m_window, placement.width, placement.height);
    glfwSetWindowPos(m_window, placement.x, placement.y);
    glfwShowWindow(m_window);
}

// The result points to the native_window_handle member, refilled on each call, so it must not be
// freed or used after this object is gone.
void* viewer_window::native_handle()
{
    m_native_handle.display = glfwGetX11Display();
    m_native_handle.window = static_cast<std::uint64_t>(glfwGetX11Window(m_window));
    return &m_native_handle;
}

void viewer_window::run_main_thread_tasks()
{
    m_main_thread_queue.run_all_tasks();
    if (m_main_thread_failure) {
        // The exchange empties the field before throwing, so a caller that catches the error and
        // goes on does not meet it again at the next drain.
        std::rethrow_exception(std::exchange(m_main_thread_failure, nullptr));
    }
}

void main_loop(viewer_window& window)
{
    while (glfwWindowShouldClose(window.window()) == 0 && !interrupted()) {
        // Blocks until an event arrives. A task put directly into main_thread_queue() without
        // glfwPostEmptyEvent therefore waits for the next unrelated event. After a wake-up the
        // tasks run once more before the loop condition is tested.
        glfwWaitEvents();
        window.run_main_thread_tasks();
    }
}

viewer_window* current_viewer_window() noexcept
{
    return g_current_window.load();
}

// Replaces any window set before and accepts null to clear it.
void set_current_viewer_window(viewer_window* window) noexcept
{
    g_current_window.store(window);
}

} // namespace zyk::viewer
