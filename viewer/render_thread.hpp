#pragma once

// The thread that owns the drawing surface: it makes the OpenGL context
// current (OpenGL back end), announces the surface to the effect player,
// forwards size changes, runs its task queue and the log sink's pending
// records, and draws in a loop until it is stopped.

#include "viewer_window.hpp"

#include <zyk/async/schedulers.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct GLFWwindow;
struct ImGuiContext;

namespace zyk {
class camera_base;
class fps_info_window;
class logger;
namespace interfaces {
class effect_player;
}
} // namespace zyk

namespace zyk::viewer {

class imgui_input;

class render_thread {
public:
    // Sets up the task queue, the UI context and its input forwarder, keeps
    // the frame source alive, registers a frame-rate listener with the player
    // and starts the thread. Raises std::system_error when the thread cannot
    // start.
    render_thread(GLFWwindow* window, interfaces::effect_player& player, const window_metrics& metrics,
        logger& log_sink, std::shared_ptr<camera_base> frame_source);
    // Stops the loop and joins the thread (the surface is destroyed on it).
    // When the thread has not ended the stop grace after it was asked (see
    // set_stop_grace), the held action runs first.
    ~render_thread();

    // From now on, a stop whose thread has not ended `grace` after it was
    // asked (held in a call that does not return, as a driver's compile of
    // a shader is) runs `held` (which may end the process) and then waits
    // on. Until it is set, a stop waits as long as the thread takes.
    static void set_stop_grace(std::chrono::milliseconds grace, std::function<void()> held);

    render_thread(const render_thread&) = delete;
    render_thread& operator=(const render_thread&) = delete;

    // Tasks run on the render thread, once per turn, before drawing.
    [[nodiscard]] async::fifo_scheduler& task_queue() noexcept { return m_task_queue; }

    // Set from --online; read by offline processing.
    [[nodiscard]] bool online() const noexcept { return m_online.load() != 0; }
    void set_online(bool online) noexcept { m_online.store(online ? 1 : 0); }

    [[nodiscard]] GLFWwindow* window() const noexcept { return m_window; }
    [[nodiscard]] ImGuiContext* ui_context() const noexcept { return m_ui_context; }
    // The UI input forwarder; null when none was made.
    [[nodiscard]] imgui_input* ui_input() const noexcept { return m_ui_input.get(); }
    [[nodiscard]] const std::shared_ptr<fps_info_window>& frame_rate_listener() const noexcept
    {
        return m_frame_rate_listener;
    }

    // The error that kept the surface from being created, if any. The thread
    // then asks the window to close and only runs its task queue until it is
    // stopped, so that nothing waiting on that queue hangs.
    [[nodiscard]] std::exception_ptr failure() const;

private:
    void run(window_metrics metrics);
    void create_surface(const window_metrics& metrics);
    void turn();
    void run_queued_tasks();
    void forward_window_size(int width, int height);
    void fail(std::exception_ptr error);
    // Sleeps for the pause, or less when the thread is stopped meanwhile.
    void pause(std::chrono::milliseconds duration);

    GLFWwindow* m_window;
    int m_last_window_width = 0;
    int m_last_window_height = 0;
    int m_last_framebuffer_width = 0;
    int m_last_framebuffer_height = 0;
    logger* m_logger;
    interfaces::effect_player* m_player;
    std::thread m_thread;
    async::fifo_scheduler m_task_queue;
    std::atomic<std::uint8_t> m_stop{0};
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_signal;
    // Set by the thread as its last step, under m_stop_mutex.
    bool m_ended = false;
    std::condition_variable m_ended_signal;
    std::atomic<std::uint8_t> m_online{0};
    ImGuiContext* m_ui_context = nullptr;
    std::unique_ptr<imgui_input> m_ui_input;
    std::shared_ptr<camera_base> m_frame_source;
    std::shared_ptr<fps_info_window> m_frame_rate_listener;
    mutable std::mutex m_failure_mutex;
    std::exception_ptr m_failure;
};

} // namespace zyk::viewer
