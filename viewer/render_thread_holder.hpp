#pragma once

// Everything a window callback needs, reached through the window's user
// pointer: the window, the current render thread, the effect player, the log
// sink, the offline processor, the frame source and the chosen effect.

#include "render_thread.hpp"
#include "viewer_window.hpp"

#include <memory>
#include <string>

namespace zyk {
class camera_base;
class logger;
namespace interfaces {
class effect_player;
}
} // namespace zyk

namespace zyk::viewer {

struct offline_processor;

struct render_thread_holder {
    viewer_window* window = nullptr;
    std::shared_ptr<zyk::viewer::render_thread> render_thread;
    interfaces::effect_player* effect_player = nullptr;
    logger* log_sink = nullptr;
    offline_processor* processor = nullptr;
    std::shared_ptr<camera_base> frame_source;
    // The effect the user chose (with -e, a drop or a reload); used on the
    // main thread only.
    std::string chosen_effect;

    // Starts a render thread with these metrics unless one runs.
    void start_render_thread(const window_metrics& metrics);
    // Drops the render thread: it stops, destroys the surface and is joined.
    void stop_render_thread();
};

// The holder a window's user pointer points to; null when none was set.
[[nodiscard]] render_thread_holder* holder_of(GLFWwindow* window);

} // namespace zyk::viewer
