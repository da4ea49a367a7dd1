#pragma once

// The viewer's one window: created hidden and 1 by 1 pixels, sized to the
// first camera frame and shown then. The main thread owns it, waits for its
// events and runs the main-thread task queue in main_loop.

#include <zyk/async/schedulers.hpp>
#include <zyk/effect_player/utility.hpp>

#include <cstdint>
#include <exception>
#include <string>

struct GLFWwindow;

namespace zyk::viewer {

// A window's state as the render thread needs it.
struct window_metrics {
    bool focused = false;
    // Never 0: a zero side reads as 1.
    int framebuffer_width = 1;
    int framebuffer_height = 1;
    int window_width = 0;
    int window_height = 0;
};

// Reads the focused attribute, the window size and the framebuffer size.
[[nodiscard]] window_metrics read_window_metrics(GLFWwindow* window);

// Where the window goes for a frame: its size and its top-left corner.
struct window_placement {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};

// Fits a frame of the given size into three quarters of the screen, keeping
// its aspect ratio, scales the result and centres it (a window larger than
// the screen goes to the top-left corner).
[[nodiscard]] window_placement fit_window(
    float screen_width, float screen_height, int frame_width, int frame_height, float window_scale);

// The X11 display connection and window id of the window, for the WebGPU
// surface.
struct native_window_handle {
    void* display = nullptr;
    std::uint64_t window = 0;
};

class viewer_window {
public:
    // Initialises GLFW and creates the hidden window for the back end
    // (OpenGL or WebGPU); with OpenGL it also loads the entry points and
    // prints the context's version lines. Raises std::runtime_error on failure.
    viewer_window(std::string title, float window_scale, interfaces::render_backend_type render_backend);
    // Destroys the window and terminates GLFW.
    ~viewer_window();

    viewer_window(const viewer_window&) = delete;
    viewer_window& operator=(const viewer_window&) = delete;

    [[nodiscard]] GLFWwindow* window() const noexcept { return m_window; }
    [[nodiscard]] float window_scale() const noexcept { return m_window_scale; }
    [[nodiscard]] const std::string& title_suffix() const noexcept { return m_title_suffix; }

    // "" clears the suffix; any other text T shows as " (T)" after the title.
    void set_title_suffix(const std::string& suffix);
    void update_title();

    // From any thread: fits the window to a frame of this size on the main
    // thread and wakes the main loop.
    void post_to_main_thread(int frame_width, int frame_height);
    // Main thread: sizes, places and shows the window for the frame size.
    void fit_to_frame(int frame_width, int frame_height);

    // The handle the WebGPU back end draws into; it lives as long as the
    // window.
    [[nodiscard]] void* native_handle();

    [[nodiscard]] async::fifo_scheduler& main_thread_queue() noexcept { return m_main_thread_queue; }

    // Runs the main-thread tasks; an error of a posted fitting (no monitor,
    // no video mode) is raised here, on the main thread.
    void run_main_thread_tasks();

private:
    GLFWwindow* m_window = nullptr;
    std::string m_title;
    std::string m_title_suffix;
    float m_window_scale = 1.0F;
    async::fifo_scheduler m_main_thread_queue;
    native_window_handle m_native_handle;
    std::exception_ptr m_main_thread_failure;
};

// Until the window should close or SIGINT or SIGTERM came (interruption.hpp,
// whose watcher wakes the loop): wait for events, then run the main-thread
// task queue.
void main_loop(viewer_window& window);

// The window the key handler and the frame-data toggle retitle; set by main
// right after the window is created.
[[nodiscard]] viewer_window* current_viewer_window() noexcept;
void set_current_viewer_window(viewer_window* window) noexcept;

} // namespace zyk::viewer
