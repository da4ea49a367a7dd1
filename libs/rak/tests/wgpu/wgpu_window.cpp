/*
 * Opens an X11 window through GLFW for a WebGPU surface and reads its pixels back through Xlib.
 * The constructor stores the display and the window in the native handle; screenshot later reads
 * from that same pair, so it returns what the X server holds for the window. A failure in either
 * is thrown as std::runtime_error.
 */
#include "wgpu_window.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The windowing library's X11 accessors (its native header also wants the
// RandR headers, which nothing else here needs).
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

#include <stdexcept>
#include <string>

namespace rak_wgpu::testing {

test_window::test_window(int width, int height, bool visible)
    : m_width(width)
    , m_height(height)
{
    if (!glfwInit()) {
        const char* reason = nullptr;
        glfwGetError(&reason);
        throw std::runtime_error(std::string("the windowing library cannot start: ") + (reason ? reason : "?"));
    }
    glfwDefaultWindowHints();
    // GLFW creates an OpenGL context with a window by default; a WebGPU surface needs the window
    // without one.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    // screenshot reads m_width x m_height pixels, so the window has to stay at the size it was
    // created with.
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    auto* window = glfwCreateWindow(width, height, "zyk wgpu test", nullptr, nullptr);
    if (!window) {
        throw std::runtime_error("the test window cannot be created");
    }
    m_window = window;
    m_native.display = glfwGetX11Display();
    m_native.window = glfwGetX11Window(window);
    // Xlib queues requests; this waits until the server has handled them, so the window exists
    // there before the handle is passed on.
    XSync(static_cast<Display*>(m_native.display), False);
}

test_window::~test_window()
{
    glfwDestroyWindow(static_cast<GLFWwindow*>(m_window));
}

std::vector<std::uint8_t> test_window::screenshot() const
{
    auto* display = static_cast<Display*>(m_native.display);
    XSync(display, False);
    XImage* image = XGetImage(display, static_cast<Window>(m_native.window), 0, 0, static_cast<unsigned>(m_width),
                              static_cast<unsigned>(m_height), AllPlanes, ZPixmap);
    if (!image) {
        throw std::runtime_error("the test window cannot be read");
    }
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(m_width) * m_height * 4);
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // The shifts fit masks of 0xFF0000, 0xFF00 and 0xFF: pixel 0x336699 gives the bytes
            // 0x33, 0x66, 0x99.
            pixels.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
            pixels.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
            pixels.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
            pixels.push_back(255);
        }
    }
    XDestroyImage(image);
    return pixels;
}

} // namespace rak_wgpu::testing
