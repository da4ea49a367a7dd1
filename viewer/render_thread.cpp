/*
 * Runs the drawing loop on a thread of its own, from the making of the surface to its destruction.
 * The constructor prepares the UI context and input before the thread starts, and the destructor
 * frees them only after the join, since the loop uses them. Each turn passes on size changes, runs
 * queued tasks and draws; a turn that throws is logged and followed by a pause. m_stop ends the
 * loop, and m_stop_mutex guards both the wake-up from a pause and the m_ended flag that the
 * destructor waits on.
 */
#include "render_thread.hpp"

#include "draw_backoff.hpp"
#include "imgui_input.hpp"
#include "logger.hpp"
#include "render_thread_holder.hpp"

#include <zyk/effect_player/interfaces/effect_player.hpp>
#include <zyk/effect_player/utility.hpp>
#include <zyk/hosk/camera/camera_base.hpp>
#include <zyk/utils/logging.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include <pthread.h>

namespace zyk::viewer {

namespace {

// The UI context's docking flag.
constexpr int ui_docking_flag = 0x40;

severity_logger& render_log()
{
    static severity_logger log("render_thread");
    return log;
}

bool opengl_backend()
{
    // Every back end other than wgpu counts as OpenGL here.
    return get_render_backend_type() != static_cast<std::int32_t>(interfaces::render_backend_type::wgpu);
}

// The stop's grace and what a stop does past it (set_stop_grace).
std::mutex g_stop_grace_mutex;
// Has no effect while g_held_action is empty.
std::chrono::milliseconds g_stop_grace{0};
std::function<void()> g_held_action;

} // namespace

void render_thread::set_stop_grace(std::chrono::milliseconds grace, std::function<void()> held)
{
    const std::lock_guard<std::mutex> lock(g_stop_grace_mutex);
    g_stop_grace = grace;
    g_held_action = std::move(held);
}

render_thread::render_thread(GLFWwindow* window, interfaces::effect_player& player, const window_metrics& metrics,
    logger& log_sink, std::shared_ptr<camera_base> frame_source)
    : m_window(window)
    , m_logger(&log_sink)
    , m_player(&player)
    , m_frame_source(std::move(frame_source))
    , m_frame_rate_listener(std::make_shared<fps_info_window>())
{
    ImGuiContext* previous = ImGui::GetCurrentContext();
    m_ui_context = ImGui::CreateContext();
    ImGui::GetIO().ConfigFlags |= ui_docking_flag;
    try {
        m_ui_input = std::make_unique<imgui_input>(m_task_queue, m_window, m_ui_context, metrics);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the raw context pointer has to
        // be freed here.
        ImGui::DestroyContext(m_ui_context);
        throw;
    }
    // With no context current before, this leaves none current again.
    ImGui::SetCurrentContext(previous);

    m_player->add_frame_duration_listener(m_frame_rate_listener);
    try {
        m_thread = std::thread([this, metrics] {
            run(metrics);
            // Reached once run() has returned, so m_ended also means that the surface was given
            // up.
            const std::lock_guard<std::mutex> lock(m_stop_mutex);
            m_ended = true;
            m_ended_signal.notify_all();
        });
    } catch (...) {
        // The input forwarder was built on the context, so it goes first, as in the destructor.
        m_ui_input.reset();
        ImGui::DestroyContext(m_ui_context);
        throw;
    }
}

render_thread::~render_thread()
{
    // An effect's activation in the thread's draw reads no further.
    if (const auto effects = m_player->effect_manager()) {
        effects->stop_loading();
    }
    {
        // pause() tests m_stop under this mutex. Without the lock, the store and the notification
        // could fall between its test and its wait, and the stop would sit out the whole pause.
        const std::lock_guard<std::mutex> lock(m_stop_mutex);
        m_stop.exchange(1);
    }
    m_stop_signal.notify_all();
    std::chrono::milliseconds grace{0};
    std::function<void()> held;
    {
        // Copied out so that the action runs without this mutex held.
        const std::lock_guard<std::mutex> lock(g_stop_grace_mutex);
        grace = g_stop_grace;
        held = g_held_action;
    }
    if (held) {
        std::unique_lock<std::mutex> lock(m_stop_mutex);
        // Returns as soon as the thread ends: with a grace of 2000 ms and a thread that ends after
        // 300 ms, the wait takes 300 ms and the action is not run.
        const bool ended = m_ended_signal.wait_for(lock, grace, [this] { return m_ended; });
        lock.unlock();
        if (!ended) {
            held();
        }
    }
    m_thread.join();
    m_frame_rate_listener.reset();
    m_frame_source.reset();
    m_ui_input.reset();
    ImGui::DestroyContext(m_ui_context);
}

void render_thread::run(window_metrics metrics)
{
    // Named so that the thread can be told apart from outside (tests, tools).
    pthread_setname_np(pthread_self(), "render_thread");
    // Stays false when create_surface throws; the loop then draws nothing and surface_destroyed is
    // not called.
    bool surface = false;
    try {
        create_surface(metrics);
        surface = true;
    } catch (...) {
        fail(std::current_exception());
    }

    draw_backoff backoff;
    // Counts the failure, logs it if the backoff finds it worth a line, and pauses in either case.
    // A first failure is logged without a suffix; a third with a 400 ms pause adds " (3 times in a
    // row; next try in 400 ms)".
    const auto failed = [&](const char* reason) {
        const std::chrono::milliseconds next = backoff.failed();
        if (backoff.worth_logging()) {
            std::string streak;
            if (backoff.failures() > 1) {
                streak = " (" + std::to_string(backoff.failures()) + " times in a row; next try in "
                    + std::to_string(next.count()) + " ms)";
            }
            ZYK_LOG(render_log(), severity_level::error) << "draw failed: " << reason << streak;
        }
        pause(next);
    };
    while (m_stop.load() == 0) {
        if (!surface) {
            run_queued_tasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        try {
            turn();
            // A single failed draw recovers without a line; two or more in a row are reported.
            if (const int failures = backoff.succeeded(); failures > 1) {
                ZYK_LOG(render_log(), severity_level::info) << "drawing again after " << failures << " failed draws";
            }
        } catch (const std::exception& e) {
            failed(e.what());
        } catch (...) {
            failed("unknown exception");
        }
    }

    // Done while the OpenGL context is still current on this thread.
    if (surface) {
        try {
            m_player->surface_destroyed();
        } catch (const std::exception& e) {
            ZYK_LOG(render_log(), severity_level::error) << "surface_destroyed failed: " << e.what();
        }
    }
    // Runs even when the surface failed, since the context may have been made current before the
    // error. A context must be released here before another thread can take it.
    if (opengl_backend()) {
        glfwMakeContextCurrent(nullptr);
    }
}

void render_thread::create_surface(const window_metrics& metrics)
{
    if (opengl_backend()) {
        glfwMakeContextCurrent(m_window);
        // Applies to the current context, hence after the call above; a swap then waits for one
        // screen refresh.
        glfwSwapInterval(1);
    }
    // A minimised window can have a framebuffer of 0 by 0, which is announced as 1 by 1.
    m_player->surface_created(std::max(metrics.framebuffer_width, 1), std::max(metrics.framebuffer_height, 1));
    if (!opengl_backend()) {
        if (auto* holder = holder_of(m_window); holder != nullptr && holder->window != nullptr) {
            m_player->effect_manager()->set_render_surface(holder->window->native_handle());
        }
    }
}

void render_thread::pause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_stop_mutex);
    // Returns at once when the stop was already asked for, and the predicate keeps a spurious
    // wake-up from cutting the pause short.
    m_stop_signal.wait_for(lock, duration, [this] { return m_stop.load() != 0; });
}

void render_thread::run_queued_tasks()
{
    m_task_queue.run_all_tasks();
    m_logger->run_pending_tasks();
}

void render_thread::forward_window_size(int width, int height)
{
    m_ui_input->window_size_callback(width, height);
}

void render_thread::fail(std::exception_ptr error)
{
    {
        // Stored before the window is asked to close, so that whoever sees the request can already
        // read the cause.
        const std::lock_guard<std::mutex> lock(m_failure_mutex);
        m_failure = std::move(error);
    }
    glfwSetWindowShouldClose(m_window, 1);
    // Wakes a thread blocked in glfwWaitEvents, which would otherwise not notice the close flag
    // until the next event.
    glfwPostEmptyEvent();
}

std::exception_ptr render_thread::failure() const
{
    const std::lock_guard<std::mutex> lock(m_failure_mutex);
    return m_failure;
}

void render_thread::turn()
{
    int width = 0;
    int height = 0;
    glfwGetWindowSize(m_window, &width, &height);
    // The last sizes start at 0, so the first turn forwards any non-zero size.
    if (width != m_last_window_width || height != m_last_window_height) {
        m_last_window_width = width;
        m_last_window_height = height;
        forward_window_size(width, height);
    }

    // Kept apart from the window size, as the two differ on dense displays: a 1280 by 720 window
    // can have a 2560 by 1440 framebuffer.
    glfwGetFramebufferSize(m_window, &width, &height);
    if (width != m_last_framebuffer_width || height != m_last_framebuffer_height) {
        m_last_framebuffer_width = width;
        m_last_framebuffer_height = height;
        m_player->surface_changed(width, height);
        m_player->effect_manager()->set_effect_size(width, height);
    }

    // After the size changes, so that tasks meet the new size. A task's exception that gets this
    // far counts as a failed draw in run().
    run_queued_tasks();

    if (m_player->draw() == -1) {
        // Without a swap nothing paces the loop, so the sleep keeps it from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (opengl_backend()) {
        glfwSwapBuffers(m_window);
    }
}

} // namespace zyk::viewer
